#pragma once
// What the caster, the uploads and the NTRIP client share about the text
// of NTRIP requests and answers: settings that stand inside request lines
// must not hold control bytes (a line break would let a setting add lines
// of its own); the text that replaces a credential in the log; where a
// head ends and what its header lines say; and the status line of a
// caster's answer, which alone decides whether a login went through.
// Plain functions, any thread.

#include <cstddef>
#include <string>

namespace Vandra_Module {

constexpr const char* kNtripCredentialMask = "******";

// Why these settings may not stand in a request ("" when they may).
std::string NtripRequestFault(const std::string& host, const std::string& mount, const std::string& username,
                              const std::string& password);

// The index just past the empty line that ends a head (CR LF CR LF, or
// LF LF); npos while it has not come.
std::size_t NtripHeadEnd(const std::string& text);

// The value of the header line `name` (compared without case) among the
// lines after the first of `head`, without the blanks around it; "" when
// absent.
std::string NtripHeaderValue(const std::string& head, const char* name);

// Whether the head announces its body in HTTP chunks ("Transfer-Encoding:
// chunked", in any case).
bool NtripChunkedBody(const std::string& head);

// The first line of a caster's answer, without its line end, and where the
// bytes behind it begin. A line that has not ended yet is not `ended`.
struct NtripStatusLine {
  bool ended = false;
  std::string text;
  std::size_t next = 0;

  // "ICY 200 OK": the login answer of NTRIP 1.0 casters.
  bool Icy200() const;
  // "HTTP/1.0 200" or "HTTP/1.1 200", with or without a reason: an HTTP
  // caster's (NTRIP 2.0, or answering NTRIP 1.0 in HTTP).
  bool Http200() const;
  // Exactly "OK": what some casters answer a version-1 source.
  bool BareOk() const;
};

NtripStatusLine NtripStatus(const std::string& answer);

}  // namespace Vandra_Module
