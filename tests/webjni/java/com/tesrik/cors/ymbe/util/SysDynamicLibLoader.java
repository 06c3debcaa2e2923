package com.tesrik.cors.ymbe.util;

/** The web application's door into webjni: its four native methods. */
public class SysDynamicLibLoader {
  public static native int setStatus(String form, String values);

  public static native String getStatus(String form);

  public static native String getStatus(String form, String other);

  public static native java.util.ArrayList<SatMsg> GetSatMsg(Object unused);
}
