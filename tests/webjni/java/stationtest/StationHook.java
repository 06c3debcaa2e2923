package stationtest;

/**
 * The station hook preloaded into this VM (station_hook.cpp): the stand-in
 * for the station's answers, which runs one pass before every refresh of
 * webjni's copies, and the count of those refreshes per thread.
 */
final class StationHook {
  private StationHook() {}

  /** Binds the native methods below to the hook, already in the process. */
  static void load(String path) {
    System.load(path);
  }

  /** Sets the stand-in's rules (station_responder.h); false for a rule it does not know. */
  static native boolean respond(String rules);

  /** Refreshes of webjni's copies on the calling thread since the last call. */
  static native int refreshes();
}
