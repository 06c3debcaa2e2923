#pragma once
// The satellites the receiver tracks, for the GetSatMsg entry point: a new
// java.util.ArrayList of the web application's SatMsg objects. Runs on the
// calling Java thread and uses none of the bridge object's state.

#include <jni.h>

namespace webjni {

// A new list; null (with nothing pending in the VM) only when even an empty
// list cannot be made. A class, method or field of the web application that
// is missing prints a line on standard output and ends the list early.
jobject SatelliteList(JNIEnv* env);

}  // namespace webjni
