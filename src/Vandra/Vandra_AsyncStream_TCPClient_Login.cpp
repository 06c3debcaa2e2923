// TCPClient_Login: a TCP client that logs in on each connection.
#include "Vandra_AsyncStream_Network.h"
#include "Vandra_Logger.h"
#include "Vandra_Units.h"

namespace Vandra {
namespace AsyncStream {

namespace {

using namespace Vandra::Units_of_Information_Literals;

// An answer still incomplete at this size is judged as it stands: a peer
// must not fill the receive buffer during the login.
constexpr std::size_t kLoginAnswerMax = 64_KiB;

}  // namespace

TCPClient_Login::Login_Timeout_Timer::Login_Timeout_Timer(TCPClient_Login* owner)
    : IO(owner->name + "_Login_Timeout_Timer"), Timer(0, owner->name + "_Login_Timeout_Timer"), client(owner) {}

void TCPClient_Login::Login_Timeout_Timer::ExpireEvent(int) {
  if (client->logined || !client->connected) return;
  VLOG_200(name, "Login Timeout!");
  client->Failed("no login answer within " + std::to_string(client->login_timeout) + " s");
}

TCPClient_Login::TCPClient_Login() : login_timeout_timer(this) {
  SendLoginMessage_Callback = [] {
    VLOG_200("", "SendLoginMessage\r\n");
    return true;
  };
  DataRecvEvent_Callback = [](std::string&) { VLOG_200("", "DataRecvEvent\r\n"); };
}

void TCPClient_Login::SetName(std::string new_name) {
  login_timeout_timer.SetName(new_name + "_Login_Timeout_Timer");
  TCPClient::SetName(std::move(new_name));
}

bool TCPClient_Login::SendLoginMessage() {
  auto callback = SendLoginMessage_Callback;
  return callback ? callback() : true;
}

bool TCPClient_Login::CheckLogin(std::string&) { return true; }

void TCPClient_Login::LoginedEvent() {}

void TCPClient_Login::DataRecvEvent(std::string& buffer) {
  auto callback = DataRecvEvent_Callback;
  if (callback) callback(buffer);
}

bool TCPClient_Login::LoginAnswerComplete(const std::string&) { return true; }

void TCPClient_Login::open() {
  TCPClient::open();
  login_timeout_timer.Set(login_timeout);
}

void TCPClient_Login::close() {
  TCPClient::close();
  login_timeout_timer.close();
}

bool TCPClient_Login::connect() {
  // A live or starting connection keeps its login state.
  if (AttemptUnderWay()) return true;
  TCPClient::connect();
  logined = false;
  login_timeout_timer.open();
  return true;
}

bool TCPClient_Login::disconnect() {
  login_timeout_timer.close();
  if (connected && !logined && fail_reason == kClosedByPeer) fail_reason += " before answering the login";
  TCPClient::disconnect();
  return true;
}

bool TCPClient_Login::TakesData() { return logined; }

void TCPClient_Login::connectedEvent() {
  SendLoginMessage();
  std::string nothing;
  logined = CheckLogin(nothing);
  if (logined) LoginedEvent();
}

int TCPClient_Login::SendinBuffer() {
  if (!logined) return 0;
  return TCPClient::SendinBuffer();
}

int TCPClient_Login::Send(const std::string& data) { return Network::Send(data); }

void TCPClient_Login::RecvEvent(std::string& buffer) {
  if (!logined) {
    // A piece of the answer waits for the rest, within the login time-out.
    if (!LoginAnswerComplete(buffer) && buffer.size() < kLoginAnswerMax) return;
    // The answer as it came, for the log of a refusal (CheckLogin may
    // remove it); login answers only, never the data that follows.
    const std::string answer = FailureRun::Answer(buffer);
    refusal.clear();
    logined = CheckLogin(buffer);
    if (!logined) {
      buffer.clear();
      Refused(answer);
      return;
    }
    // What waited for the login goes out now, without what went stale.
    DropStale();
    LoginedEvent();
    SendinBuffer();
    if (!connected) return;  // the send failed and ended the connection
  }
  login_timeout_timer.close();
  DataRecvEvent(buffer);
}

void TCPClient_Login::Refused(const std::string& answer) {
  // Asking again at once would hammer a peer that said no.
  Failed("login refused: " + (refusal.empty() ? "\"" + answer + "\"" : refusal), true);
}

}  // namespace AsyncStream
}  // namespace Vandra
