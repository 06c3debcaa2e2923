/*
 * Frames the board's text replies byte by byte: a fixed opening text is matched first, then bytes
 * are collected until an end mark. Both decoders expect the current byte to be in `raw` already,
 * so its size is that byte's 1-based position. A complete version reply is then scanned for the
 * label.
 */
#include "GNSS_ReplyMessage.h"

#include <cstring>

#include "Vandra_Logger.h"

namespace Vandra_Module {

int GNSS_VersionMessage::decode(unsigned char b) {
  static const char Head[] = "<VERSION";
  const size_t n = raw.size();
  if (n <= sizeof(Head) - 1) return b == static_cast<unsigned char>(Head[n - 1]) ? Decode_More : Decode_BadFrame;
  if (raw.compare(n - 3, 3, "OK!") == 0) {
    // The scan's result is dropped: a reply without a version field still completes and leaves
    // `version` unchanged.
    Decode_Version_Msg(raw.data(), static_cast<int>(n));
    return Decode_Complete;
  }
  return Decode_More;
}

int GNSS_VersionMessage::Decode_Version_Msg(const char* text, int length) {
  std::string field;
  std::string label;
  int j = 0;
  bool inside = false;
  int result = 0;
  for (int i = 0; i < length && text[i] != '\0'; ++i) {
    const char c = text[i];
    if (c == '"') {
      if (inside) {
        ++j;
        // Numbering restarts at 3 here, so the next quoted field becomes 4, the version, however
        // many came before.
        if (field.compare(0, 4, "WQPH") == 0) j = 3;
        if (j == 3) {
          VLOG_200("", "Q-Version serial:%s", field.c_str());
          label = "Q";
          for (size_t k = 5; k < 8 && k < field.size(); ++k) label += field[k];
          label += ':';
        } else if (j == 4) {
          label.append(field, 0, 11);
          version = label;
          VLOG_200("", "Q-Version==%s", label.c_str());
          result = 1;
        } else {
          VLOG_200("", "Decode_Version_Msg %s", field.c_str());
        }
      }
      field.clear();
      inside = !inside;
    } else if (inside && field.size() < FieldLimit) {
      field += c;
    }
  }
  return result;
}

int GNSS_CommandAcceptedMessage::decode(unsigned char b) {
  static const char Head_OK[] = "OK!\r\nCommand accepted!";
  static const char Head_Err[] = "Error! Invalid key word!\r\n";
  const size_t n = raw.size();
  if (n == 1) {
    if (b == 'O') accepted = true;
    else if (b == 'E') accepted = false;
    else return Decode_BadFrame;
  }
  const char* head = accepted ? Head_OK : Head_Err;
  const size_t headLength = accepted ? sizeof(Head_OK) - 1 : sizeof(Head_Err) - 1;
  if (n <= headLength) return b == static_cast<unsigned char>(head[n - 1]) ? Decode_More : Decode_BadFrame;
  // Line feeds inside the opening text do not end the frame; the first one after it does.
  return b == '\n' ? Decode_Complete : Decode_More;
}

}  // namespace Vandra_Module
