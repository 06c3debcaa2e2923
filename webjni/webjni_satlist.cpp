// The satellite list: every filled record of the station's satellite block
// (NMEA record, M925Message) as a SatMsg object, in the block's order.
// Satellites are numbered across systems in one byte; numbers outside the
// systems' ranges are skipped.
//
// Every look-up in the VM is checked: a class, method or field the web
// application lacks prints a line and ends the list there, with nothing
// left pending in the VM. Each record's objects are freed once the list
// holds them, so 64 satellites stay within the VM's local references.

#include "webjni_satlist.h"

#include "webshm.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace webjni {

namespace {

const char ListClass[] = "java/util/ArrayList";
const char SatelliteClass[] = "com/tesrik/cors/ymbe/util/SatMsg";

// Offsets inside one 36-byte satellite record.
constexpr std::size_t RecordsAt = 72;
constexpr std::size_t RecordSize = 36;
constexpr std::size_t NumberAt = 0;
constexpr std::size_t AzimuthAt = 2;
constexpr std::size_t ElevationAt = 4;
constexpr std::size_t FlagsAt = 5;
constexpr std::size_t L1At = 6;
constexpr std::size_t L2At = 10;
constexpr std::size_t B2bAt = 11;
constexpr std::size_t L3At = 14;
constexpr std::size_t B1cAt = 18;
constexpr std::size_t B2aAt = 22;
constexpr std::size_t AltBocAt = 26;
constexpr std::size_t CodeTypeAt = 32;

struct Range {
  int first;
  int last;
  char system;
  int offset;  // subtracted from the number for the text
};

// Tested in this order; the first range that holds the number decides (so
// 131 to 138 are QZSS, not SBAS).
const Range Ranges[] = {
    {1, 32, 'G', 0},      {71, 107, 'E', 70},   {141, 203, 'C', 140}, {38, 61, 'R', 37},
    {131, 140, 'J', 130}, {120, 138, 'S', 0},   {213, 222, 'J', 212},
};

const Range* RangeOf(int number) {
  for (const Range& range : Ranges)
    if (number >= range.first && number <= range.last) return &range;
  return nullptr;
}

bool Galileo(int number) { return number >= 71 && number <= 107; }
// BeiDou C19 to C62, the satellites with B1C, B2a and B2b signals.
bool ModernBeidou(int number) { return number >= 159 && number <= 202; }

// A pending exception of a failed call, cleared with a line saying what
// failed.
bool Failed(JNIEnv* env, const char* what, const char* name) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionClear();
  std::printf("GetSatMsg: %s %s failed\n", what, name);
  std::fflush(stdout);
  return true;
}

struct SatelliteFields {
  jfieldID sv, isOn, az, ele, l1, l2, l3, b1c, b2b, b2a, altboc, codeType;
};

bool FindFields(JNIEnv* env, jclass cls, SatelliteFields& f) {
  struct Wanted {
    jfieldID* id;
    const char* name;
    const char* signature;
  };
  const Wanted wanted[] = {
      {&f.sv, "sv", "Ljava/lang/String;"}, {&f.isOn, "isOn", "Z"},     {&f.az, "az", "I"},
      {&f.ele, "ele", "I"},                {&f.l1, "l1", "I"},         {&f.l2, "l2", "I"},
      {&f.l3, "l3", "I"},                  {&f.b1c, "b1c", "I"},       {&f.b2b, "b2b", "I"},
      {&f.b2a, "b2a", "I"},                {&f.altboc, "altboc", "I"}, {&f.codeType, "CodeType", "I"},
  };
  for (const Wanted& w : wanted) {
    *w.id = env->GetFieldID(cls, w.name, w.signature);
    if (Failed(env, "field", w.name) || *w.id == nullptr) return false;
  }
  return true;
}

template <typename T>
T At(const uint8_t* record, std::size_t offset) {
  T value;
  std::memcpy(&value, record + offset, sizeof value);
  return value;
}

// One record as a new SatMsg appended to the list; false when the VM
// failed on the way (the list keeps what it holds).
bool Append(JNIEnv* env, jobject list, jmethodID add, jclass cls, jmethodID create, const SatelliteFields& f,
            const uint8_t* record) {
  const int number = record[NumberAt];
  const Range* range = RangeOf(number);
  if (range == nullptr) return true;
  jobject satellite = env->NewObject(cls, create);
  if (Failed(env, "new", SatelliteClass) || satellite == nullptr) return false;
  char text[128];
  std::snprintf(text, sizeof text, "%c%d", range->system, number - range->offset);
  jstring name = env->NewStringUTF(text);
  if (Failed(env, "string", text) || name == nullptr) {
    env->DeleteLocalRef(satellite);
    return false;
  }
  env->SetObjectField(satellite, f.sv, name);
  if (Galileo(number)) env->SetIntField(satellite, f.altboc, record[AltBocAt]);
  env->SetBooleanField(satellite, f.isOn, (record[FlagsAt] & 1) != 0 ? JNI_TRUE : JNI_FALSE);
  env->SetIntField(satellite, f.az, At<int16_t>(record, AzimuthAt));
  env->SetIntField(satellite, f.ele, record[ElevationAt]);
  const bool modern = ModernBeidou(number);
  env->SetIntField(satellite, f.b1c, modern ? record[B1cAt] : 0);
  env->SetIntField(satellite, f.b2b, modern ? record[B2bAt] : 0);
  env->SetIntField(satellite, f.b2a, modern ? record[B2aAt] : 0);
  env->SetIntField(satellite, f.l1, record[L1At]);
  env->SetIntField(satellite, f.l2, record[L2At]);
  env->SetIntField(satellite, f.l3, record[L3At]);
  env->SetIntField(satellite, f.codeType, At<int32_t>(record, CodeTypeAt));
  env->CallBooleanMethod(list, add, satellite);
  const bool added = !Failed(env, "add", ListClass);
  env->DeleteLocalRef(name);
  env->DeleteLocalRef(satellite);
  return added;
}

// The satellites into a list made with what the VM has; the list may end
// early (see above).
void Fill(JNIEnv* env, jobject list, jmethodID add) {
  uint8_t block[sizeof(M925Message)] = {};
  if (ReadGnssM925MsgShareMemory(block) != 0) {
    std::printf("GetSatMsg Error 1\n");
    std::fflush(stdout);
    return;
  }
  uint8_t observations[sizeof(ObsDataParameter)] = {};
  if (WebReadObsDataParameter(observations) != 0) {
    std::printf("GetObsData Error 1\n");
    std::fflush(stdout);
    return;
  }
  jclass cls = env->FindClass(SatelliteClass);
  if (Failed(env, "class", SatelliteClass) || cls == nullptr) return;
  jmethodID create = env->GetMethodID(cls, "<init>", "()V");
  SatelliteFields fields{};
  if (!Failed(env, "constructor of", SatelliteClass) && create != nullptr && FindFields(env, cls, fields)) {
    for (int k = 0; k < M925_MaxSatellites; ++k) {
      const uint8_t* record = block + RecordsAt + RecordSize * static_cast<std::size_t>(k);
      if (record[NumberAt] == 0) continue;
      if (!Append(env, list, add, cls, create, fields, record)) break;
    }
  }
  env->DeleteLocalRef(cls);
}

}  // namespace

jobject SatelliteList(JNIEnv* env) {
  jclass listClass = env->FindClass(ListClass);
  if (Failed(env, "class", ListClass) || listClass == nullptr) return nullptr;
  jmethodID create = env->GetMethodID(listClass, "<init>", "()V");
  jobject list = nullptr;
  if (!Failed(env, "constructor of", ListClass) && create != nullptr) {
    list = env->NewObject(listClass, create);
    if (Failed(env, "new", ListClass)) list = nullptr;
  }
  jmethodID add = list != nullptr ? env->GetMethodID(listClass, "add", "(Ljava/lang/Object;)Z") : nullptr;
  if (list != nullptr && !Failed(env, "method add of", ListClass) && add != nullptr) Fill(env, list, add);
  env->DeleteLocalRef(listClass);
  return list;
}

}  // namespace webjni
