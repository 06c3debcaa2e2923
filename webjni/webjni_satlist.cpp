#include "webjni_satlist.h"

namespace webjni {

// The list stays empty until the satellite records are read into it.
jobject SatelliteList(JNIEnv* env) {
  jclass listClass = env->FindClass("java/util/ArrayList");
  if (listClass == nullptr) {
    env->ExceptionClear();
    return nullptr;
  }
  jmethodID create = env->GetMethodID(listClass, "<init>", "()V");
  jobject list = create != nullptr ? env->NewObject(listClass, create) : nullptr;
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    list = nullptr;
  }
  env->DeleteLocalRef(listClass);
  return list;
}

}  // namespace webjni
