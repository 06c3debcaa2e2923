// The text of NTRIP requests and answers.
#include "NtripRequestText.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "Vandra_Utilities_String.h"

namespace Vandra_Module {

using Vandra::Utilities_String::HasControlByte;

namespace {

// The line without the blanks a caster may leave behind it.
std::string Trimmed(std::string line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return line;
}

}  // namespace

// The settings are checked in order and the first fault is returned. The text names the setting
// but leaves out its value, so a caller can log it without showing the password.
std::string NtripRequestFault(const std::string& host, const std::string& mount, const std::string& username,
                              const std::string& password) {
  if (HasControlByte(host)) return "the host holds a control byte";
  if (HasControlByte(mount)) return "the mount point holds a control byte";
  if (HasControlByte(username)) return "the user name holds a control byte";
  if (HasControlByte(password)) return "the password holds a control byte";
  return std::string();
}

std::size_t NtripHeadEnd(const std::string& text) {
  std::size_t end = text.find("\r\n\r\n");
  // The index is past the four bytes: for "HTTP/1.1 200 OK" and its empty line, 15 + 4 = 19.
  if (end != std::string::npos) return end + 4;
  end = text.find("\n\n");
  return end == std::string::npos ? std::string::npos : end + 2;
}

std::string NtripHeaderValue(const std::string& head, const char* name) {
  const std::size_t name_len = std::strlen(name);
  // Header lines follow the first line; its text is not a header.
  std::size_t at = head.find('\n');
  at = at == std::string::npos ? head.size() : at + 1;
  while (at < head.size()) {
    std::size_t end = head.find('\n', at);
    if (end == std::string::npos) end = head.size();
    // The length test comes first and keeps the colon's index inside this line. The colon must
    // follow the name directly, so a longer name that starts the same does not match. The first
    // matching line wins.
    if (end - at > name_len && head[at + name_len] == ':' && strncasecmp(head.c_str() + at, name, name_len) == 0) {
      std::size_t b = at + name_len + 1;
      // For "Transfer-Encoding: chunked" ended by CR LF, b goes from 18 to 19 and e from 27 to 26,
      // which leaves the 7 bytes of "chunked".
      std::size_t e = end;
      while (b < e && (head[b] == ' ' || head[b] == '\t')) ++b;
      while (e > b && (head[e - 1] == '\r' || head[e - 1] == ' ' || head[e - 1] == '\t')) --e;
      return head.substr(b, e - b);
    }
    at = end + 1;
  }
  return std::string();
}

bool NtripChunkedBody(const std::string& head) {
  // A substring search, so a list such as "gzip, chunked" counts too.
  return strcasestr(NtripHeaderValue(head, "Transfer-Encoding").c_str(), "chunked") != nullptr;
}

NtripStatusLine NtripStatus(const std::string& answer) {
  NtripStatusLine status;
  const std::size_t lf = answer.find('\n');
  if (lf == std::string::npos) {
    status.text = answer;
    status.next = answer.size();
    return status;
  }
  status.ended = true;
  status.next = lf + 1;
  std::size_t end = lf;
  // "ICY 200 OK" with CR LF has lf 11, next 12 and end 10. The test for 0 covers an answer that
  // starts with its line feed.
  if (end > 0 && answer[end - 1] == '\r') --end;
  status.text = answer.substr(0, end);
  return status;
}

bool NtripStatusLine::Icy200() const { return Trimmed(text) == "ICY 200 OK"; }

bool NtripStatusLine::Http200() const {
  // "HTTP/1." digit " 200", then the end or a blank before the reason.
  if (text.size() < 12 || text.compare(0, 7, "HTTP/1.") != 0) return false;
  if (!std::isdigit(static_cast<unsigned char>(text[7])) || text.compare(8, 4, " 200") != 0) return false;
  // Without this test "HTTP/1.1 2000" would pass as a 200.
  return text.size() == 12 || text[12] == ' ';
}

bool NtripStatusLine::BareOk() const { return Trimmed(text) == "OK"; }

}  // namespace Vandra_Module
