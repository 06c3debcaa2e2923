/*
 * Checks the framing and decoding of two text replies: the VERSION answer, which yields a short
 * version label, and the answer to a command, accepted or refused. FrameAll gives the completed
 * messages found in a text, while DecodeResults gives the framer's result codes, where 2 asks for
 * more bytes and -301 refuses the text. Most label tests build a reply with VersionReply and read
 * it back through VersionOf.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GNSSFrames.h"
#include "GNSS_ReplyMessage.h"

using namespace Vandra_Module;
using station_test::DecodeResults;
using station_test::FrameAll;

namespace {

// A VERSION reply as the board sends it: quoted fields, ending in "OK!".
std::string VersionReply(const std::vector<std::string>& fields) {
  std::string r = "<VERSION COM1 0 72.0 FINESTEERING 2100 345600.000 00000000 0000 1\r\n<     2\r\n";
  for (const auto& f : fields) r += "<     \"" + f + "\"\r\n";
  return r + "OK!";
}

std::string VersionOf(const std::string& reply) {
  const auto frames = FrameAll<GNSS_VersionMessage>(reply);
  EXPECT_EQ(frames.size(), 1u);
  if (frames.empty()) return "<none>";
  EXPECT_EQ(frames[0].raw, reply);
  EXPECT_EQ(frames[0].messageType.abType, GNSS_Message_Type::ABUnknown);
  return frames[0].version;
}

}  // namespace

// The label is "Q", characters 6 to 8 of the serial, a colon and at most 11 characters of the next
// field: WQPH90817263 gives 081, and 3.2.13.2020-05-06 becomes 3.2.13.2020. Without a WQPH field
// the third one serves as the serial, so ABCDEFGHIJ gives FGH.
TEST(VersionReply, LabelFromTheSerialAndTheFieldAfterIt) {
  struct Case { const char* what; std::vector<std::string> fields; const char* label; };
  const Case cases[] = {
      {"serial third", {"GNSSCARD", "HW1", "WQPH90817263", "3.2.13.2020-05-06", "tail"}, "Q081:3.2.13.2020"},
      {"serial second", {"GNSSCARD", "WQPH90817263", "3.2.13.2020-05-06"}, "Q081:3.2.13.2020"},
      {"no serial marker", {"A", "B", "ABCDEFGHIJ", "V1"}, "QFGH:V1"},
      {"short serial", {"A", "B", "ABC", "V1"}, "Q:V1"},
      {"no version field", {"A", "B", "WQPH90817263"}, ""},
      {"nothing quoted", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(VersionOf(VersionReply(c.fields)), c.label) << c.what;
}

TEST(VersionReply, LongFieldsAreCut) {
  const std::string huge(5000, 'Z');
  EXPECT_EQ(VersionOf(VersionReply({"A", "B", "WQPH" + huge, "9.9.99.2099-12-31" + huge})), "QZZZ:9.9.99.2099");
  GNSS_VersionMessage m;
  // Calls the decoder without framing. The serial WQPH123 has only two characters from the sixth
  // on, hence "Q23".
  const std::string text = "\"" + huge + "\"\"x\"\"WQPH123\"\"" + huge + "\"";
  EXPECT_EQ(m.Decode_Version_Msg(text.c_str(), static_cast<int>(text.size())), 1);
  EXPECT_EQ(m.version, "Q23:ZZZZZZZZZZZ");
  // A length shorter than the text stops the scan there.
  GNSS_VersionMessage cut;
  // Ten characters hold the opening quote and nine letters, so no field is closed and the label
  // stays empty.
  EXPECT_EQ(cut.Decode_Version_Msg(text.c_str(), 10), 0);
  EXPECT_EQ(cut.version, "");
}

TEST(VersionReply, FramingSteps) {
  const std::vector<int> wrong = DecodeResults<GNSS_VersionMessage>("<VERSIOX");
  // One result per byte: seven match "<VERSIO" and the eighth is refused.
  EXPECT_EQ(wrong, (std::vector<int>{2, 2, 2, 2, 2, 2, 2, -301}));
  EXPECT_EQ(DecodeResults<GNSS_VersionMessage>("#").back(), -301);
  // The reply is found after noise and a false start.
  const std::string reply = VersionReply({"A", "B", "WQPH12345678", "1.0"});
  // Both "<VER<" and the "<" before the reply break off at a new "<", which must itself be tried
  // as a start.
  const auto frames = FrameAll<GNSS_VersionMessage>("<OK\r\n<VER<" + reply);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].raw, reply);
  EXPECT_EQ(frames[0].version, "Q234:1.0");
}

TEST(CommandReply, AcceptedAndRefused) {
  const std::string ok = "OK!\r\nCommand accepted!\r\n";
  const std::string err = "Error! Invalid key word!\r\n";
  auto ok_frames = FrameAll<GNSS_CommandAcceptedMessage>(ok);
  ASSERT_EQ(ok_frames.size(), 1u);
  EXPECT_TRUE(ok_frames[0].accepted);
  EXPECT_EQ(ok_frames[0].raw, ok);

  // The refusal ends at the line feed after its own.
  EXPECT_TRUE(FrameAll<GNSS_CommandAcceptedMessage>(err).empty());
  // The error line alone completes nothing; the frame needs the port line too, and raw holds both.
  const auto err_frames = FrameAll<GNSS_CommandAcceptedMessage>(err + "[COM1]\r\n");
  ASSERT_EQ(err_frames.size(), 1u);
  EXPECT_FALSE(err_frames[0].accepted);
  EXPECT_EQ(err_frames[0].raw, err + "[COM1]\r\n");

  EXPECT_EQ(DecodeResults<GNSS_CommandAcceptedMessage>("X"), std::vector<int>{-301});
  EXPECT_EQ(DecodeResults<GNSS_CommandAcceptedMessage>("OK!\r\nCommand refused").back(), -301);
  // Text that merely starts like a reply does not hide the real one.
  const auto mixed = FrameAll<GNSS_CommandAcceptedMessage>("Epoch OK!\r\n" + ok);
  ASSERT_EQ(mixed.size(), 1u);
  EXPECT_EQ(mixed[0].raw, ok);
}
