#pragma once
// The board's plain-text replies on its data port. GNSS_VersionMessage frames
// the VERSION reply ("<VERSION" ... "OK!") and derives the board's version
// label from its quoted fields; GNSS_CommandAcceptedMessage frames the reply
// to any other command and says whether it was accepted. Neither sets a
// message type or time. Event-loop thread.

#include <string>

#include "GNSS_Message.h"

namespace Vandra_Module {

class GNSS_VersionMessage : public GNSS_Message {
 public:
  // Quoted fields and the label are kept to this many bytes; longer fields
  // are cut.
  static constexpr size_t FieldLimit = 63;

  GNSS_VersionMessage() = default;
  GNSS_VersionMessage(const GNSS_VersionMessage&) = default;
  GNSS_VersionMessage& operator=(const GNSS_VersionMessage&) = default;
  ~GNSS_VersionMessage() override = default;

  // Decode_More, Decode_Complete (the frame ends in "OK!") or Decode_BadFrame
  // (not "<VERSION").
  int decode(unsigned char b) override;

  // Scans a whole reply and sets `version` to "Q" + characters 5-7 of the
  // serial-number field + ":" + the first 11 characters of the field after
  // it. The serial number is the third quoted field, or any field starting
  // "WQPH". Returns 1 when the version field was found, else 0.
  int Decode_Version_Msg(const char* text, int length);

  std::string version;
};

class GNSS_CommandAcceptedMessage : public GNSS_Message {
 public:
  GNSS_CommandAcceptedMessage() = default;
  GNSS_CommandAcceptedMessage(const GNSS_CommandAcceptedMessage&) = default;
  GNSS_CommandAcceptedMessage& operator=(const GNSS_CommandAcceptedMessage&) = default;
  ~GNSS_CommandAcceptedMessage() override = default;

  // Decode_More, Decode_Complete (the line feed after the reply text) or
  // Decode_BadFrame.
  int decode(unsigned char b) override;

  bool accepted = false;
};

}  // namespace Vandra_Module
