// The host files the control loop and the factory restore rewrite: the web
// application's start script, the FTP server's configuration and the older
// settings file. Each is read and written whole in the program (no shell,
// no sed), behind the system root, and replaced atomically with its mode.

#include <cctype>
#include <string>

#include "Vandra_AsyncStream_File.h"
#include "Vandra_Logger.h"
#include "Vandra_Sysroot.h"
#include "corsprocess.h"

namespace {

using Vandra::AsyncStream::File;

const char* const kWebScript = "/etc/init.d/web";
const char* const kFtpConfig = "/etc/vsftpd.conf";
const char* const kLegacySettings = "/brimlab/test/DefaultFile.txt";
// Counted from 1.
constexpr int kWorkModeLine = 14;

// The stop key goes unquoted into a shell script, where a space or a shell character would change
// the command. An empty key is refused as well.
bool LettersAndDigits(const std::string& text) {
  if (text.empty()) return false;
  for (const unsigned char c : text)
    if (!std::isalnum(c)) return false;
  return true;
}

bool ValidPort(int port) { return port >= 1 && port <= PortHighest; }

bool Replace(const char* board_path, const std::string& content) {
  if (File::WriteTo(Vandra::SysPath(board_path), content)) return true;
  VLOG_ERROR("%s could not be rewritten; it keeps its old content", board_path);
  return false;
}

// After a false result the caller must stop, or it would write back content that was never read.
bool Read(const char* board_path, std::string& content) {
  if (File::ReadFrom(Vandra::SysPath(board_path), content)) return true;
  VLOG_ERROR("%s could not be read; left unchanged", board_path);
  return false;
}

// The first "listen_port=<number>" of the line [begin, end) whose number is
// not followed by another digit ("listen_port=21" must not match
// "listen_port=2121"); npos when there is none.
std::size_t FindPortSetting(const std::string& text, const std::string& setting, std::size_t begin, std::size_t end) {
  // The search itself can run past the line, so the loop's condition rejects a match that doesn't
  // end within it.
  for (std::size_t at = text.find(setting, begin); at != std::string::npos && at + setting.size() <= end;
       at = text.find(setting, at + 1)) {
    const std::size_t after = at + setting.size();
    // For "listen_port=21" in "listen_port=2121", the character after the match is the digit 2, so
    // the search goes on one place further.
    if (after == end || !std::isdigit(static_cast<unsigned char>(text[after]))) return at;
  }
  return std::string::npos;
}

}  // namespace

std::string& WebStopKey() {
  // Created on first use, so other files' static initialisers can call this too. The caller gets
  // the string itself, and changes to it aren't locked.
  static std::string key = "60718";
  return key;
}

int SetHttpPort(int port) {
  if (!ValidPort(port)) {
    VLOG_WARNING("%s not rewritten: port %d is outside 1 to %d", kWebScript, port, PortHighest);
    return -1;
  }
  if (!LettersAndDigits(WebStopKey())) {
    VLOG_WARNING("%s not rewritten: the web stop key must be letters and digits", kWebScript);
    return -1;
  }
  // The cd is needed because start.jar is named without a path, and the closing "&" lets the
  // script return while the web application runs on.
  const std::string script = "#!/bin/sh\n"
                             "cd /brimlab/work/jetty/\n"
                             "/brimlab/work/ejre/bin/java -jar start.jar jetty.port=" +
                             std::to_string(port) + " STOP.PORT=111 STOP.KEY=" + WebStopKey() + "&\n";
  return Replace(kWebScript, script) ? 0 : -1;
}

int SetFtpPort(int oldPort, int newPort) {
  if (!ValidPort(newPort)) {
    VLOG_WARNING("%s not rewritten: port %d is outside 1 to %d", kFtpConfig, newPort, PortHighest);
    return -1;
  }
  std::string text;
  if (!Read(kFtpConfig, text)) return -1;
  const std::string from = "listen_port=" + std::to_string(oldPort);
  const std::string to = "listen_port=" + std::to_string(newPort);
  bool found = false;
  // Goes line by line, with the end of the text closing a last line that has no newline.
  for (std::size_t begin = 0; begin < text.size();) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::size_t at = FindPortSetting(text, from, begin, end);
    if (at != std::string::npos) {
      text.replace(at, from.size(), to);
      // Keeps the end on the line's newline after the length changed: from 2121 to 21 it moves
      // back by 2. The unsigned difference wraps around, but the sum comes out right.
      end += to.size() - from.size();
      found = true;
    }
    begin = end + 1;
  }
  // Without a match nothing is written, so the file stays untouched.
  if (!found) {
    VLOG_WARNING("%s holds no %s line; the FTP port stays as it is", kFtpConfig, from.c_str());
    return -1;
  }
  return Replace(kFtpConfig, text) ? 0 : -1;
}

int SetCorsWorkMode(unsigned char mode) {
  std::string text;
  if (!Read(kLegacySettings, text)) return -1;
  std::size_t begin = 0;
  for (int line = 1; line < kWorkModeLine && begin != std::string::npos; ++line) {
    begin = text.find('\n', begin);
    if (begin != std::string::npos) ++begin;
  }
  if (begin == std::string::npos || begin >= text.size()) {
    VLOG_WARNING("%s has fewer than %d lines; work mode not written", kLegacySettings, kWorkModeLine);
    return -1;
  }
  std::size_t end = text.find('\n', begin);
  if (end == std::string::npos) end = text.size();
  // The mode is converted as a number, not as a character: 2 gives "WorkMode:2".
  const std::string line = "WorkMode:" + std::to_string(mode) + "\r";
  // The replaced range includes the old carriage return but not the newline, so the line ending
  // isn't doubled.
  text.replace(begin, end - begin, line);
  if (begin + line.size() == text.size()) text += '\n';
  return Replace(kLegacySettings, text) ? 0 : -1;
}
