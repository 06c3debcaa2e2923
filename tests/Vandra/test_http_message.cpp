/*
 * Feeds raw bytes to Message_Decoder and checks the requests and responses it cuts out of them,
 * then checks the bytes that Encode writes. Bytes go in through add, as a piece of a message or as
 * several messages at once; any tells whether a whole one is ready, and get hands it out and
 * removes it. Meanwhile result tells how decoding stands: Decode_Need_More while a message is
 * incomplete, a negative number once the input is refused. A decoder keeps unread bytes between
 * calls, so separate cases each start with a fresh one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Vandra_AsyncStream_HTTP.h"

using Vandra::HTTP_Request_Message;
using Vandra::HTTP_Respond_Message;
using Decoder = Vandra::Message_Decoder<HTTP_Request_Message>;

namespace {

// What a handler would see of each request: method, target and body.
std::vector<std::string> Feed(Decoder& d, const std::vector<std::string>& chunks) {
  std::vector<std::string> out;
  for (const std::string& c : chunks) {
    d.add(c);
    // A chunk may complete several requests or none. Taking just one per chunk would leave the
    // later requests of a single-chunk stream out of the result.
    while (d.any()) {
      HTTP_Request_Message r = d.get();
      out.push_back(r.method + "|" + r.URL + "|" + r.body);
    }
  }
  return out;
}

}  // namespace

TEST(HTTPRequest, FieldsOfWellFormedRequests) {
  struct Case {
    std::string bytes;
    std::string method, url, body;
    std::size_t length;  // bytes of the request itself (npos: all)
  };
  const std::string post = "POST /T820ProAPI/GNSSModule/SetStation HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello";
  // Beyond the plain forms, these cover a Content-Length name in other cases, bare \n line ends,
  // no blank after the colon, and a request line with neither target nor version, which gives an
  // empty URL.
  const std::vector<Case> cases = {
      {"GET /a?x=1 HTTP/1.1\r\nHost: h\r\n\r\n", "GET", "/a?x=1", "", std::string::npos},
      {post + "GET / HTTP/1.1\r\n\r\n", "POST", "/T820ProAPI/GNSSModule/SetStation", "hello", post.size()},
      {"PUT /p HTTP/1.1\r\ncontent-length: 2\r\n\r\nok", "PUT", "/p", "ok", std::string::npos},
      {"PATCH /p HTTP/1.1\r\nContent-length: 2\r\n\r\nok", "PATCH", "/p", "ok", std::string::npos},
      {"DELETE /d HTTP/1.0\nContent-Length:3\n\nabc", "DELETE", "/d", "abc", std::string::npos},
      {"GET \r\n\r\n", "GET", "", "", std::string::npos},
      {"OPTIONS * HTTP/1.1\r\n\r\n", "OPTIONS", "*", "", std::string::npos},
  };
  for (const Case& c : cases) {
    Decoder d;
    d.add(c.bytes);
    ASSERT_TRUE(d.any()) << c.bytes << " -> " << d.result;
    HTTP_Request_Message r = d.get();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.URL, c.url);
    EXPECT_EQ(r.body, c.body);
    // Also covers requests without a Content-Length line, whose length must read 0.
    EXPECT_EQ(r.ContentLength, static_cast<int>(c.body.size()));
    // In the second case a GET follows the POST in the same bytes, so raw has to stop at
    // post.size(); elsewhere npos makes substr return the whole input.
    EXPECT_EQ(r.raw, c.bytes.substr(0, c.length)) << c.bytes;
  }
}

// Header names are one name whatever their case; a value keeps the blank
// after the colon and loses the line end; a later line replaces an earlier.
TEST(HTTPRequest, HeadersAreLookedUpWithoutCase) {
  Decoder d;
  d.add("GET / HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=XYZ\r\nX-A:  v \r\nx-a: w\r\n\r\n");
  ASSERT_TRUE(d.any());
  HTTP_Request_Message r = d.get();
  EXPECT_EQ(r.GetHeader("content-type"), " multipart/form-data; boundary=XYZ");
  EXPECT_EQ(r.headers["CONTENT-TYPE"], " multipart/form-data; boundary=XYZ");
  EXPECT_EQ(r.GetHeader("X-A"), " w");
  EXPECT_EQ(r.GetHeader("Missing"), "");
  // Counted after the lookups above: a lookup of "Missing" that inserted an entry, or a second
  // spelling stored apart, would make this more than 2.
  EXPECT_EQ(r.headers.size(), 2u);
}

TEST(HTTPRequest, WaitsForTheEmptyLineAndTheBody) {
  Decoder d;
  // Ends after a header line, so the head is still open. The next piece brings the empty line and
  // 2 of the 4 body bytes.
  d.add("POST /x HTTP/1.1\r\nContent-Length: 4\r\n");
  EXPECT_EQ(d.result, Vandra::Decode_Need_More);
  d.add("\r\nab");
  EXPECT_EQ(d.result, Vandra::Decode_Need_More);
  d.add("cd");
  ASSERT_TRUE(d.any());
  EXPECT_EQ(d.get().body, "abcd");
  EXPECT_FALSE(d.any());
}

// A body is read from the front by its length: method words inside it are
// data, not requests, and blank lines between requests are skipped.
TEST(HTTPRequest, BodyHoldingRequestWordsIsData) {
  // 18 + 22 = 40 bytes, each half a complete request by itself, so a decoder that searched for
  // method words would report extra requests.
  const std::string body = "GET / HTTP/1.1\r\n\r\nOPTIONS / HTTP/1.1\r\n\r\n";
  Decoder d;
  EXPECT_EQ(Feed(d, {"POST /up HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body +
                         "\r\nGET /next HTTP/1.1\r\n\r\n"}),
            (std::vector<std::string>{"POST|/up|" + body, "GET|/next|"}));
}

// Every cut of a pipelined stream, and byte-by-byte delivery, give the same
// requests in the same order.
TEST(HTTPRequest, EverySplitGivesTheSameRequests) {
  // The last body is 8 bytes, an empty line pair and "GET ", so the stream ends in what looks like
  // the start of another request.
  const std::string stream =
      "GET /a HTTP/1.1\r\nHost: x\r\n\r\n"
      "POST /b HTTP/1.1\r\nContent-Length: 11\r\n\r\nhello world"
      "OPTIONS /c HTTP/1.1\r\n\r\n"
      "PUT /d HTTP/1.1\nContent-Length: 8\n\n\r\n\r\nGET ";
  const std::vector<std::string> expected = {"GET|/a|", "POST|/b|hello world", "OPTIONS|/c|", "PUT|/d|\r\n\r\nGET "};
  // Both ends are included, so one of the two chunks is empty at cut 0 and at the full size;
  // adding nothing must change nothing.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    Decoder d;
    EXPECT_EQ(Feed(d, {stream.substr(0, cut), stream.substr(cut)}), expected) << "cut at " << cut;
    EXPECT_TRUE(d.buffer.empty());
  }
  std::vector<std::string> bytes;
  for (char c : stream) bytes.emplace_back(1, c);
  Decoder d;
  EXPECT_EQ(Feed(d, bytes), expected);
}

TEST(HTTPRequest, MalformedRequestsGetTheirStatus) {
  struct Case {
    std::string bytes;
    // The HTTP status to answer with, negated: -413 stands for 413.
    int result;
  };
  // A length too long for a 64-bit integer counts as too large, not as malformed, and two
  // differing lengths are refused. The last three inputs have no line end, so they must be refused
  // without waiting for one. Explicit sizes keep the zero bytes inside the strings.
  const std::vector<Case> cases = {
      {"POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", -400},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", -400},
      {"POST / HTTP/1.1\r\nContent-Length: 1\r\ncontent-length: 2\r\n\r\nab", -400},
      {"POST / HTTP/1.1\r\nContent-Length: 30000001\r\n\r\n", -413},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", -413},
      {"BREW /pot HTTP/1.1\r\n\r\n", -501},
      {"HEAD / HTTP/1.1\r\n\r\n", -501},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", -501},
      {"GET / HTTP/2.0\r\n\r\n", -505},
      {"GET / FTP/1.0\r\n\r\n", -400},
      {"GET / HTTP/1.1 extra\r\n\r\n", -400},
      {"GET / HTTP/1.1\r\nHost: a\r\n continued\r\n\r\n", -400},
      {"GET / HTTP/1.1\r\nNo colon here\r\n\r\n", -400},
      {"GET / HTTP/1.1\r\nBad Name: v\r\n\r\n", -400},
      {"GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", -400},
      {std::string("\x16\x03\x01\x02\x00\x01", 6), -400},  // a TLS greeting: refused at once
      {std::string("G\0ET / HTTP/1.1", 14), -400},
      {"GET / HTTP/1.1\r\nX: " + std::string(9000, 'a'), -431},
  };
  for (const Case& c : cases) {
    Decoder d;
    d.add(c.bytes);
    EXPECT_EQ(d.result, c.result) << c.bytes;
    EXPECT_TRUE(Vandra::HTTP_isDecodeError(d.result));
    EXPECT_FALSE(d.any());
    // Refused input is dropped, so nothing of it can be decoded as a later request.
    EXPECT_TRUE(d.buffer.empty());
  }
  // The good request before a bad one is still handed out first.
  Decoder d;
  EXPECT_EQ(Feed(d, {"GET /ok HTTP/1.1\r\n\r\nBREW / HTTP/1.1\r\n\r\n"}), std::vector<std::string>{"GET|/ok|"});
  EXPECT_EQ(d.result, -501);
}

TEST(HTTPRequest, EncodedRequestParsesBack) {
  HTTP_Request_Message out;
  out.method = "PUT";
  out.URL = "/x?y=1";
  out.headers["X-Test"] = "1";
  // The explicit 7 keeps the zero byte; the body also ends in an empty line, which must not be
  // taken for the end of the head.
  out.body = std::string("a\0b\r\n\r\n", 7);
  out.Encode();
  EXPECT_EQ(out.raw, std::string("PUT /x?y=1 HTTP/1.1\r\nContent-Length: 7\r\nX-Test: 1\r\n\r\na\0b\r\n\r\n", 60));
  Decoder d;
  d.add(out.raw);
  ASSERT_TRUE(d.any());
  HTTP_Request_Message back = d.get();
  EXPECT_EQ(back.method, "PUT");
  EXPECT_EQ(back.URL, "/x?y=1");
  EXPECT_EQ(back.body, out.body);
}

// Headers come out sorted by name, not in the order they were set: Methods precedes Origin
// although it was added second. An empty body still gets a Content-Length of 0.
TEST(HTTPRespond, EncodingOrdersHeadersAndSetsTheLength) {
  HTTP_Respond_Message r;
  r.headers["Access-Control-Allow-Origin"] = "*";
  r.headers["Access-Control-Allow-Methods"] = "GET, POST, OPTIONS, PUT, PATCH, DELETE";
  r.headers["content-length"] = "999";  // replaced by the real length
  r.body = "{}";
  r.Encode();
  EXPECT_EQ(r.raw,
            "HTTP/1.1 200 OK\r\n"
            "Access-Control-Allow-Methods: GET, POST, OPTIONS, PUT, PATCH, DELETE\r\n"
            "Access-Control-Allow-Origin: *\r\n"
            "Content-Length: 2\r\n\r\n{}");
  HTTP_Respond_Message empty;
  empty.status = 404;
  empty.reason = "Not Found";
  empty.Encode();
  EXPECT_EQ(empty.raw, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
}

TEST(HTTPRespond, ParsesStatusHeadersAndBody) {
  Vandra::Message_Decoder<HTTP_Respond_Message> d;
  // Unlike a request, a response may have stray bytes before it, which are skipped up to "HTTP/".
  // The second response follows the 3-byte body directly and has no length line.
  d.add("junk HTTP/1.1 404 Not Found\r\ncontent-length: 3\r\n\r\nabcHTTP/1.1 204 No Content\r\n\r\n");
  ASSERT_TRUE(d.any());
  HTTP_Respond_Message r = d.get();
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.reason, "Not Found");
  EXPECT_EQ(r.body, "abc");
  ASSERT_TRUE(d.any());
  EXPECT_EQ(d.get().status, 204);
}
