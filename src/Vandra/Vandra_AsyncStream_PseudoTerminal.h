#pragma once
// Runs one shell command ("sh -c") in a child whose standard input, output
// and error are a pseudo-terminal, reads what it prints through the event
// loop (line ends "\r\n") and reports its end. The network module runs its
// DHCP client this way and parses the lease from the output at exit.
//
// Contract:
// - The owner owns the terminal; one terminal runs one command and is not
//   reopened. Loop thread only (input events and the exit handling run
//   there); the child is a separate process sharing only the terminal.
// - The command is the owner's format with its one argument substituted,
//   quoted for the shell as one word, so the argument can never become
//   shell syntax.
// - When the child has ended, everything it printed is read first (and
//   handed to RecvEvent), then the terminal is closed, then Exited_Callback
//   (normal exit) or Timeout_Callback (killed or stopped, the time-out's
//   kill included) runs. That callback is the last use of the object: the
//   owner may delete the terminal inside it.
// - Destroying the terminal does not kill a running child, but its end is
//   then no longer reported to the destroyed object.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Vandra_AsyncStream_IO.h"
#include "Vandra_Module.h"

namespace Vandra {
namespace AsyncStream {

class PseudoTerminal : private IO {
 public:
  PseudoTerminal(const std::string& format, const std::string& argument);
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  std::string command;
  int master_fd = -1;
  int slave_fd = -1;
  int pid = -1;
  std::string slave_name;
  ConditionSignal completion;  // signalled when the child has ended
  std::function<void()> Exited_Callback = [] {};
  std::function<void()> Timeout_Callback = [] {};
  double timeout = 0;  // seconds; 0: no limit
  std::string recv_buffer;
  // Default: logs "RecvEvent %d Bytes\r\n" at level 200 and empties the buffer.
  std::function<void(std::string&)> RecvEvent_Callback;

  // Creates the terminal, registers its master side and starts the child.
  void open() override;
  void close() override;
  bool isOpened() override;
  // One read of the command's output; end of data or an error closes the
  // terminal.
  std::string read() override;
  // Hands data to the command's input; the write's result.
  int write(std::string data) override;
  void EPOLLIN_Event() override;
  void EPOLLOUT_Event() override;
  virtual void RecvEvent(std::string& buffer);

  // Opens master and slave; false after printing the failing step.
  bool Creat();
  void Fork();
  void closefd();

 private:
  // Reads what the command printed and is still unread.
  void Drain();
  // The child has ended: drain, close, signal, then the owner's callback.
  void Finish(bool killed);
  ssize_t ReadChunk();

  std::vector<char> scratch;
  // Shared with the child-process callbacks; cleared when this object goes,
  // so that a child outliving its terminal reports to nobody.
  std::shared_ptr<PseudoTerminal*> self;
};

}  // namespace AsyncStream
}  // namespace Vandra
