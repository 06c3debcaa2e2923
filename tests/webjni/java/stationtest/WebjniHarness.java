package stationtest;

import com.tesrik.cors.ymbe.util.SatMsg;
import com.tesrik.cors.ymbe.util.SysDynamicLibLoader;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Objects;
import java.util.concurrent.atomic.AtomicBoolean;

/**
 * Loads webjni into this VM as the web application does and calls its four
 * native methods against the stand-in station's segments; prints one line
 * per check and "N passed, N failed" at the end.
 *
 * Arguments: the library, the stand-in station program, the file the
 * preloaded station hook reads just before a form's write-back, the hook
 * itself, and the group of checks to run: "main" (in real time),
 * "long-waits" (with the pause between two reads shortened) or "odd-satmsg"
 * (with a SatMsg class that lacks a field).
 */
public final class WebjniHarness {
  private static final int CONFIG_IS_SAVE = 36;
  private static final int LINK_STATE = 39;
  private static final int STATION_STATE = 120;
  private static final int PORT = 8;
  private static final int ADDRESS = 12;
  private static final int TCP_FIELDS = 23;
  private static final int PRODUCT = 11992;
  private static final int MQTT_PASSWORD = 11928;
  private static final int FTP_TEST_FLAG = 13056;
  private static final int RESTART = 42;
  private static final int FORMAT_EXT = 62;
  private static final int UPDATE_OEM = 12933;
  private static final int SATELLITES = 72;
  private static final int SATELLITE_SIZE = 36;

  private static Station station;
  private static int passed;
  private static int failed;

  interface Check {
    void run() throws Exception;
  }

  private static void check(String name, Check body) {
    try {
      body.run();
      ++passed;
      System.out.println("ok " + name);
    } catch (Throwable e) {
      ++failed;
      System.out.println("FAIL " + name + ": " + e);
    }
  }

  private static void expect(boolean condition, String what) {
    if (!condition) throw new AssertionError(what);
  }

  private static void expectEqual(Object expected, Object actual, String what) {
    if (!Objects.equals(expected, actual))
      throw new AssertionError(what + ": expected <" + expected + "> but was <" + actual + ">");
  }

  private static int channel(int n) {
    return 2828 + 704 * (n - 1);
  }

  private static int int32(byte[] bytes, int offset) {
    return (bytes[offset] & 0xff) | (bytes[offset + 1] & 0xff) << 8 | (bytes[offset + 2] & 0xff) << 16
        | (bytes[offset + 3] & 0xff) << 24;
  }

  private static void putInt32(byte[] bytes, int offset, int value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = (byte) (value >> (8 * i));
  }

  private static String text(byte[] bytes, int offset) {
    int end = offset;
    while (bytes[end] != 0) ++end;
    return new String(bytes, offset, end - offset, StandardCharsets.UTF_8);
  }

  /** The whole TCP form of channel n, as the web page sends it. */
  private static String tcpValues(int n, int port, String address) {
    return n + "#1#0#2102#" + address + "#" + port + "#2#1#7#1|1|1|1#5|5|5|5|5|5#2|2|2|2|2#3|3|3|3#0.5|0.5"
        + "#1|1|1|1|1|1#1|2|3|4|5#10|20|30#1|1|1#1#0.5|0.5#1|1#1#0.25|0.5|1|2";
  }

  private static byte[][] records() throws Exception {
    return new byte[][] {station.get("c"), station.get("m"), station.get("n")};
  }

  /** Offsets that differ, as "c+4244". */
  private static List<String> changes(byte[][] before, byte[][] after) {
    List<String> changed = new ArrayList<>();
    String[] names = {"c", "m", "n"};
    for (int s = 0; s < 3; ++s)
      for (int i = 0; i < before[s].length; ++i)
        if (before[s][i] != after[s][i]) changed.add(names[s] + "+" + i);
    return changed;
  }

  private static int count(String text, char c) {
    int n = 0;
    for (int i = 0; i < text.length(); ++i)
      if (text.charAt(i) == c) ++n;
    return n;
  }

  public static void main(String[] args) throws Exception {
    station = new Station(args[1]);  // the station first, as on the board
    System.load(args[0]);
    StationHook.load(args[3]);
    switch (args[4]) {
      case "main":
        mainChecks(Paths.get(args[2]));
        break;
      case "long-waits":
        longWaits();
        break;
      case "odd-satmsg":
        oddSatelliteClass();
        break;
      default:
        check("a known group", () -> expect(false, args[4]));
    }
    System.out.println(passed + " passed, " + failed + " failed");
    station.close();
    System.exit(failed == 0 ? 0 : 1);
  }

  private static void mainChecks(Path stationWrite) throws Exception {
    check("unknown forms read -9999", () -> {
      expectEqual("-9999", SysDynamicLibLoader.getStatus("no-such-form"), "unknown form");
      expectEqual("-9999", SysDynamicLibLoader.getStatus("tcpparam"), "form in other letters");
      expectEqual("-9999", SysDynamicLibLoader.getStatus("Get-ether"), "a form key that is no form name");
      expectEqual("-9999", SysDynamicLibLoader.getStatus(null), "null form");
      expectEqual("-9999", SysDynamicLibLoader.getStatus("TCPParam", "x"), "two-argument form");
      expectEqual("-9999", SysDynamicLibLoader.getStatus(null, null), "two-argument form with nulls");
    });

    check("unknown, null and refused writes touch no segment", () -> {
      byte[][] before = records();
      expectEqual(0, SysDynamicLibLoader.setStatus("no-such-form", "1#2"), "unknown form");
      expectEqual(0, SysDynamicLibLoader.setStatus(null, "1"), "null form");
      expectEqual(0, SysDynamicLibLoader.setStatus("TCPParam", null), "null values");
      expectEqual(0, SysDynamicLibLoader.setStatus("format", "2"), "format 2");
      expectEqual(List.of(), changes(before, records()), "changed bytes");
    });

    check("reboot answers 1 and raises the save request", () -> {
      station.set("m.ConfigIsSave", new byte[] {0});
      station.set("m.Restart", new byte[] {0});
      expectEqual(1, SysDynamicLibLoader.setStatus("reboot", "anything"), "result");
      expectEqual(1, (int) station.get("m")[CONFIG_IS_SAVE], "save request");
      expectEqual(1, (int) station.get("m")[RESTART], "restart request");
    });

    check("TCPParam reads the five channels", () -> {
      byte[] config = station.get("c");
      for (int n = 1; n <= 5; ++n) {
        putInt32(config, channel(n) + PORT, 2100 + n);
        byte[] address = ("host-" + n + "\0").getBytes(StandardCharsets.US_ASCII);
        System.arraycopy(address, 0, config, channel(n) + ADDRESS, address.length);
      }
      station.set("c", config);
      String[] values = SysDynamicLibLoader.getStatus("TCPParam").split("#", -1);
      expectEqual(5 * TCP_FIELDS, values.length, "values");
      for (int n = 1; n <= 5; ++n) {
        int at = (n - 1) * TCP_FIELDS;
        expectEqual(String.valueOf(n), values[at], "Ethi of channel " + n);
        expectEqual("host-" + n, values[at + 4], "address of channel " + n);
        expectEqual(String.valueOf(2100 + n), values[at + 5], "port of channel " + n);
      }
    });

    check("TCPParam writes its channel only and reads back the same", () -> {
      station.set("m.ConfigIsSave", new byte[] {0});
      byte[][] before = records();
      String values = tcpValues(3, 5000, "10.0.0.9");
      expectEqual(1, SysDynamicLibLoader.setStatus("TCPParam", values), "result");
      byte[][] after = records();
      for (String change : changes(before, after)) {
        int offset = Integer.parseInt(change.substring(2));
        boolean inChannel = change.startsWith("c+") && offset >= channel(3) && offset < channel(4);
        expect(inChannel || change.equals("m+" + CONFIG_IS_SAVE), "changed outside channel 3: " + change);
      }
      expectEqual(5000, int32(after[0], channel(3) + PORT), "port");
      expectEqual("10.0.0.9", text(after[0], channel(3) + ADDRESS), "address");
      String[] read = SysDynamicLibLoader.getStatus("TCPParam").split("#", -1);
      expectEqual(values, String.join("#", Arrays.copyOfRange(read, 2 * TCP_FIELDS, 3 * TCP_FIELDS)), "read back");
    });

    check("TCPCon shows the link bits of the five channels", () -> {
      station.set("m.EthLinkState", new byte[] {0b00101});
      expectEqual("1#0#1#0#0", SysDynamicLibLoader.getStatus("TCPCon"), "TCPCon");
    });

    check("forms of several records join them with #", () -> {
      expectEqual("", SysDynamicLibLoader.getStatus("wifi-list"), "wifi-list");
      expectEqual(2 * 18 + 1, count(SysDynamicLibLoader.getStatus("serial"), '#'), "serial");
      expectEqual(5 * 22 + 4, count(SysDynamicLibLoader.getStatus("NTRIP-server"), '#'), "NTRIP-server");
      expectEqual(2 * 5 + 1, count(SysDynamicLibLoader.getStatus("NTRIP-caster"), '#'), "NTRIP-caster");
      expectEqual(3 * 9 + 2, count(SysDynamicLibLoader.getStatus("ftp-info"), '#'), "ftp-info");
      expectEqual(0, count(SysDynamicLibLoader.getStatus("station-id"), '#'), "station-id");
    });

    check("stored texts reach Java as characters, a # as a blank", () -> {
      byte[] config = station.get("c");
      byte[] stored = {'m', 'o', 'u', 'n', 't', '#', 'p', 't', (byte) 0xff, (byte) 0xc3, (byte) 0xa9, (byte) 0xf0,
          (byte) 0x9f, (byte) 0x98, (byte) 0x80, 0};
      System.arraycopy(stored, 0, config, channel(1) + ADDRESS, stored.length);
      putInt32(config, channel(1) + PORT, 2101);
      station.set("c", config);
      String[] values = SysDynamicLibLoader.getStatus("TCPParam").split("#", -1);
      expectEqual("mount pt\uFFFD\u00e9\uD83D\uDE00", values[4], "address");
      expectEqual("2101", values[5], "the port keeps its place");
    });

    check("texts from Java are stored as UTF-8", () -> {
      expectEqual(1, SysDynamicLibLoader.setStatus("TCPParam", tcpValues(1, 2101, "h\u00e9\uD83D\uDE00")), "result");
      byte[] config = station.get("c");
      byte[] expected = {'h', (byte) 0xc3, (byte) 0xa9, (byte) 0xf0, (byte) 0x9f, (byte) 0x98, (byte) 0x80, 0};
      expectEqual(Arrays.toString(expected),
          Arrays.toString(Arrays.copyOfRange(config, channel(1) + ADDRESS, channel(1) + ADDRESS + expected.length)),
          "stored bytes");
    });

    check("threads writing at once lose no field, nor the station's writes", () -> {
      final int rounds = 60;
      AtomicBoolean writing = new AtomicBoolean(true);
      List<Throwable> errors = new ArrayList<>();
      List<Thread> writers = new ArrayList<>();
      for (int n = 1; n <= 5; ++n) {
        final int ch = n;
        writers.add(new Thread(() -> {
          for (int round = 0; round < rounds; ++round)
            if (SysDynamicLibLoader.setStatus("TCPParam", tcpValues(ch, 3000 + round, "t" + ch + "-" + round)) != 1)
              synchronized (errors) {
                errors.add(new AssertionError("setStatus refused channel " + ch));
              }
        }));
      }
      int[] lastLink = {0};
      Thread stationThread = new Thread(() -> {
        try {
          for (int k = 1; writing.get(); ++k) {
            station.set("m.EthLinkState", new byte[] {(byte) (k & 0x1f)});
            lastLink[0] = k & 0x1f;
          }
        } catch (Exception e) {
          synchronized (errors) {
            errors.add(e);
          }
        }
      });
      stationThread.start();
      for (Thread t : writers) t.start();
      for (Thread t : writers) t.join();
      writing.set(false);
      stationThread.join();
      expectEqual(List.of(), errors, "errors");
      byte[] config = station.get("c");
      for (int n = 1; n <= 5; ++n) {
        expectEqual(3000 + rounds - 1, int32(config, channel(n) + PORT), "port of channel " + n);
        expectEqual("t" + n + "-" + (rounds - 1), text(config, channel(n) + ADDRESS), "address of channel " + n);
      }
      expectEqual(lastLink[0], (int) station.get("m.EthLinkState")[0], "the station's last link bits");
    });

    check("what the station writes between refresh and write-back stays", () -> {
      station.set("m.StationState", new byte[] {0});
      Files.write(stationWrite,
          ("m " + STATION_STATE + " 07\nm " + LINK_STATE + " 1f\nc " + (channel(1) + 1) + " 55\n")
              .getBytes(StandardCharsets.US_ASCII));
      expectEqual(1, SysDynamicLibLoader.setStatus("TCPParam", tcpValues(2, 4444, "after")), "result");
      expect(!Files.exists(stationWrite), "the station wrote during the form write");
      byte[] monitor = station.get("m");
      byte[] config = station.get("c");
      expectEqual(7, (int) monitor[STATION_STATE], "the station's answer");
      expectEqual(0x1f, (int) monitor[LINK_STATE], "the station's link bits");
      expectEqual(0x55, (int) config[channel(1) + 1], "the station's change to channel 1");
      expectEqual(4444, int32(config, channel(2) + PORT), "the form's port");
    });

    check("every settings and status form reads with all its values", () -> {
      Object[][] forms = {
          {"sysInfo", 9}, {"general", 7}, {"workStatus", 10}, {"recordSetting", 5 * 34 - 1}, {"serial", 2 * 18 + 1},
          {"ether", 21}, {"http-port", 0}, {"ftp-port", 0}, {"anoLogin", 0}, {"version", 0},
          {"cors-log-group", 0}, {"email-alert", 4}, {"mail-config", 3}, {"Device", 2}, {"sat-track", 27},
          {"location-position", 3}, {"location-RTK", 8}, {"location-sat-track", 12}, {"location-sat-use", 12},
          {"time", 2}, {"XDOP", 3}, {"speed", 2}, {"Precision", 6}, {"ppp-status", 3}, {"ppp-config", 5},
          {"ping", 1}, {"wifi-cfg", 13}, {"Halva-core", 2}, {"MQTT", 5}, {"mqtt-device-publish", 19},
          {"mqtt-device-regist", 4}, {"base", 12}, {"antenna", 3}, {"NTRIP-client", 7},
          {"update-progress", 0}};
      for (Object[] form : forms) {
        String reply = SysDynamicLibLoader.getStatus((String) form[0]);
        expect(reply != null && !reply.equals("-9999"), form[0] + " answers");
        expectEqual(form[1], count(reply, '#'), form[0] + " separators");
      }
    });

    check("live position and satellite counts reach Java as characters", () -> {
      byte[] config = station.get("c");
      byte[] product = "R20-BD\0".getBytes(StandardCharsets.US_ASCII);
      System.arraycopy(product, 0, config, PRODUCT, product.length);
      station.set("c", config);
      ByteBuffer gga = ByteBuffer.wrap(station.get("n.Gga")).order(ByteOrder.LITTLE_ENDIAN);
      gga.putDouble(8, 3015.5).put(16, (byte) 'N').putDouble(24, 12030.0).put(32, (byte) 'E').putDouble(40, 12.5);
      station.set("n.Gga", gga.array());
      expectEqual("30\u00b015'30.00000\"N#120\u00b030'0.00000\"E#12.5#BDCS",
          SysDynamicLibLoader.getStatus("location-position"), "location-position");
      byte[] block = station.get("n.M925");
      Arrays.fill(block, 72, block.length, (byte) 0);
      int[][] satellites = {{3, 1}, {17, 1}, {141, 1}, {71, 0}};
      for (int k = 0; k < satellites.length; ++k) {
        block[72 + 36 * k] = (byte) satellites[k][0];
        block[72 + 36 * k + 5] = (byte) satellites[k][1];
        block[72 + 36 * k + 9] = 1;
      }
      station.set("n.M925", block);
      expectEqual("3#2#3,17#0#null#1#1#0#null#0#null#0#null", SysDynamicLibLoader.getStatus("location-sat-use"),
          "location-sat-use");
      expectEqual("4#2#3,17#0#null#1#1#0#null#1#1#0#null", SysDynamicLibLoader.getStatus("location-sat-track"),
          "location-sat-track");
    });

    check("an IPv6 address is stored whole and reads back in full", () -> {
      expectEqual(1, SysDynamicLibLoader.setStatus("ether", "2#0#fe80::1#64#fe80::fe#::#::#eth0#1500"), "result");
      String[] values = SysDynamicLibLoader.getStatus("ether").split("#", -1);
      expectEqual("fe80:0:0:0:0:0:0:1", values[8], "address");
      expectEqual("64", values[9], "prefix length");
      expectEqual("fe80:0:0:0:0:0:0:fe", values[10], "gateway");
    });

    check("an FTP test port that does not fit is refused whole", () -> {
      byte[] monitor = station.get("m");
      monitor[FTP_TEST_FLAG] = 0;
      station.set("m", monitor);
      byte[][] before = records();
      expectEqual(0, SysDynamicLibLoader.setStatus("FTP-Test", "1#ftp.example#2121#user#pw"), "refused");
      expectEqual(List.of(), changes(before, records()), "changed bytes");
      expectEqual(1, SysDynamicLibLoader.setStatus("FTP-Test", "1#ftp.example#21#user#pw"), "accepted");
      expectEqual(1, (int) station.get("m")[FTP_TEST_FLAG], "test raised");
    });

    check("a password shows as the mask and survives it coming back", () -> {
      expectEqual(1, SysDynamicLibLoader.setStatus("MQTT", "1#broker#1883#id#user#s3cret"), "result");
      String shown = SysDynamicLibLoader.getStatus("MQTT");
      expect(!shown.contains("s3cret"), "the password is not shown: " + shown);
      expectEqual(1, SysDynamicLibLoader.setStatus("MQTT", shown), "write back");
      expectEqual("s3cret", text(station.get("c"), MQTT_PASSWORD), "stored password");
    });

    requestChecks();
    satelliteChecks();
  }

  /** Requests answered, unanswered and answered late, in real time. */
  private static void requestChecks() throws Exception {
    check("startBase answered at once returns after one read", () -> {
      station.set("c.WorkMode", le32(1));
      station.set("m.StationState", new byte[] {4});
      expect(StationHook.respond("*=answer"), "rules");
      StationHook.refreshes();
      expectEqual(1, SysDynamicLibLoader.setStatus("startBase", ""), "result");
      expectEqual(2, StationHook.refreshes(), "refreshes (the write and one read)");
      expectEqual(2, (int) station.get("m.StationState")[0], "started");
    });

    check("unanswered waits run out while other threads write and read forms", () -> {
      station.set("m.CleanEphState", new byte[] {0});
      expect(StationHook.respond("*=silent"), "rules");
      int[] clean = new int[2];
      Object[] position = new Object[] {"not yet", 0};
      Thread cleaner = new Thread(() -> {
        StationHook.refreshes();
        clean[0] = SysDynamicLibLoader.setStatus("cleanEPH", "");
        clean[1] = StationHook.refreshes();
      });
      Thread locator = new Thread(() -> {
        StationHook.refreshes();
        position[0] = SysDynamicLibLoader.getStatus("currentPosi");
        position[1] = StationHook.refreshes();
      });
      cleaner.start();
      locator.start();
      int served = 0;
      for (int n = 0; cleaner.isAlive(); ++n) {
        String port = String.valueOf(8000 + n % 10);
        boolean written = SysDynamicLibLoader.setStatus("http-port", port) == 1
            && port.equals(SysDynamicLibLoader.getStatus("http-port"));
        if (written && cleaner.isAlive()) ++served;
        Thread.sleep(20);
      }
      cleaner.join();
      locator.join();
      expectEqual(0, clean[0], "cleanEPH");
      expectEqual(7, clean[1], "cleanEPH refreshes (the write and six reads)");
      expectEqual(1, (int) station.get("m.CleanEphState")[0], "the request stays written");
      expectEqual(null, position[0], "currentPosi");
      expectEqual(5, position[1], "currentPosi refreshes (the write and four reads)");
      expect(served >= 10, "forms served during the waits: " + served);
    });

    check("NTRIPPoint answers the mount points of the fetch it asked for", () -> {
      expect(StationHook.respond("*=answer SourceTable=RTCM32,CMR"), "rules");
      expectEqual("RTCM32#CMR#", SysDynamicLibLoader.getStatus("NTRIPPoint"), "answered");
      expect(StationHook.respond("*=fail"), "rules");
      expectEqual("null", SysDynamicLibLoader.getStatus("NTRIPPoint"), "a fetch that found nothing");
      expect(StationHook.respond("off"), "rules");
    });
  }

  /** Waits of 35 s and more, the pause between two reads shortened. */
  private static void longWaits() throws Exception {
    check("format of the USB disk answered 3 gives 0 after 36 reads", () -> {
      station.set("m.FormatExtState", new byte[] {0});
      expect(StationHook.respond("*=fail"), "rules");
      StationHook.refreshes();
      expectEqual(0, SysDynamicLibLoader.setStatus("format", "1"), "result");
      expectEqual(37, StationHook.refreshes(), "refreshes");
      expectEqual(3, (int) station.get("m")[FORMAT_EXT], "the station's answer");
    });

    check("an OEM upgrade answered late still returns 1, unanswered 0 after 901 reads", () -> {
      station.set("m.UpdateOEM", new byte[] {0});
      expect(StationHook.respond("*=answer@700"), "rules");
      StationHook.refreshes();
      expectEqual(1, SysDynamicLibLoader.setStatus("update-oem", ""), "answered");
      expectEqual(1 + 701, StationHook.refreshes(), "refreshes when answered");
      expect(StationHook.respond("*=silent"), "rules");
      expectEqual(0, SysDynamicLibLoader.setStatus("update-oem", ""), "unanswered");
      expectEqual(1 + 901, StationHook.refreshes(), "refreshes when unanswered");
      expectEqual(1, (int) station.get("m")[UPDATE_OEM], "the request stays written");
    });
  }

  /** One satellite record: number, azimuth, elevation, flags, then the signal values. */
  private static void putSatellite(byte[] block, int k, int number, int azimuth, int flags, int base) {
    int at = SATELLITES + SATELLITE_SIZE * k;
    Arrays.fill(block, at, at + SATELLITE_SIZE, (byte) 0);
    block[at] = (byte) number;
    block[at + 2] = (byte) azimuth;
    block[at + 3] = (byte) (azimuth >> 8);
    block[at + 4] = (byte) (base + 1);  // elevation
    block[at + 5] = (byte) flags;
    block[at + 6] = (byte) (base + 2);  // first frequency
    block[at + 10] = (byte) (base + 3);  // second frequency
    block[at + 11] = (byte) (base + 4);  // B2b
    block[at + 14] = (byte) (base + 5);  // third frequency
    block[at + 18] = (byte) (base + 6);  // B1C
    block[at + 22] = (byte) (base + 7);  // B2a
    block[at + 26] = (byte) (base + 8);  // AltBOC
    putInt32(block, at + 32, base + 9);  // code type
  }

  private static byte[] emptySatellites() throws Exception {
    byte[] block = station.get("n.M925");
    Arrays.fill(block, SATELLITES, block.length, (byte) 0);
    return block;
  }

  private static String describe(SatMsg s) {
    return s.sv + " on=" + s.isOn + " az=" + s.az + " ele=" + s.ele + " l=" + s.l1 + "," + s.l2 + "," + s.l3 + " bds="
        + s.b1c + "," + s.b2b + "," + s.b2a + " altboc=" + s.altboc + " code=" + s.CodeType;
  }

  private static void satelliteChecks() throws Exception {
    check("GetSatMsg numbers the satellites of every system and skips the rest", () -> {
      // number, then what it shows as ("" when it is skipped)
      Object[][] table = {
          {1, "G1"}, {33, ""}, {38, "R1"}, {61, "R24"}, {62, ""}, {70, ""}, {71, "E1"}, {107, "E37"}, {108, ""},
          {119, ""}, {120, "S120"}, {130, "S130"}, {131, "J1"}, {138, "J8"}, {139, "J9"}, {0, ""}, {141, "C1"},
          {159, "C19"}, {202, "C62"}, {203, "C63"}, {204, ""}, {213, "J1"}, {222, "J10"}, {223, ""}};
      byte[] block = emptySatellites();
      List<String> expected = new ArrayList<>();
      for (int k = 0; k < table.length; ++k) {
        int number = (Integer) table[k][0];
        int base = 10 * k;
        putSatellite(block, k, number, 100 + k, k % 2 == 0 ? 3 : 2, base);
        if (((String) table[k][1]).isEmpty()) continue;
        boolean galileo = number >= 71 && number <= 107;
        boolean modernBds = number >= 159 && number <= 202;
        expected.add(table[k][1] + " on=" + (k % 2 == 0) + " az=" + (100 + k) + " ele=" + (base + 1) + " l="
            + (base + 2) + "," + (base + 3) + "," + (base + 5) + " bds="
            + (modernBds ? (base + 6) + "," + (base + 4) + "," + (base + 7) : "0,0,0") + " altboc="
            + (galileo ? base + 8 : 0) + " code=" + (base + 9));
      }
      station.set("n.M925", block);
      List<String> shown = new ArrayList<>();
      for (SatMsg s : SysDynamicLibLoader.GetSatMsg(null)) shown.add(describe(s));
      expectEqual(expected, shown, "satellites");
    });

    check("GetSatMsg: an azimuth of 65535 is -1, an empty block an empty list", () -> {
      byte[] block = emptySatellites();
      putSatellite(block, 5, 7, 65535, 1, 0);
      station.set("n.M925", block);
      ArrayList<SatMsg> list = SysDynamicLibLoader.GetSatMsg(null);
      expectEqual(1, list.size(), "satellites");
      expectEqual(-1, list.get(0).az, "azimuth");
      station.set("n.M925", emptySatellites());
      expectEqual(0, SysDynamicLibLoader.GetSatMsg(null).size(), "empty block");
    });

    check("GetSatMsg lists 64 satellites within the VM's local references", () -> {
      byte[] block = emptySatellites();
      for (int k = 0; k < 64; ++k) putSatellite(block, k, k < 32 ? k + 1 : 141 + k - 32, k, 1, k);
      station.set("n.M925", block);
      for (int round = 0; round < 3; ++round) {
        ArrayList<SatMsg> list = SysDynamicLibLoader.GetSatMsg(null);
        expectEqual(64, list.size(), "satellites");
        expectEqual("C32", list.get(63).sv, "the last one");
      }
    });
  }

  /** The satellite list when the web application's SatMsg lacks a field. */
  private static void oddSatelliteClass() throws Exception {
    check("GetSatMsg with a SatMsg that lacks a field gives an empty list and the VM goes on", () -> {
      byte[] block = emptySatellites();
      for (int k = 0; k < 3; ++k) putSatellite(block, k, k + 1, 0, 1, 0);
      station.set("n.M925", block);
      for (int round = 0; round < 2; ++round) {
        ArrayList<?> list = SysDynamicLibLoader.GetSatMsg(null);
        expect(list != null, "a list");
        expectEqual(0, list.size(), "satellites");
      }
      expectEqual("-9999", SysDynamicLibLoader.getStatus("no-such-form"), "the library still answers");
    });
  }

  private static byte[] le32(int value) {
    byte[] bytes = new byte[4];
    putInt32(bytes, 0, value);
    return bytes;
  }
}
