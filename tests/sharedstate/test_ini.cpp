/*
 * Pins down the behaviour of the ini reader and writer on real files in a temporary folder. Reads
 * go through the typed getters, which fall back to the caller's default, and writes go through the
 * put functions, which are checked by comparing the whole file byte for byte. A change is expected
 * to go through a new file that takes the old one's place, which is why several tests compare
 * inodes, modes and leftover names. A test usually builds on the bytes its earlier calls left, so
 * the order of calls within it matters.
 */
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FileTestSupport.h"
#include "TestSupport.h"
#include "ini.h"

using station_test::FileExists;
using station_test::FileInode;
using station_test::FileMode;
using station_test::ReadFileBytes;
using station_test::TempDir;
using station_test::WriteFileBytes;

namespace {

// Gives each test a fresh folder and one settings path in it. The short forms of Gets and Write
// work on that path, while the longer Gets takes another file.
class Ini : public ::testing::Test {
 protected:
  std::string Gets(const char* section, const char* key, const std::string& file) {
    char buf[1024];
    // DEF marks a key that was not found, which keeps it apart from a key with an empty value. The
    // 1024-byte buffer is larger than any line the reader takes in one piece, so nothing is cut
    // here.
    ini_gets(section, key, "DEF", buf, sizeof buf, file.c_str());
    return buf;
  }
  std::string Gets(const char* section, const char* key) { return Gets(section, key, path_); }
  bool Write(const std::string& bytes) { return WriteFileBytes(path_, bytes); }
  std::string Bytes() const { return ReadFileBytes(path_); }

  TempDir dir_{"ini-test"};
  // Built from dir_, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  std::string path_ = dir_.file("Settings.ini");
};

// Section and key names match without regard to case, and the first matching section is the only
// one searched. That is why the later [Station] with its key later gives the default. Blanks
// inside the brackets belong to the name, so [ Station ] is a section of its own.
TEST_F(Ini, ReaderFollowsSectionKeyQuoteAndCommentRules) {
  ASSERT_TRUE(Write(
      "top = above\n"
      "; a comment above every section\n"
      "[Station]\n"
      "name = abc ; note\n"
      "quoted = \"a;b\"\n"
      "escaped = \"say \\\"hi\\\"\"\n"
      "doubled = \"x\"\"y\"\n"
      "trail = \"abc \"   # kept space\n"
      "open = \"abc\n"
      "colon: 42\n"
      "t: a=b\n"
      "empty =\n"
      " \t spaced   =   v  w   \n"
      "hash=abc#def\n"
      "crlf=value\r\n"
      "utf8=K\xc3\xb6ln\n"
      ";comment=no\n"
      "# hashcomment=no\n"
      "novalue\n"
      "[ Station ]\n"
      "name=blank-name\n"
      "[station]\n"
      "name=duplicate\n"
      "[Other]\n"
      "k=other\n"
      "[Station]\n"
      "later=never\n"));

  struct Case {
    const char* section;
    const char* key;
    const char* want;
  };
  // An equals sign wins over a colon as separator, so the line t: a=b has the key t: a. A quote
  // that is never closed stays part of the value. A key with nothing after the equals sign yields
  // empty text, but a line without a separator is no key at all and yields the default.
  const Case cases[] = {
      {"Station", "name", "abc"},
      {"STATION", "NAME", "abc"},
      {"", "top", "above"},
      {nullptr, "top", "above"},
      {"Station", "top", "DEF"},
      {" Station ", "name", "blank-name"},
      {"Station", "later", "DEF"},
      {"Station", "quoted", "a;b"},
      {"Station", "escaped", "say \"hi\""},
      {"Station", "doubled", "x\"y"},
      {"Station", "trail", "abc "},
      {"Station", "open", "\"abc"},
      {"Station", "colon", "42"},
      {"Station", "t: a", "b"},
      {"Station", "empty", ""},
      {"Station", "spaced", "v  w"},
      {"Station", "hash", "abc"},
      {"Station", "crlf", "value"},
      {"Station", "utf8", "K\xc3\xb6ln"},
      {"Station", "comment", "DEF"},
      {"Station", ";comment", "DEF"},
      {"Station", "hashcomment", "DEF"},
      {"Station", "novalue", "DEF"},
      {"Other", "k", "other"},
      {"Missing", "k", "DEF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Gets(c.section, c.key), c.want) << "[" << (c.section ? c.section : "(null)") << "] " << c.key;
  }
}

// The size includes the terminator and the result is the length stored, so size 3 keeps ab and
// returns 2. A null buffer, a null key or a size of 0 returns 0. The default is copied under the
// same rule: default has 7 characters and just fits into 8 bytes.
TEST_F(Ini, GetsBoundsItsBufferAndFallsBackToTheDefault) {
  ASSERT_TRUE(Write("[S]\nk=abcdef\n"));
  char buf[8] = "xxxxxxx";
  EXPECT_EQ(ini_gets("S", "k", "d", buf, 3, path_.c_str()), 2);
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(ini_gets("S", "k", "d", buf, 1, path_.c_str()), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(ini_gets("S", "k", "d", nullptr, 8, path_.c_str()), 0);
  EXPECT_EQ(ini_gets("S", nullptr, "d", buf, 8, path_.c_str()), 0);
  EXPECT_EQ(ini_gets("S", "k", "d", buf, 0, path_.c_str()), 0);
  EXPECT_EQ(ini_gets("S", "absent", "default", buf, 8, path_.c_str()), 7);
  EXPECT_STREQ(buf, "default");
  EXPECT_EQ(ini_gets("S", "k", "dflt", buf, 8, dir_.file("none.ini").c_str()), 4);
  EXPECT_STREQ(buf, "dflt");
}

TEST_F(Ini, NumbersAndBooleansConvertAsDocumented) {
  ASSERT_TRUE(Write(
      "[N]\n"
      "hex=0x1A\nhexu=0X1a\noct=012\nmixed=12abc\nneg=-42\nbig=99999999999\nsmall=-99999999999\n"
      "empty=\nword=abc\nf=2.5\nd=0.1234567890123456\nll=-9223372036854775808\n"
      "y=yes\none=1\nt=True\nn=no\nzero=0\nfa=false\nx=maybe\n"));
  const char* p = path_.c_str();
  struct IntCase {
    const char* key;
    int32_t want;
  };
  // Only a 0x prefix changes the base, so 012 is twelve and not octal ten. Digits are read up to
  // the first other character, and values out of range stop at the int32 limits. An empty value
  // gives the default 7, whereas a word without digits gives 0.
  const IntCase ints[] = {{"hex", 26},       {"hexu", 26},         {"oct", 12},        {"mixed", 12},
                          {"neg", -42},      {"big", INT32_MAX},   {"small", INT32_MIN}, {"empty", 7},
                          {"word", 0},       {"missing", 7}};
  for (const auto& c : ints) EXPECT_EQ(ini_getl("N", c.key, 7, p), c.want) << c.key;

  EXPECT_FLOAT_EQ(ini_getf("N", "f", -1.0f, p), 2.5f);
  EXPECT_FLOAT_EQ(ini_getf("N", "empty", -1.0f, p), -1.0f);
  EXPECT_DOUBLE_EQ(ini_getd("N", "d", -1.0, p), 0.1234567890123456);
  EXPECT_DOUBLE_EQ(ini_getd("N", "missing", -1.5, p), -1.5);
  EXPECT_EQ(ini_getll("N", "ll", 0, p), INT64_MIN);
  EXPECT_EQ(ini_getll("N", "missing", 5, p), 5);

  struct BoolCase {
    const char* key;
    int want;
  };
  // The default of -1 is neither answer, so it shows that an unknown word, an empty value and a
  // missing key all fall back.
  const BoolCase bools[] = {{"y", 1},  {"one", 1}, {"t", 1},  {"n", 0},       {"zero", 0},
                            {"fa", 0}, {"x", -1},  {"empty", -1}, {"missing", -1}};
  for (const auto& c : bools) EXPECT_EQ(ini_getbool("N", c.key, -1, p), c.want) << c.key;
}

TEST_F(Ini, LineLongerThanTheBufferReadsAsTwoLines) {
  // 600 bytes: the first 511 are one key line, the last 89 another.
  const std::string first = "k1=" + std::string(508, 'x');
  // Each prefix has 3 bytes: 3 + 508 = 511 fills the first piece exactly, and 3 + 86 = 89 is the
  // rest. The second piece therefore starts with k2= and reads as a key of its own.
  const std::string second = "k2=" + std::string(86, 'y');
  ASSERT_EQ(first.size() + second.size(), 600u);
  const std::string original = "[L]\n" + first + second + "\n";
  ASSERT_TRUE(Write(original));
  EXPECT_EQ(Gets("L", "k1"), std::string(508, 'x'));
  EXPECT_EQ(Gets("L", "k2"), std::string(86, 'y'));

  // A writer copies the long line byte for byte.
  ASSERT_EQ(ini_puts("L", "k3", "z", path_.c_str()), 1);
  // The writer also takes the line in two pieces, and must not put a line feed between them.
  EXPECT_EQ(Bytes(), original + "k3=z\n");
}

// Indexes start at 0 and a successful call returns the length of the name. A negative index or one
// past the end returns 0. Keys above the first header belong to the section with the empty name,
// which ini_getsection does not count.
TEST_F(Ini, SectionsKeysAndBrowseEnumerateInFileOrder) {
  ASSERT_TRUE(Write("a=0\n[One]\nk1=1\n;c=2\nk2 = \"2;\" ; note\n[Two]\n[Three]\nx=1\n"));
  const char* p = path_.c_str();
  char buf[64];
  const char* sections[] = {"One", "Two", "Three"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ini_getsection(i, buf, sizeof buf, p), static_cast<int>(std::string(sections[i]).size()));
    EXPECT_STREQ(buf, sections[i]);
  }
  EXPECT_EQ(ini_getsection(3, buf, sizeof buf, p), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(ini_getsection(-1, buf, sizeof buf, p), 0);

  // The commented line ;c=2 is skipped, so k2 has index 1.
  ini_getkey("One", 1, buf, sizeof buf, p);
  EXPECT_STREQ(buf, "k2");
  EXPECT_EQ(ini_getkey("One", 2, buf, sizeof buf, p), 0);
  ini_getkey("", 0, buf, sizeof buf, p);
  EXPECT_STREQ(buf, "a");
  EXPECT_EQ(ini_getkey("Two", 0, buf, sizeof buf, p), 0);

  struct Walk {
    std::vector<std::string> seen;
    size_t stop_after = 100;
  };
  // A return of 0 ends the walk. With stop_after at 2 the first call sees one entry and goes on,
  // the second sees two and stops.
  auto collect = [](const char* s, const char* k, const char* v, void* user) -> int {
    auto* w = static_cast<Walk*>(user);
    w->seen.push_back(std::string(s) + "|" + k + "|" + v);
    return w->seen.size() < w->stop_after ? 1 : 0;
  };
  Walk all;
  EXPECT_EQ(ini_browse(collect, &all, p), 1);
  // Values arrive without quotes and notes. Two has no keys, so the walk never mentions it.
  EXPECT_EQ(all.seen, (std::vector<std::string>{"|a|0", "One|k1|1", "One|k2|2;", "Three|x|1"}));
  Walk two;
  two.stop_after = 2;
  // Stopping early still counts as success; 0 is returned for a missing file or a null callback.
  EXPECT_EQ(ini_browse(collect, &two, p), 1);
  EXPECT_EQ(two.seen.size(), 2u);
  EXPECT_EQ(ini_browse(collect, &all, dir_.file("none.ini").c_str()), 0);
  EXPECT_EQ(ini_browse(nullptr, &all, p), 0);
}

// A new section goes to the end of the file and a new key to the end of its section, wherever
// other sections stand by then. The lower-case station finds the existing header, which keeps its
// spelling. Keys of the empty section go above the first header, so top becomes the first line
// although it is written late.
TEST_F(Ini, WritesBuildAFileFromNothingInTheDocumentedForm) {
  const char* p = path_.c_str();
  EXPECT_EQ(ini_puts("Station", "name", "abc", p), 1);
  EXPECT_EQ(ini_puts("Net", "ip", "1.2.3.4", p), 1);
  EXPECT_EQ(ini_puts("Station", "id", "x y", p), 1);
  EXPECT_EQ(ini_puts("station", "note", "a;b", p), 1);
  EXPECT_EQ(ini_puts("Station", "trail", "abc ", p), 1);
  EXPECT_EQ(ini_puts("Station", "say", "say \"hi\" #1", p), 1);
  EXPECT_EQ(ini_putl("Net", "min", INT32_MIN, p), 1);
  EXPECT_EQ(ini_putf("Net", "f", 1.0f, p), 1);
  EXPECT_EQ(ini_putd("Net", "d", 0.1, p), 1);
  EXPECT_EQ(ini_putll("Net", "big", INT64_MIN, p), 1);
  EXPECT_EQ(ini_puts("", "top", "first", p), 1);
  // Replaces the line name=abc in its place, and the key takes the spelling of this call.
  EXPECT_EQ(ini_puts("Station", "NAME", "abcd", p), 1);
  // Values with a semicolon, a hash or a trailing blank are quoted, since they would otherwise be
  // cut when read; quotes inside are escaped. Floats get six decimals and doubles sixteen.
  EXPECT_EQ(Bytes(),
            "top=first\n"
            "[Station]\n"
            "NAME=abcd\n"
            "id=x y\n"
            "note=\"a;b\"\n"
            "trail=\"abc \"\n"
            "say=\"say \\\"hi\\\" #1\"\n"
            "[Net]\n"
            "ip=1.2.3.4\n"
            "min=-2147483648\n"
            "f=1.000000\n"
            "d=0.1000000000000000\n"
            "big=-9223372036854775808\n");
  EXPECT_EQ(Gets("station", "note"), "a;b");
  EXPECT_EQ(Gets("Station", "trail"), "abc ");
  EXPECT_EQ(Gets("Station", "say"), "say \"hi\" #1");
  EXPECT_EQ(ini_getl("Net", "min", 0, p), INT32_MIN);

  // An empty file takes the header as its first line.
  const std::string empty = dir_.file("Empty.ini");
  ASSERT_TRUE(WriteFileBytes(empty, ""));
  EXPECT_EQ(ini_puts("S", "k", "v", empty.c_str()), 1);
  EXPECT_EQ(ReadFileBytes(empty), "[S]\nk=v\n");
}

// The first matching key line is rewritten as key=value with a plain line feed, losing its note,
// its spacing and its CRLF. Every other byte stays, including the duplicate Key1, the CRLF lines
// and the comments.
TEST_F(Ini, ChangeRewritesOnlyTheOneKeyLine) {
  const std::string head = "; settings\r\n[A]\r\n";
  const std::string a_rest = "Key1=dup\r\n\r\n; trailing comment of A\n";
  const std::string b = "[B]\nx:1\n  # x=3 (comment)\n";
  const std::string c = "[C]\nlast=1";
  ASSERT_TRUE(Write(head + "key1 = old ; note\r\n" + a_rest + b + c));
  const char* p = path_.c_str();

  ASSERT_EQ(ini_puts("A", "KEY1", "new", p), 1);
  EXPECT_EQ(Bytes(), head + "KEY1=new\n" + a_rest + b + c);
  ASSERT_EQ(ini_puts("A", "added", "v", p), 1);  // after A's trailing lines
  EXPECT_EQ(Bytes(), head + "KEY1=new\n" + a_rest + "added=v\n" + b + c);
  // The last line has no line feed, so one must be added first, or the new key would run into
  // last=1.
  ASSERT_EQ(ini_puts("C", "more", "2", p), 1);  // file without a final LF
  ASSERT_EQ(ini_puts("D", "k", "v", p), 1);     // section appended
  ASSERT_EQ(ini_puts("b", "X", "2", p), 1);     // ':' separator, case ignored
  EXPECT_EQ(Bytes(), head + "KEY1=new\n" + a_rest + "added=v\n" + "[B]\nX=2\n  # x=3 (comment)\n" +
                         "[C]\nlast=1\nmore=2\n[D]\nk=v\n");

  const std::string nameless = dir_.file("Nameless.ini");
  ASSERT_TRUE(WriteFileBytes(nameless, "k=v"));
  ASSERT_EQ(ini_puts("S", "a", "b", nameless.c_str()), 1);
  EXPECT_EQ(ReadFileBytes(nameless), "k=v\n[S]\na=b\n");
}

// The comparison uses the value as a reader sees it, without quotes and note, so the stored
// \"a;b\" equals a;b and the line keeps its note. Skipping the write also spares the disk when a
// whole record is saved unchanged.
TEST_F(Ini, SameValueLeavesTheFileUntouched) {
  ASSERT_TRUE(Write("[S]\nk = \"a;b\" ; stays\nn=5\n"));
  const std::string before = Bytes();
  // A rewrite puts a new file in place, so an equal inode proves that nothing was written, which
  // equal bytes alone could not.
  const ino_t inode = FileInode(path_);
  const std::string temp = path_.substr(0, path_.size() - 1) + "~";
  EXPECT_EQ(ini_puts("s", "K", "a;b", path_.c_str()), 1);
  EXPECT_EQ(ini_putl("S", "n", 5, path_.c_str()), 1);
  EXPECT_EQ(FileInode(path_), inode);
  EXPECT_EQ(Bytes(), before);
  EXPECT_FALSE(FileExists(temp));

  EXPECT_EQ(ini_putl("S", "n", 6, path_.c_str()), 1);
  EXPECT_NE(FileInode(path_), inode);
  EXPECT_FALSE(FileExists(temp));
}

// A written line has at most 509 characters before its line feed. The key is cut first, to 508 so
// that the equals sign still fits, and the value gets what is left: a key of 400 leaves 509 - 401
// = 108.
TEST_F(Ini, WrittenLinesStayWithinTheLineLimits) {
  struct Case {
    std::string key;
    std::string value;
    std::string line;  // as written, without the LF
    std::string back;  // as read back with the same key
  };
  const std::string k400(400, 'k'), k503(503, 'k'), k507(507, 'k');
  // With a key of 503, five characters remain: two quotes, the a and the escaped quote of two
  // characters, so the rest is dropped before b. With a key of 507 only one remains, and the value
  // is cut to a without quotes.
  const Case cases[] = {
      {std::string(600, 'k'), "v", std::string(508, 'k') + "=", ""},
      {k400, std::string(200, 'v'), k400 + "=" + std::string(108, 'v'), std::string(108, 'v')},
      {k503, "a\"b;c", k503 + "=\"a\\\"\"", "a\""},  // cut before the next escape
      {k507, "a;b", k507 + "=a", "a"},                // too little room to quote
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string file = dir_.file("limits" + std::to_string(n++) + ".ini");
    ASSERT_EQ(ini_puts("S", c.key.c_str(), c.value.c_str(), file.c_str()), 1);
    EXPECT_EQ(ReadFileBytes(file), "[S]\n" + c.line + "\n") << "key of " << c.key.size();
    EXPECT_LE(c.line.size(), 509u);
    // The 600-character key was shortened in the file, so its read-back column does not apply.
    if (c.key.size() <= 508) {
      EXPECT_EQ(Gets("S", c.key.c_str(), file), c.back) << "key of " << c.key.size();
    }
  }
  const std::string header = dir_.file("header.ini");
  ASSERT_EQ(ini_puts(std::string(600, 's').c_str(), "k", "v", header.c_str()), 1);
  // Both brackets count toward the limit: 507 + 2 = 509.
  EXPECT_EQ(ReadFileBytes(header), "[" + std::string(507, 's') + "]\nk=v\n");
}

TEST_F(Ini, AwkwardValuesReadBackAsWritten) {
  struct Case {
    const char* value;
    const char* back;
  };
  // Backslashes and quotes must survive the escaping in both directions. A leading blank is the
  // one loss in this table, while a value made only of blanks is kept whole.
  const Case cases[] = {
      {"a\"b\\", "a\"b\\"},    {"\\\"", "\\\""},     {"x\\\\\"", "x\\\\\""}, {"\"quoted\"", "\"quoted\""},
      {";", ";"},              {"#x", "#x"},         {"   ", "   "},         {"", ""},
      {"a=b:c", "a=b:c"},      {" lead", "lead"},    {"end\\", "end\\"},     {"\xe6\xb5\x8b\xe8\xaf\x95", "\xe6\xb5\x8b\xe8\xaf\x95"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(ini_puts("S", "k", c.value, path_.c_str()), 1) << c.value;
    // The stored bytes go into the message because a mismatch may come from the writer or from the
    // reader.
    EXPECT_EQ(Gets("S", "k"), c.back) << "value [" << c.value << "] stored as " << Bytes();
  }
}

TEST_F(Ini, ControlBytesCannotAddLinesToTheFile) {
  ASSERT_TRUE(Write("[S]\nk=v\n"));
  const std::string before = Bytes();
  const char* p = path_.c_str();
  // Written as it stands, the first value would close its line and open a section [Evil] with a
  // key of its own. Each value is tried on an existing and on a new key, and the call must return
  // 0 and leave the file alone.
  const char* values[] = {"x\n[Evil]\nk=1", "a\rb", "a\tb", "esc\x1b[0m", "del\x7f"};
  for (const char* v : values) {
    EXPECT_EQ(ini_puts("S", "k", v, p), 0) << v;
    EXPECT_EQ(ini_puts("S", "new", v, p), 0) << v;
  }
  EXPECT_EQ(ini_puts("S\n[T]", "k", "v", p), 0);
  EXPECT_EQ(ini_puts("S", "k\nj", "v", p), 0);
  EXPECT_EQ(Bytes(), before);
  EXPECT_EQ(ini_puts("S", "k", "x", dir_.file("new\n.ini").c_str()), 1);  // the path is not a value
}

// A null value deletes the key, and a null key deletes the section with its header. A comment
// belongs to the section above it, so the line about B stays when B goes. Deleting something that
// is not there succeeds, and does not create a missing file.
TEST_F(Ini, DeletingAKeyOrASectionDropsOnlyItsLines) {
  ASSERT_TRUE(Write("top=1\n[A]\nk=1\nj=2\n; about B\n[B]\nk=3\n[C]\nz=4\n"));
  const char* p = path_.c_str();
  EXPECT_EQ(ini_puts("A", "k", nullptr, p), 1);
  EXPECT_EQ(Bytes(), "top=1\n[A]\nj=2\n; about B\n[B]\nk=3\n[C]\nz=4\n");
  EXPECT_EQ(ini_puts("b", nullptr, nullptr, p), 1);
  EXPECT_EQ(Bytes(), "top=1\n[A]\nj=2\n; about B\n[C]\nz=4\n");
  EXPECT_EQ(ini_puts("", nullptr, nullptr, p), 1);
  EXPECT_EQ(Bytes(), "[A]\nj=2\n; about B\n[C]\nz=4\n");
  EXPECT_EQ(ini_puts("A", "missing", nullptr, p), 1);
  EXPECT_EQ(Bytes(), "[A]\nj=2\n; about B\n[C]\nz=4\n");
  EXPECT_EQ(ini_puts("S", "k", nullptr, dir_.file("none.ini").c_str()), 1);
  EXPECT_FALSE(FileExists(dir_.file("none.ini")));
}

TEST_F(Ini, FilesAreOwnerOnly) {
  const char* p = path_.c_str();
  ASSERT_EQ(ini_puts("S", "pwd", "secret", p), 1);
  EXPECT_EQ(FileMode(path_), 0600);

  ASSERT_TRUE(Write("[S]\npwd=old\n"));
  // Widens the mode first, to show that the rewritten file gets 0600 and does not inherit 0644.
  ASSERT_EQ(chmod(p, 0644), 0);
  ASSERT_EQ(ini_puts("S", "pwd", "new", p), 1);
  EXPECT_EQ(FileMode(path_), 0600);
  EXPECT_EQ(Bytes(), "[S]\npwd=new\n");
}

// Whatever waits beside the file under the temporary's old name, a file
// left by a crash or a link planted toward another file, is neither written
// nor followed: the change goes through a new file of its own.
TEST_F(Ini, PlantedTemporaryNamesAreNeverWritten) {
  const char* p = path_.c_str();
  const std::string temp = path_.substr(0, path_.size() - 1) + "~";
  const std::string victim = dir_.file("victim");
  ASSERT_TRUE(WriteFileBytes(victim, "keep me"));
  for (bool link : {false, true}) {
    SCOPED_TRACE(link ? "link" : "stale file");
    // Clears the name left by the previous round, since symlink fails when the name exists.
    unlink(temp.c_str());
    if (link)
      ASSERT_EQ(symlink(victim.c_str(), temp.c_str()), 0);
    else
      ASSERT_TRUE(WriteFileBytes(temp, "stale"));
    // The two rounds use different values because an equal value would skip the write and test
    // nothing.
    ASSERT_EQ(ini_puts("S", "pwd", link ? "two" : "one", p), 1);
    EXPECT_EQ(Bytes(), std::string("[S]\npwd=") + (link ? "two" : "one") + "\n");
    EXPECT_EQ(FileMode(path_), 0600);
    EXPECT_EQ(ReadFileBytes(victim), "keep me");
    if (!link) EXPECT_EQ(ReadFileBytes(temp), "stale");
  }
  // Nothing else is left in the folder.
  int entries = 0;
  if (DIR* d = opendir(dir_.path().c_str())) {
    while (const dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++entries;
    closedir(d);
  }
  EXPECT_EQ(entries, 3);  // the file, the planted link, the victim
}

// A missing file may be built from nothing, but a read error must not be taken for an empty file,
// or the write would discard the settings it could not see. The call returns 0 and leaves no
// temporary behind.
TEST_F(Ini, AFileThatCannotBeReadIsNeverReplaced) {
  // A folder in the file's place opens but cannot be read.
  ASSERT_EQ(mkdir(path_.c_str(), 0700), 0);
  EXPECT_EQ(ini_puts("S", "k", "v", path_.c_str()), 0);
  EXPECT_FALSE(FileExists(path_.substr(0, path_.size() - 1) + "~"));
  // A path below a plain file cannot be created.
  const std::string plain = dir_.file("plain");
  ASSERT_TRUE(WriteFileBytes(plain, "x"));
  EXPECT_EQ(ini_puts("S", "k", "v", (plain + "/Settings.ini").c_str()), 0);
  EXPECT_EQ(ReadFileBytes(plain), "x");
}

}  // namespace
