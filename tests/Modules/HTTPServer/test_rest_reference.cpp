// REST.md, the API's reference beside the README, held to the route table
// and to the station's answers: every route has its entry and every entry
// its route (aliases under their target), a route that reads a JSON body
// lists its members and gives a request, and over real HTTP each request
// is taken, each answer's members are the ones documented, each required
// member is insisted on, and each range and text limit is kept.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "FileTree.h"
#include "GNSSFrames.h"
#include "GNSS_Module_GNSSIO.h"
#include "RestStation.h"
#include "TestSupport.h"

using namespace Vandra_Module;
using namespace rest_test;
using namespace station_test;
using Vandra::JSON;
using BodyForm = T820Pro_HTTPServerModule::BodyForm;

namespace {

struct Member {
  std::vector<std::string> path;  // "schedule.File_Interval" as {"schedule", "File_Interval"}
  std::string type;
  std::string values;
  std::string required;
};

struct Entry {
  std::string heading;
  std::string path;
  std::vector<std::string> aliases;
  std::vector<Member> members;
  std::string request;      // JSON text; "" when none
  std::string answer;       // the answer example's text
  std::string answerKind;   // "json", "text" or "" (none)
  std::string answerType;   // the media type the entry names, "" for none
};

std::vector<std::string> Split(const std::string& text, char at) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, at)) out.push_back(part);
  return out;
}

std::string Trim(const std::string& text) {
  const std::size_t a = text.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  return text.substr(a, text.find_last_not_of(" \t") + 1 - a);
}

// The texts between backquotes.
std::vector<std::string> Quoted(const std::string& line) {
  std::vector<std::string> out;
  for (std::size_t at = line.find('`'); at != std::string::npos;) {
    const std::size_t end = line.find('`', at + 1);
    if (end == std::string::npos) break;
    out.push_back(line.substr(at + 1, end - at - 1));
    at = line.find('`', end + 1);
  }
  return out;
}

std::vector<Entry> ReadReference(std::string* text_out = nullptr) {
  const char* source = std::getenv("STATION_SOURCE_DIR");
  const std::string file = std::string(source != nullptr ? source : ".") + "/REST.md";
  std::ifstream in(file);
  EXPECT_TRUE(in.good()) << "no " << file;
  std::vector<Entry> entries;
  std::string line;
  bool routes = false;
  std::string waiting;  // "Request" or "Answer": the next fenced block is it
  while (std::getline(in, line)) {
    if (text_out != nullptr) *text_out += line + "\n";
    if (line == "## Routes") {
      routes = true;
      continue;
    }
    if (!routes) continue;
    if (line.rfind("### ", 0) == 0) {
      Entry e;
      e.heading = line.substr(4);
      const std::vector<std::string> q = Quoted(e.heading);
      e.path = q.empty() ? "" : q[0];
      EXPECT_TRUE(!q.empty() || e.heading == "The empty path") << line;
      entries.push_back(e);
      waiting.clear();
      continue;
    }
    if (entries.empty()) continue;
    Entry& e = entries.back();
    if (line.rfind("Alias: ", 0) == 0) {
      for (const std::string& alias : Quoted(line)) e.aliases.push_back(alias);
    } else if (line.rfind("| `", 0) == 0) {
      std::vector<std::string> cells = Split(line.substr(1), '|');
      EXPECT_EQ(cells.size(), 5u) << line;
      if (cells.size() < 4) continue;
      Member m;
      m.path = Split(Quoted(cells[0])[0], '.');
      m.type = Trim(cells[1]);
      m.values = Trim(cells[2]);
      m.required = Trim(cells[3]);
      e.members.push_back(m);
    } else if (line == "Request:") {
      waiting = "Request";
    } else if (line.rfind("Answer (`", 0) == 0) {
      // "Answer (`type`):" before an example, or "Answer (`type`): what".
      e.answerType = Quoted(line)[0];
      EXPECT_EQ(line.compare(9 + e.answerType.size(), 3, "`):"), 0) << line;
      if (line.back() == ':') waiting = "Answer";
    } else if (line.rfind("```", 0) == 0 && !waiting.empty()) {
      const std::string kind = line.substr(3);
      std::string block;
      while (std::getline(in, line) && line != "```") {
        if (text_out != nullptr) *text_out += line + "\n";
        block += line + "\n";
      }
      if (waiting == "Request") {
        EXPECT_EQ(kind, "json") << e.path;
        e.request = block;
      } else {
        e.answer = block;
        e.answerKind = kind;
      }
      waiting.clear();
    }
  }
  return entries;
}

const JSON* At(const JSON& root, const std::vector<std::string>& path) {
  const JSON* at = &root;
  for (const std::string& key : path) {
    if (at->Kind() != JSON::Object) return nullptr;
    const JSON* next = nullptr;
    for (const auto& m : at->Members())
      if (m.first == key) next = &m.second;
    if (next == nullptr) return nullptr;
    at = next;
  }
  return at;
}

// The value with the member at `path` left out, or set to `value`.
JSON Changed(const JSON& root, const std::vector<std::string>& path, std::size_t depth, const JSON* value) {
  JSON out(JSON::Object);
  for (const auto& m : root.Members()) {
    if (m.first != path[depth]) {
      out[m.first] = m.second;
    } else if (depth + 1 < path.size()) {
      out[m.first] = Changed(m.second, path, depth + 1, value);
    } else if (value != nullptr) {
      out[m.first] = *value;
    }
  }
  return out;
}

// Every member path of a value: "a.b", array elements as "a[].b"; an empty
// array or a null value as "a[]*" / "*", which stands for anything below.
void Paths(const JSON& v, const std::string& prefix, std::set<std::string>& out) {
  if (v.Kind() == JSON::Object) {
    for (const auto& m : v.Members()) {
      const std::string path = prefix.empty() ? m.first : prefix + "." + m.first;
      out.insert(path);
      Paths(m.second, path, out);
    }
  } else if (v.Kind() == JSON::Array) {
    if (v.begin() == v.end()) out.insert(prefix + "[]*");
    for (const JSON& element : v) Paths(element, prefix + "[]", out);
  } else if (v.IsNull() && prefix.empty()) {
    out.insert("*");
  }
}

bool Covered(const std::string& path, const std::set<std::string>& paths) {
  if (paths.count(path) != 0 || paths.count("*") != 0) return true;
  for (const std::string& p : paths)
    if (p.size() > 1 && p.back() == '*' && path.compare(0, p.size() - 1, p, 0, p.size() - 1) == 0) return true;
  return false;
}

bool KindFits(const std::string& type, const JSON& v) {
  if (type == "integer") return v.Kind() == JSON::Integral;
  if (type == "number") return v.Kind() == JSON::Integral || v.Kind() == JSON::Floating;
  if (type == "boolean") return v.Kind() == JSON::Boolean;
  if (type == "text") return v.Kind() == JSON::String;
  if (type == "object") return v.Kind() == JSON::Object;
  return false;
}

std::string Joined(const std::vector<std::string>& path) {
  std::string out;
  for (const std::string& p : path) out += (out.empty() ? "" : ".") + p;
  return out;
}

TEST(RestReference, EveryRouteHasItsEntryAndEveryEntryItsRoute) {
  const std::vector<Entry> entries = ReadReference();
  const auto& routes = T820Pro_HTTPServerModule::Routes();
  std::map<std::string, int> documented;  // path -> the entry's route number
  for (const Entry& e : entries) {
    EXPECT_EQ(documented.count(e.path), 0u) << "two entries for \"" << e.path << "\"";
    documented[e.path] = 0;
    for (const std::string& alias : e.aliases) {
      EXPECT_EQ(documented.count(alias), 0u) << alias;
      documented[alias] = 0;
    }
  }
  std::size_t entryAt = 0;
  for (std::size_t i = 0; i < routes.size(); ++i) {
    const auto& r = routes[i];
    SCOPED_TRACE(std::string("route ") + std::to_string(i + 1) + " \"" + r.path + "\"");
    EXPECT_EQ(documented.count(r.path), 1u) << "no entry in REST.md";
    documented.erase(r.path);
    if (r.aliasOf > 0) {
      // Listed under the entry of the route it forwards to.
      const std::string target = routes[static_cast<std::size_t>(r.aliasOf - 1)].path;
      bool under = false;
      for (const Entry& e : entries)
        for (const std::string& alias : e.aliases) under = under || (alias == r.path && e.path == target);
      EXPECT_TRUE(under) << "an alias of \"" << target << "\" belongs under its entry";
      continue;
    }
    // Own routes in table order.
    while (entryAt < entries.size() && entries[entryAt].path != r.path) ++entryAt;
    EXPECT_LT(entryAt, entries.size()) << "entry out of the table's order";
    if (entryAt >= entries.size()) {
      entryAt = 0;
      continue;
    }
    const Entry& e = entries[entryAt];
    const bool json = r.body == BodyForm::Json;
    EXPECT_EQ(!e.members.empty(), json) << "members listed for a route without a JSON body, or none for one with";
    EXPECT_EQ(!e.request.empty(), json) << "a request example";
    if (!json) continue;
    // The request's members are listed, with their types.
    EXPECT_TRUE(JSON::WellFormed(e.request)) << e.request;
    const JSON request = JSON::Parse(e.request);
    std::set<std::string> listed;
    for (const Member& m : e.members) listed.insert(Joined(m.path));
    std::set<std::string> given;
    Paths(request, "", given);
    for (const std::string& p : given) EXPECT_EQ(listed.count(p), 1u) << "request member " << p << " not listed";
    for (const Member& m : e.members) {
      const JSON* v = At(request, m.path);
      if (v != nullptr) EXPECT_TRUE(KindFits(m.type, *v)) << Joined(m.path) << " is not a " << m.type;
      EXPECT_TRUE(m.required == "yes" || m.required == "no" || m.required.rfind("with ", 0) == 0)
          << Joined(m.path) << ": " << m.required;
    }
  }
  for (const auto& left : documented) ADD_FAILURE() << "REST.md documents \"" << left.first << "\", no route";
}

class Reference : public RestStation {
 protected:
  void SetUp() override {
    RestStation::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    entries = ReadReference();
  }

  Answer Send(const std::string& path, const std::string& body) { return Post(path, body); }
  static std::string Status(const Answer& a) { return a.head.substr(9, 3); }

  std::vector<Entry> entries;
};

TEST_F(Reference, EachRequestIsTakenAndEachAnswerHasTheDocumentedMembers) {
  const auto& routes = T820Pro_HTTPServerModule::Routes();
  auto route = [&](const std::string& path) {
    for (const auto& r : routes)
      if (path == r.path) return &r;
    return static_cast<const T820Pro_HTTPServerModule::Route*>(nullptr);
  };
  // The requests first, in the reference's order: the answers below show
  // the station as they left it.
  for (const Entry& e : entries) {
    if (e.request.empty()) continue;
    for (const std::string& path : [&] {
           std::vector<std::string> all = e.aliases;
           all.insert(all.begin(), e.path);
           return all;
         }()) {
      SCOPED_TRACE(path);
      const Answer a = Send(path, e.request);
      EXPECT_EQ(Status(a), "200") << a.head << a.body;
      if (e.answerKind == "json" && route(path)->body == BodyForm::Json && e.path.find("/Set") != std::string::npos)
        EXPECT_EQ(JSON::Parse(a.body).dumpMinify(), JSON::Parse(e.answer).dumpMinify());
    }
  }
  RunLoopUntil([&] { return powerCalls > 0; }, 10);
  for (const Entry& e : entries) {
    if (e.answerKind != "json") continue;
    SCOPED_TRACE(e.path);
    ASSERT_TRUE(JSON::WellFormed(e.answer)) << e.answer;
    const Answer a = Send(e.path, e.request);
    ASSERT_EQ(Status(a), "200") << a.body;
    std::set<std::string> documented, answered;
    Paths(JSON::Parse(e.answer), "", documented);
    Paths(JSON::Parse(a.body), "", answered);
    for (const std::string& p : documented) EXPECT_TRUE(Covered(p, answered)) << "documented, not answered: " << p;
    for (const std::string& p : answered)
      if (p.back() != '*') EXPECT_TRUE(Covered(p, documented)) << "answered, not documented: " << p;
  }
}

// The media type an answer names ("" when it names none).
std::string ContentType(const Answer& a) {
  const std::string name = "\r\nContent-Type: ";
  const std::size_t at = a.head.find(name);
  if (at == std::string::npos) return "";
  const std::size_t from = at + name.size();
  return a.head.substr(from, a.head.find("\r\n", from) - from);
}

// Each answer names the type its entry gives, as a client that picks its
// parser by it reads it: every route and alias asked over HTTP with its
// example request, the board having sent the GGA of the example and a
// satellite log, and the channel holding the example's file. An entry that
// names no type answers an empty body, which names none.
TEST_F(Reference, EachAnswerNamesTheTypeItsEntryGives) {
  gnss.gnssIO->recvPortStat = GNSS_Module::GNSSIO::PortCommand;
  for (char c : NovatelFrame(925, 2290, 345600500, M925Body(1, 1, 0, {{40, 10, 20}})))
    gnss.Decode_Optimized(static_cast<unsigned char>(c));
  for (const Entry& e : entries) {
    if (e.path.find("GetGGA") != std::string::npos) {
      ASSERT_EQ(e.answerKind, "text");
      std::string sentence = e.answer;
      while (!sentence.empty() && sentence.back() == '\n') sentence.pop_back();
      for (char c : sentence + "\r\n") gnss.Decode_Optimized(static_cast<unsigned char>(c));
      ASSERT_EQ(gnss.GGA.raw, sentence + "\r\n") << "the example is not a sentence the board could send";
    }
    if (e.path.find("GetFileContent") != std::string::npos) {
      JSON request = JSON::Parse(e.request);
      const int channel = request["RecordIndex"].To<int>();
      ASSERT_GE(channel, 1);
      PutFile(records[static_cast<std::size_t>(channel - 1)]->Path + request["FileName"].To<std::string>(),
              "the example's file\n");
    }
  }
  std::set<std::string> types;
  for (const Entry& e : entries) {
    // The upload takes a form of its own; its tests are the upgrade's.
    if (e.path == "/T820ProAPI/Upgrade") continue;
    std::vector<std::string> paths = e.aliases;
    paths.insert(paths.begin(), e.path);
    for (const std::string& path : paths) {
      SCOPED_TRACE(path);
      const Answer a = e.request.empty() ? Get(path) : Send(path, e.request);
      ASSERT_EQ(Status(a), "200") << a.body.substr(0, 200);
      EXPECT_EQ(ContentType(a), e.answerType);
      EXPECT_EQ(a.body.empty(), e.answerType.empty()) << a.body.substr(0, 200);
      if (!e.answerType.empty()) types.insert(e.answerType);
    }
  }
  EXPECT_EQ(types, (std::set<std::string>{"application/json", "application/octet-stream", "text/html", "text/plain"}));
}

TEST_F(Reference, RequiredMembersRangesAndTextLimitsAreKept) {
  const std::regex range(R"(^(-?[0-9.e]+) to (-?[0-9.e]+)( \(exclusive\))?$)");
  const std::regex limit(R"(at most ([0-9]+) bytes)");
  for (const Entry& e : entries) {
    if (e.request.empty()) continue;
    const JSON request = JSON::Parse(e.request);
    ASSERT_EQ(Status(Send(e.path, e.request)), "200") << e.path;
    for (const Member& m : e.members) {
      const JSON* given = At(request, m.path);
      if (given == nullptr) continue;
      const std::string name = Joined(m.path);
      const std::string quoted = "\"" + m.path.back() + "\"";
      SCOPED_TRACE(e.path + " " + name);
      auto refused = [&](const JSON& body, const std::string& word) {
        const Answer a = Send(e.path, body.dumpMinify());
        EXPECT_EQ(Status(a), "400") << body.dumpMinify() << " -> " << a.body;
        const std::string reason = JSON::Parse(a.body)["Reason"].To<std::string>();
        EXPECT_NE(reason.find(quoted), std::string::npos) << reason;
        if (!word.empty()) EXPECT_NE(reason.find(word), std::string::npos) << reason;
      };

      // Left out.
      const JSON without = Changed(request, m.path, 0, nullptr);
      if (m.required == "no") EXPECT_EQ(Status(Send(e.path, without.dumpMinify())), "200") << "optional";
      else refused(without, "");

      // Its range's ends are taken (the high one unless it is excluded),
      // what lies just outside is not.
      std::smatch match;
      if (std::regex_match(m.values, match, range)) {
        const double low = std::stod(match[1]);
        const double high = std::stod(match[2]);
        auto number = [&](double n) { return m.type == "integer" ? JSON(static_cast<int64_t>(n)) : JSON(n); };
        std::vector<double> ends = {low};
        if (!match[3].matched) ends.push_back(high);
        for (double end : ends) {
          const JSON value = number(end);
          const JSON body = Changed(request, m.path, 0, &value);
          // Taken, or refused for another member's sake (channel 5 can't
          // listen where the example's channel already does).
          const Answer a = Send(e.path, body.dumpMinify());
          EXPECT_TRUE(Status(a) == "200" ||
                      JSON::Parse(a.body)["Reason"].To<std::string>().find(quoted) == std::string::npos)
              << body.dumpMinify() << " -> " << a.body;
        }
        for (double outside : {low - 1, high + 1}) {
          const JSON value = number(outside);
          refused(Changed(request, m.path, 0, &value), "");
        }
      }
      // One byte over its limit.
      if (std::regex_search(m.values, match, limit)) {
        const std::size_t n = std::stoul(match[1]);
        const JSON value(std::string(n + 1, 'a'));
        refused(Changed(request, m.path, 0, &value), match[1]);
      }
      ASSERT_EQ(Status(Send(e.path, e.request)), "200");
    }
  }
}

}  // namespace
