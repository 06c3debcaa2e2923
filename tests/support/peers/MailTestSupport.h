#pragma once
// Peers of the e-mail tests, inside tests/sandbox/run-in-sandbox:
//
// - SmtpTestSink: tests/support/peers/smtp_test_sink.py (Debian's
//   python3-aiosmtpd) on a free port of 127.0.0.1, taking mail only after
//   AUTH with one account; Mails() are the messages it accepted.
// - SendmailStandIn: writes <root>/bin/sendmail (first on PATH in the
//   sandbox) over the sandbox's stand-in: tests/support/peers/sendmail_standin.py,
//   which records its arguments, its standard input and what it read on
//   descriptor 4, then relays with SMTP AUTH to the server named by "-S"
//   (or, held, waits until it is killed); Calls() are the records.
//
//   station_test::SmtpTestSink sink("station", "secret");  // password kept in a file
//   station_test::SendmailStandIn sendmail(root);
//   ... MailServerAddress "127.0.0.1:<sink.port()>" ...
//   sendmail.Calls()[0].argv, sink.Mails()[0].rcpt_tos

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FileTestSupport.h"
#include "LoopbackTools.h"
#include "ScriptPeer.h"
#include "TestSupport.h"

namespace station_test {

class SmtpTestSink {
 public:
  struct Mail {
    std::string login;
    std::string mechanism;
    std::string mail_from;
    std::vector<std::string> rcpt_tos;
    std::string content;
  };

  SmtpTestSink(const std::string& user, const std::string& password) : dir_("smtp-test-sink") {
    WriteFileBytes(dir_.file("password"), password);
    const std::vector<std::string> args = {"/usr/bin/python3", SourcePath("tests/support/peers/smtp_test_sink.py"),
                                           "--store",          dir_.path(),
                                           "--user",           user,
                                           "--password-file",  dir_.file("password")};
    peer_ = std::make_unique<ScriptPeer>(args, dir_.file("sink.err"));
  }

  bool ok() const { return port() > 0; }
  int port() const { return peer_->port(); }
  std::string Diagnostics() const { return "SMTP sink did not start: " + ReadFileBytes(dir_.file("sink.err")); }

  // The messages accepted so far, in order.
  std::vector<Mail> Mails() const {
    std::vector<Mail> mails;
    for (int n = 1;; ++n) {
      const std::string folder = dir_.file("mail-" + std::to_string(n));
      if (!FileExists(folder)) return mails;
      mails.push_back({ReadFileBytes(folder + "/login"), ReadFileBytes(folder + "/mechanism"),
                       ReadFileBytes(folder + "/mail_from"), SplitLines(ReadFileBytes(folder + "/rcpt_tos"), "\n"),
                       ReadFileBytes(folder + "/content")});
    }
  }

 private:
  TempDir dir_;
  std::unique_ptr<ScriptPeer> peer_;
};

class SendmailStandIn {
 public:
  struct Call {
    std::vector<std::string> argv;  // without the program's name
    std::string stdin_bytes;
    bool fd4_open = false;
    std::string fd4;
    int pid = 0;
    int status = -1;  // -1 while it runs (or when it was killed)
  };

  // hold: every call records itself, then waits until it is killed.
  explicit SendmailStandIn(const std::string& root, bool hold = false) : store_(root + "/var/sendmail") {
    ::mkdir(store_.c_str(), 0755);
    const std::string program = root + "/bin/sendmail";
    WriteFileBytes(program, "#!/bin/sh\nexec /usr/bin/python3 '" + SourcePath("tests/support/peers/sendmail_standin.py") +
                                "' --record '" + store_ + "'" + (hold ? " --hold" : "") + " -- \"$@\"\n");
    ::chmod(program.c_str(), 0755);
  }

  // The calls recorded so far, in order.
  std::vector<Call> Calls() const {
    std::vector<Call> calls;
    for (int n = 1;; ++n) {
      const std::string folder = store_ + "/call-" + std::to_string(n);
      if (!FileExists(folder)) return calls;
      Call c;
      // Each argument ends with a zero byte, an empty one included.
      const std::string argv = ReadFileBytes(folder + "/argv");
      for (std::size_t from = 0, end; (end = argv.find('\0', from)) != std::string::npos; from = end + 1)
        c.argv.push_back(argv.substr(from, end - from));
      c.stdin_bytes = ReadFileBytes(folder + "/stdin");
      c.fd4_open = FileExists(folder + "/fd4");
      c.fd4 = ReadFileBytes(folder + "/fd4");
      c.pid = std::atoi(ReadFileBytes(folder + "/pid").c_str());
      if (FileExists(folder + "/status")) c.status = std::atoi(ReadFileBytes(folder + "/status").c_str());
      calls.push_back(c);
    }
  }

 private:
  std::string store_;
};

}  // namespace station_test
