package com.tesrik.cors.ymbe.util;

/** A satellite record of an older web application: it has no altboc field. */
public class SatMsg {
  public String sv;
  public boolean isOn;
  public int az;
  public int ele;
  public int l1;
  public int l2;
  public int l3;
  public int b1c;
  public int b2b;
  public int b2a;
  public int CodeType;
}
