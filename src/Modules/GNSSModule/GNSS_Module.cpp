#include "GNSS_Module.h"

#include <utility>

#include "GNSS_Module_GNSSIO.h"
#include "Vandra_Logger.h"

namespace Vandra_Module {

GNSS_Module::GNSS_Module() : Vandra::Module("GNSS", 0), station(this), satelliteSystem(this), antenna(this) {}

GNSS_Module::~GNSS_Module() {
  if (link) {
    link->timer.close();
    link->close();
  }
}

void GNSS_Module::Init_Uart(std::string device, int port, int baud) {
  PortName = "COM" + std::to_string(port);
  link.reset(new GNSSUart(this, std::move(device), baud));
  gnssIO = link.get();
  Init();
}

void GNSS_Module::Init_USB(int vendorId, int productId) {
  VLOG_200("", "Init_USB");
  PortName = "USB";
  link.reset(new GNSSUSB(this, vendorId, productId));
  gnssIO = link.get();
  Init();
}

void GNSS_Module::Init_USB(int vendorId, int productId, USB::Backend& backend) {
  VLOG_200("", "Init_USB");
  PortName = "USB";
  link.reset(new GNSSUSB(this, vendorId, productId, backend));
  gnssIO = link.get();
  Init();
}

void GNSS_Module::Init() {
  GNSS_Message_Type::Init();
  gnssIO->Init();
  // First of all subscribers: the store is current when the consumers run.
  MessagePublisher.Subscribe([this](GNSS_Message* message) { GNSS_Message_Callback(message); });
  // Their commands wait in the queue until the board takes commands.
  satelliteSystem.Init();
  antenna.Init();
  station.Init();
}

void GNSS_Module::SendCommand(const std::string& text) { QueueCommand(text); }

void GNSS_Module::Supersede(std::initializer_list<const char*> prefixes) {
  if (gnssIO == nullptr) return;
  const std::size_t dropped = gnssIO->DropWaiting(prefixes);
  if (dropped != 0) VLOG_200("", "%zu waiting board commands replaced by a newer setting", dropped);
}

void GNSS_Module::QueueCommand(std::string text) {
  // The line end is ours: one the caller brought is not doubled, and any
  // other control byte (a CR or LF inside a name from a settings file or a
  // peer) would let the text run on as a second command.
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      VLOG_WARNING("Board command refused, it holds a control byte: %s",
                   Vandra::Utilities_String::ToReadableString(text).c_str());
      return;
    }
  }
  if (gnssIO == nullptr) {
    VLOG_WARNING("Board command before the board link exists, dropped: %s", text.c_str());
    return;
  }
  gnssIO->SendCommand(text + "\r\n");
}

bool GNSS_Module::SendPeerCommand(const std::string& address, const std::string& text, const std::string& from) {
  if (gnssIO == nullptr) {
    if (peerLog.Take())
      VLOG_300(from, "Command from peer to the board: %s", Vandra::Utilities_String::EscapeControlBytes(text).c_str());
    QueueCommand(text);
    return false;
  }
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      if (peerLog.Take())
        VLOG_WARNING("Board command refused, it holds a control byte: %s",
                     Vandra::Utilities_String::ToReadableString(text).c_str());
      return false;
    }
  }
  return gnssIO->SendPeerCommand(address, text, from);
}

void GNSS_Module::SendData(std::string data) {
  if (gnssIO != nullptr) gnssIO->SendData(std::move(data));
}

}  // namespace Vandra_Module
