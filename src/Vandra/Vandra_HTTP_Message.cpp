// HTTP messages: header names without case, the request and response
// parsers and encoders.
#include <cstring>
#include <string_view>
#include <vector>

#include "Vandra_AsyncStream_HTTP.h"
#include "Vandra_Logger.h"

namespace Vandra {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(const std::string& a, const char* b) {
  const std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Characters of a token (method, header name).
bool IsTokenChar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool IsToken(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!IsTokenChar(c)) return false;
  return true;
}

// Control characters never appear in a request line or a header field;
// horizontal tab only as white space.
bool IsControl(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The methods a handler may get; any other token is answered 501.
bool IsServedMethod(const std::string& m) {
  static const char* const served[] = {"GET", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};
  for (const char* s : served)
    if (m == s) return true;
  return false;
}

std::vector<std::string> SplitBlanks(const std::string& line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// What the header section of a message says.
struct Head {
  std::string start_line;
  HTTP_Headers headers;
  int64_t content_length = 0;
  bool has_length = false;
  bool has_transfer_encoding = false;
  std::size_t size = 0;  // bytes of the section, the blank line included
};

// A decimal Content-Length value (blanks around it allowed); -1 when it is
// not one, limit + 1 when it is larger than limit.
int64_t LengthValue(const std::string& value, int64_t limit) {
  std::size_t b = 0, e = value.size();
  while (b < e && IsBlank(value[b])) ++b;
  while (e > b && IsBlank(value[e - 1])) --e;
  if (b == e) return -1;
  int64_t n = 0;
  for (std::size_t i = b; i < e; ++i) {
    if (value[i] < '0' || value[i] > '9') return -1;
    if (n <= limit) n = n * 10 + (value[i] - '0');
  }
  return n > limit ? limit + 1 : n;
}

// Reads the start line and the header lines up to the blank line. Returns
// 1 with `head` filled, Decode_Need_More while the blank line has not come,
// or an HTTP_Decode_* error. Lines end in LF, with or without CR before it.
// Only the head is looked at, never the bytes after it.
int ParseHead(std::string_view bytes, int64_t length_limit, Head& head) {
  std::size_t pos = 0;
  bool first = true;
  for (;;) {
    const std::size_t lf = bytes.find('\n', pos);
    if (lf == std::string_view::npos || lf >= static_cast<std::size_t>(HTTP_Header_Max)) {
      if (bytes.size() >= static_cast<std::size_t>(HTTP_Header_Max)) return HTTP_Decode_Header_Too_Large;
      return Decode_Need_More;
    }
    std::size_t end = lf;
    if (end > pos && bytes[end - 1] == '\r') --end;
    const std::string line(bytes.substr(pos, end - pos));
    pos = lf + 1;
    for (unsigned char c : line)
      if (IsControl(c)) return HTTP_Decode_Bad_Request;
    if (first) {
      head.start_line = line;
      first = false;
      continue;
    }
    if (line.empty()) break;
    // A continuation line (obsolete folding) is refused, as is a line
    // without a name before its colon or with blanks in the name.
    const std::size_t colon = line.find(':');
    if (IsBlank(line[0]) || colon == std::string::npos) return HTTP_Decode_Bad_Request;
    std::string name = line.substr(0, colon);
    if (!IsToken(name)) return HTTP_Decode_Bad_Request;
    std::string value = line.substr(colon + 1);
    if (SameName(name, "Content-Length")) {
      const int64_t n = LengthValue(value, length_limit);
      if (n < 0) return HTTP_Decode_Bad_Request;
      // Two different lengths leave the end of the body to a guess.
      if (head.has_length && n != head.content_length) return HTTP_Decode_Bad_Request;
      head.has_length = true;
      head.content_length = n;
    } else if (SameName(name, "Transfer-Encoding")) {
      head.has_transfer_encoding = true;
    } else if (SameName(name, "Connection")) {
      // A list split over several lines is one list: a "close" on any of
      // them counts.
      auto earlier = head.headers.find(name);
      if (earlier != head.headers.end()) value = earlier->second + "," + value;
    }
    head.headers[name] = std::move(value);
  }
  head.size = pos;
  return 1;
}

// Before the request line is complete: a byte that no request line holds
// refuses the request at once (binary junk, a TLS greeting), rather than
// after HTTP_Header_Max bytes.
int CheckRequestStart(std::string_view bytes) {
  const std::size_t lf = bytes.find('\n');
  const std::size_t n = lf == std::string_view::npos ? bytes.size() : lf;
  bool in_method = true;
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '\r' && i + 1 == n) break;  // the line's end, or not yet known
    if (c == '\r' || IsControl(c)) return HTTP_Decode_Bad_Request;
    if (IsBlank(static_cast<char>(c))) in_method = false;
    if (in_method && !IsTokenChar(c)) return HTTP_Decode_Bad_Request;
  }
  return 0;
}

// A message on the wire: start line, headers in name order, blank line, body.
std::string EncodeMessage(const std::string& start_line, const HTTP_Headers& headers, const std::string& body) {
  std::string out = start_line + "\r\n";
  for (const auto& h : headers) {
    out += h.first;
    out += ": ";
    out += h.second;
    out += "\r\n";
  }
  out += "\r\n";
  out += body;
  return out;
}

// The body of `length` bytes after a head of head_size bytes: Decode_Ok with
// `used` the message's length, or Decode_Need_More with the total wanted.
int TakeBody(std::string_view bytes, std::size_t head_size, int32_t length, std::string& body, int64_t& wanted,
             std::size_t& used) {
  const std::size_t total = head_size + static_cast<std::size_t>(length);
  if (bytes.size() < total) {
    wanted = static_cast<int64_t>(total);
    return Decode_Need_More;
  }
  body.assign(bytes.data() + head_size, static_cast<std::size_t>(length));
  used = total;
  return Decode_Ok;
}

// The two forms of a parser that reads one message from the front of its
// bytes and tells its length: in place at an index of the framer's buffer
// (`raw` then gets the message's bytes), and on a string cut to the message.
template <typename Parser>
int ParseInPlace(Parser parse, const std::string& buffer, std::size_t at, std::size_t length, std::string& raw) {
  std::size_t used = 0;
  const int r = parse(std::string_view(buffer).substr(at, length), used);
  if (r == Decode_Ok) raw.assign(buffer, at, used);
  return r;
}

template <typename Parser>
int ParseAndCut(Parser parse, std::string& bytes) {
  std::size_t used = 0;
  const int r = parse(std::string_view(bytes), used);
  if (r == Decode_Ok) bytes.resize(used);
  return r;
}

}  // namespace

bool HTTP_Header_Less::operator()(const std::string& a, const std::string& b) const {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char x = static_cast<unsigned char>(Lower(a[i]));
    const unsigned char y = static_cast<unsigned char>(Lower(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

bool HTTP_isDecodeError(int result) {
  switch (result) {
    case HTTP_Decode_Bad_Request:
    case HTTP_Decode_Too_Large:
    case HTTP_Decode_Header_Too_Large:
    case HTTP_Decode_Not_Implemented:
    case HTTP_Decode_Version:
      return true;
    default:
      return false;
  }
}

std::string HTTP_Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    case 507: return "Insufficient Storage";
    default: return "Error";
  }
}

// ---- HTTP_Message ----

HTTP_Message::HTTP_Message(std::string initial_body) : body(std::move(initial_body)) {}

void HTTP_Message::SetLength() {
  // One spelling on the wire, whatever a handler used before.
  headers.erase("Content-Length");
  headers["Content-Length"] = std::to_string(body.size());
}

void HTTP_Message::AddBody(const std::string& data) { body += data; }

std::string HTTP_Message::GetHeader(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

// ---- HTTP_Request_Message ----

HTTP_Request_Message::HTTP_Request_Message() {
  min_length = 1;
  max_length = HTTP_Request_Max;
}

int HTTP_Request_Message::FindSyncHead() { return static_cast<int>(FindSyncHeadAt(raw, 0)); }

int HTTP_Request_Message::_Decode(std::string& bytes) { return DecodeRequistPack(bytes); }

int64_t HTTP_Request_Message::FindSyncHeadAt(const std::string& buffer, std::size_t from) {
  const std::size_t at = buffer.find_first_not_of("\r\n", from);
  return at == std::string::npos ? -1 : static_cast<int64_t>(at);
}

int HTTP_Request_Message::DecodeAt(const std::string& buffer, std::size_t at, std::size_t length) {
  return ParseInPlace([this](std::string_view b, std::size_t& u) { return DecodeRequest(b, u); }, buffer, at, length,
                      raw);
}

int HTTP_Request_Message::DecodeRequistPack(std::string& bytes) {
  return ParseAndCut([this](std::string_view b, std::size_t& u) { return DecodeRequest(b, u); }, bytes);
}

int HTTP_Request_Message::DecodeRequest(std::string_view bytes, std::size_t& used) {
  if (int r = CheckRequestStart(bytes)) return r;
  Head head;
  int r = ParseHead(bytes, max_length, head);
  if (r != 1) return r;

  const std::vector<std::string> words = SplitBlanks(head.start_line);
  if (words.empty() || words.size() > 3) return HTTP_Decode_Bad_Request;
  if (words.size() == 3 && words[2] != "HTTP/1.1" && words[2] != "HTTP/1.0")
    return words[2].compare(0, 5, "HTTP/") == 0 ? HTTP_Decode_Version : HTTP_Decode_Bad_Request;
  if (!IsServedMethod(words[0])) return HTTP_Decode_Not_Implemented;
  // A body in chunks has no length up front; this server takes none.
  if (head.has_transfer_encoding) return HTTP_Decode_Not_Implemented;
  if (head.content_length > static_cast<int64_t>(max_length) - static_cast<int64_t>(head.size))
    return HTTP_Decode_Too_Large;

  method = words[0];
  URL = words.size() > 1 ? words[1] : std::string();
  // A request line without a version (the empty path's) is served as
  // HTTP/1.1 has always been here.
  version = words.size() > 2 ? words[2] : std::string("HTTP/1.1");
  headers = std::move(head.headers);
  ContentLength = static_cast<int32_t>(head.content_length);
  body.clear();
  VLOG_200("", "HTTPDecoder bodyLength == %d", ContentLength);

  VLOG_200("", "body.length(): %d bodyLength: %d", static_cast<int>(bytes.size() - head.size), ContentLength);
  return TakeBody(bytes, head.size, ContentLength, body, wanted_length, used);
}

bool HTTP_Request_Message::HasConnectionToken(const char* token) const {
  const std::string list = GetHeader("Connection");
  std::size_t at = 0;
  while (at <= list.size()) {
    std::size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    std::size_t b = at, e = end;
    while (b < e && IsBlank(list[b])) ++b;
    while (e > b && IsBlank(list[e - 1])) --e;
    if (SameName(list.substr(b, e - b), token)) return true;
    at = end + 1;
  }
  return false;
}

bool HTTP_Request_Message::ClosesConnection() const {
  if (HasConnectionToken("close")) return true;
  return version == "HTTP/1.0" && !HasConnectionToken("keep-alive");
}

bool HTTP_Request_Message::KeepsOldConnection() const {
  return version == "HTTP/1.0" && !HasConnectionToken("close") && HasConnectionToken("keep-alive");
}

std::string HTTP_Request_Message::_Encode() {
  SetLength();
  return EncodeMessage(method + " " + URL + " HTTP/1.1", headers, body);
}

// ---- HTTP_Respond_Message ----

HTTP_Respond_Message::HTTP_Respond_Message() {
  min_length = 1;
  max_length = HTTP_Request_Max;
}

int HTTP_Respond_Message::FindSyncHead() { return static_cast<int>(FindSyncHeadAt(raw, 0)); }

int HTTP_Respond_Message::_Decode(std::string& bytes) { return DecodeRespondPack(bytes); }

int64_t HTTP_Respond_Message::FindSyncHeadAt(const std::string& buffer, std::size_t from) {
  const std::size_t at = buffer.find("HTTP", from);
  return at == std::string::npos ? -1 : static_cast<int64_t>(at);
}

int HTTP_Respond_Message::DecodeAt(const std::string& buffer, std::size_t at, std::size_t length) {
  return ParseInPlace([this](std::string_view b, std::size_t& u) { return DecodeRespond(b, u); }, buffer, at, length,
                      raw);
}

int HTTP_Respond_Message::DecodeRespondPack(std::string& bytes) {
  return ParseAndCut([this](std::string_view b, std::size_t& u) { return DecodeRespond(b, u); }, bytes);
}

int HTTP_Respond_Message::DecodeRespond(std::string_view bytes, std::size_t& used) {
  Head head;
  int r = ParseHead(bytes, max_length, head);
  if (r != 1) return r;
  // "HTTP/1.1 404 Not Found": version, three digits, the reason.
  const std::string& line = head.start_line;
  const std::size_t sp = line.find(' ');
  if (line.compare(0, 5, "HTTP/") != 0 || sp == std::string::npos || line.size() < sp + 4)
    return HTTP_Decode_Bad_Request;
  int code = 0;
  for (std::size_t i = sp + 1; i < sp + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return HTTP_Decode_Bad_Request;
    code = code * 10 + (line[i] - '0');
  }
  if (line.size() > sp + 4 && line[sp + 4] != ' ') return HTTP_Decode_Bad_Request;
  if (head.content_length > static_cast<int64_t>(max_length) - static_cast<int64_t>(head.size))
    return HTTP_Decode_Too_Large;

  status = code;
  reason = line.size() > sp + 5 ? line.substr(sp + 5) : std::string();
  headers = std::move(head.headers);
  ContentLength = static_cast<int32_t>(head.content_length);
  return TakeBody(bytes, head.size, ContentLength, body, wanted_length, used);
}

std::string HTTP_Respond_Message::_Encode() {
  SetLength();
  return EncodeMessage("HTTP/1.1 " + std::to_string(status) + " " + reason, headers, body);
}

std::string HTTP_Respond_Message::EncodeHead(uint64_t length) {
  headers.erase("Content-Length");
  headers["Content-Length"] = std::to_string(length);
  return EncodeMessage("HTTP/1.1 " + std::to_string(status) + " " + reason, headers, "");
}

}  // namespace Vandra
