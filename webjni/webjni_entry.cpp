// The four native methods of the web application's class
// com.tesrik.cors.ymbe.util.SysDynamicLibLoader, and the library's one
// bridge object. Loading the library attaches the station's segments
// (through webshm); unloading it, or the end of the process, detaches them.
//
// Failures reach Java as return values only: no Java exception is raised,
// and no C++ exception leaves a native method. Texts cross in both
// directions as the VM's modified UTF-8, converted at this edge.

#include "jnishm.h"
#include "webjni_dispatch.h"
#include "webjni_requests.h"
#include "webjni_satlist.h"
#include "webjni_settings.h"
#include "webjni_text.h"

#include <jni.h>

#include <optional>
#include <string>

namespace {

// The library's paths take the station's system root, as stationd does.
struct EnvironmentAtLoad {
  EnvironmentAtLoad() {
    webjni::TakeSysrootFromEnvironment();
    webjni::TakeRequestPauseFromEnvironment();
  }
} environmentAtLoad;

}  // namespace

jnishm sv;

namespace {

// The characters of one Java string for the length of one call.
class JStringConvert {
 public:
  JStringConvert(JNIEnv* env, jstring string) : env_(env), string_(string) {}
  ~JStringConvert() {
    if (fetched_) env_->ReleaseStringUTFChars(string_, chars_);
  }
  JStringConvert(const JStringConvert&) = delete;
  JStringConvert& operator=(const JStringConvert&) = delete;

  // Null for a null string (or when the VM has no memory for the copy).
  const char* GetCString() {
    if (!fetched_ && string_ != nullptr) {
      chars_ = env_->GetStringUTFChars(string_, nullptr);
      fetched_ = chars_ != nullptr;
    }
    return chars_;
  }

 private:
  JNIEnv* env_;
  jstring string_;
  const char* chars_ = nullptr;
  bool fetched_ = false;
};

// A Java string as UTF-8 text; no value for a null string, which the entry
// points treat as an unknown form.
std::optional<std::string> TextOf(JNIEnv* env, jstring string) {
  JStringConvert convert(env, string);
  const char* chars = convert.GetCString();
  if (chars == nullptr) return std::nullopt;
  return webjni::FromModifiedUtf8(chars);
}

jstring JavaText(JNIEnv* env, const std::string& text) {
  return env->NewStringUTF(webjni::ToModifiedUtf8(text).c_str());
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_tesrik_cors_ymbe_util_SysDynamicLibLoader_setStatus(JNIEnv* env, jobject,
                                                                                    jstring form, jstring values) {
  try {
    const std::optional<std::string> name = TextOf(env, form);
    if (env->ExceptionCheck() || !name) return 0;
    const std::optional<std::string> text = TextOf(env, values);
    if (env->ExceptionCheck() || !text) return 0;
    return webjni::SetStatus(sv, *name, *text);
  } catch (...) {
    return 0;
  }
}

JNIEXPORT jstring JNICALL Java_com_tesrik_cors_ymbe_util_SysDynamicLibLoader_getStatus__Ljava_lang_String_2(
    JNIEnv* env, jobject, jstring form) {
  try {
    const std::optional<std::string> name = TextOf(env, form);
    if (env->ExceptionCheck()) return nullptr;
    const std::optional<std::string> reply = name ? webjni::GetStatus(sv, *name) : std::string(webjni::UnknownForm);
    return reply ? JavaText(env, *reply) : nullptr;
  } catch (...) {
    return env->NewStringUTF(webjni::UnknownForm);
  }
}

JNIEXPORT jstring JNICALL
Java_com_tesrik_cors_ymbe_util_SysDynamicLibLoader_getStatus__Ljava_lang_String_2Ljava_lang_String_2(JNIEnv* env,
                                                                                                    jobject, jstring,
                                                                                                    jstring) {
  return env->NewStringUTF(webjni::UnknownForm);
}

JNIEXPORT jobject JNICALL Java_com_tesrik_cors_ymbe_util_SysDynamicLibLoader_GetSatMsg(JNIEnv* env, jobject, jobject) {
  return webjni::SatelliteList(env);
}

}  // extern "C"
