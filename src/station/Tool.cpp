/*
 * Turns numbers, cJSON trees and interface queries into text or flags, decodes hexadecimal text,
 * and holds a few numeric helpers. The interface queries start from the record Request builds, the
 * JSON readers look members up through Member, and both hexadecimal decoders take their digit
 * values from char2int. The JSON readers and interface queries answer a failure with 0 or an empty
 * string, so a caller can't tell it from a real zero or empty value.
 */
#include "Tool.h"

#include <arpa/inet.h>
#include <cjson/cJSON.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <sstream>

std::string toString(int value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

std::string toString(const std::string& text) { return text; }

std::string toString(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

std::string toString(double value, int decimals) {
  std::ostringstream out;
  // A negative count is taken as 0, so toString(2.7, -1) gives "3".
  out << std::fixed << std::setprecision(decimals < 0 ? 0 : decimals) << value;
  return out.str();
}

// Takes ownership of the tree: it is deleted even when printing fails, so the caller must not
// touch it afterwards.
std::string GetcJsonStringAndFree(cJSON* tree) {
  std::string text;
  if (char* printed = cJSON_Print(tree)) {
    cJSON_Minify(printed);
    text = printed;
    // The buffer comes from cJSON's allocator and has to go back through cJSON_free.
    cJSON_free(printed);
  }
  cJSON_Delete(tree);
  return text;
}

namespace {

// An interface request holding at most 15 characters of the name.
ifreq Request(const char* name) {
  // The record starts zeroed, so the byte after the copied name still ends it.
  ifreq req{};
  std::strncpy(req.ifr_name, name == nullptr ? "" : name, IFNAMSIZ - 1);
  return req;
}

}  // namespace

std::string GetIPAddress(const std::string& name) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  ifreq req = Request(name.c_str());
  const int rc = ioctl(fd, SIOCGIFADDR, &req);
  // Closed before the result is judged, so both outcomes release the descriptor.
  close(fd);
  if (rc != 0 || req.ifr_addr.sa_family != AF_INET) return "";
  sockaddr_in addr{};
  std::memcpy(&addr, &req.ifr_addr, sizeof addr);
  char text[INET_ADDRSTRLEN] = "";
  if (inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text) == nullptr) return "";
  return text;
}

// A failed query leaves just a terminating zero in out.
char* cGetIPAddress(const char* name, char* out) {
  const std::string address = GetIPAddress(name == nullptr ? "" : name);
  std::memcpy(out, address.c_str(), address.size() + 1);  // at most 16 bytes
  return out;
}

int isNetworkInterfaceUp(const char* name) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    std::perror("socket");
    return 0;
  }
  ifreq req = Request(name);
  if (ioctl(fd, SIOCGIFFLAGS, &req) < 0) {
    std::perror("ioctl");
    close(fd);
    return 0;
  }
  close(fd);
  // IFF_UP says the interface is enabled, not that a link is present: an enabled port without a
  // cable still gives 1.
  return (req.ifr_flags & IFF_UP) != 0 ? 1 : 0;
}

int SetSocketNetworkInterface(int socket, const char* name) {
  char device[32] = {};
  // An empty name makes SO_BINDTODEVICE remove an existing binding.
  std::strncpy(device, name == nullptr ? "" : name, sizeof device - 1);
  return setsockopt(socket, SOL_SOCKET, SO_BINDTODEVICE, device, sizeof device);
}

// 4807.038 splits into 48 degrees and 7.038 minutes, and 7.038 / 60 makes it 48.1173. Cutting
// toward zero leaves both parts with the same sign, so -4807.038 gives -48.1173.
double GGA_degree(double ddmm) {
  const double degrees = std::trunc(std::trunc(ddmm) / 100.0);
  return degrees + (ddmm - degrees * 100.0) / 60.0;
}

std::string GetDateTime() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the two offsets.
  std::snprintf(text, sizeof text, "%02d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

void toCharArray(const std::string& text, char* out, int n) {
  // A negative n would become a huge size_t in the cast below, and the whole text would be copied.
  if (n <= 0) return;
  std::memcpy(out, text.data(), std::min(static_cast<std::size_t>(n), text.size()));
}

// With a = 10, b = 20 and c = 4 the result is 2.5 + 15 = 17.5. A weight of 1 gives a itself; a
// larger one follows a more slowly.
double absorber(double a, double b, double c) { return a / c + (c - 1) / c * b; }

unsigned char* reverse_byte(unsigned char* buffer, unsigned char n) {
  std::reverse(buffer, buffer + n);
  return buffer;
}

int char2int(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

void hex2bin(const char* hex, unsigned char* out) {
  while (hex[0] != '\0' && hex[1] != '\0') {
    *out++ = static_cast<unsigned char>(char2int(hex[0]) * 16 + char2int(hex[1]));
    hex += 2;
  }
}

// "abc" gives the bytes ab and c0.
std::string HexStr2Bin(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int low = i + 1 < hex.size() ? char2int(hex[i + 1]) : 0;
    bytes.push_back(static_cast<char>(char2int(hex[i]) * 16 + low));
  }
  return bytes;
}

namespace {

const cJSON* Member(const cJSON* object, const char* key) {
  if (object == nullptr || key == nullptr) return nullptr;
  return cJSON_GetObjectItem(object, key);
}

// A number in text as atoi reads it, held to the range of int instead of
// running into an undefined overflow.
int TextToInt(const char* text) {
  // "3000000000" ends as 2147483647. Text beyond long long stops at that type's own limit first,
  // so it is clamped the same way.
  const long long value = std::strtoll(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

int myJSON_GetInt(const cJSON* object, const char* key) {
  const cJSON* item = Member(object, key);
  if (item == nullptr) return 0;
  if (cJSON_IsString(item)) return TextToInt(item->valuestring);
  return item->valueint;
}

// A number is not converted: a member 5 gives "", while myJSON_GetInt reads the string "5" as 5.
std::string myJSON_GetString(const cJSON* object, const char* key) {
  const cJSON* item = Member(object, key);
  if (item == nullptr || !cJSON_IsString(item) || item->valuestring == nullptr) return "";
  return item->valuestring;
}

double myJSON_GetFloat(const cJSON* object, const char* key) {
  const cJSON* item = Member(object, key);
  if (item == nullptr) return 0;
  if (cJSON_IsString(item)) return std::atof(item->valuestring);
  return item->valuedouble;
}

int stringIsLegal(const std::string& text) {
  for (const char c : text) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit) return 0;
  }
  return 1;
}

int stringIsAscii(const std::string& text) {
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || u > 127) return 0;
  }
  return 1;
}

// Unlike GetcJsonStringAndFree, this knows nothing of quotes: "b c" inside a string becomes "bc".
std::string minifyJsonString(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text)
    if (c != '\n' && c != '\t' && c != '\r' && c != ' ') out.push_back(c);
  return out;
}

double Precision(const double& value, double step) {
  if (step == 0) return value;
  // 7.89 with a step of 0.5 gives 15.78, cut to 15, and so 7.5; -7.89 gives -7.5.
  const double quotient = std::trunc(value / step);
  if (!std::isfinite(quotient)) return value;
  return quotient * step;
}

// The cast picks the const overload; a plain lvalue would select this function again, which
// returns nothing to assign.
void Precision(double& value, double step) { value = Precision(static_cast<const double&>(value), step); }

std::vector<std::string> split(const std::string& text, const std::string& separator) {
  // find would match an empty separator at start again and again, and the loop would not end.
  if (separator.empty()) return {text};
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t hit; (hit = text.find(separator, start)) != std::string::npos; start = hit + separator.size())
    pieces.push_back(text.substr(start, hit - start));
  // The rest after the last hit, so "a," gives "a" and "".
  pieces.push_back(text.substr(start));
  return pieces;
}

double BytesToMB(int64_t bytes) { return static_cast<double>(bytes) / 1024 / 1024; }

int isInt(double value) {
  // A decimal value exactly 5e-5 away (2.00005) is stored a hair closer in
  // binary; a slack of 1e-12 keeps such a boundary value outside.
  const double distance = std::fabs(value - std::round(value));
  return distance < 5e-5 - 1e-12 ? 1 : 0;
}
