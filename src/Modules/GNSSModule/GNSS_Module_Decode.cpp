// The receive path: every byte from the board link through the six framers;
// completed frames are published, and the board's replies drive the link.
// While the link still probes for the board only the reply framers see
// bytes. Event-loop thread.

#include "GNSS_Module.h"
#include "GNSS_Module_GNSSIO.h"
#include "Vandra_Logger.h"

namespace Vandra_Module {

namespace {

// Hands each completed frame to its handler.
struct FrameHandlers {
  GNSS_Module* module;
  void operator()(GNSS_NMEAMessage& f) const { module->nmeaDecode(f); }
  void operator()(GNSS_NovatelMessage& f) const { module->novatelDecode(f); }
  void operator()(GNSS_RTCM3Message& f) const { module->rtcm3Decode(f); }
  void operator()(GNSS_CMRMessage& f) const { module->cmrDecode(f); }
  void operator()(GNSS_VersionMessage& f) const { module->versionMessagelDecode(f); }
  void operator()(GNSS_CommandAcceptedMessage& f) const { module->CommandAcceptedMessageDecode(f); }
};

}  // namespace

void GNSS_Module::Decode_Optimized(unsigned char byte) {
  unsigned data = GNSS_FrameDispatch::NoData;
  if (gnssIO == nullptr || gnssIO->recvPortStat.load(std::memory_order_relaxed) != GNSSIO::PortInit) {
    if (NMEA_Enable) data |= GNSS_FrameDispatch::NMEA;
    if (Novatel_Enable) data |= GNSS_FrameDispatch::Novatel;
    if (RTCM3_Enable) data |= GNSS_FrameDispatch::RTCM3;
    if (CMR_Enable) data |= GNSS_FrameDispatch::CMR;
  }
  frames.add(static_cast<char>(byte), data, FrameHandlers{this});
}

template <typename Frame>
void GNSS_Module::Publish(Frame& frame) {
  if (gnssIO != nullptr) gnssIO->FrameArrived();
  MessagePublisher.Publish(&frame);
}

void GNSS_Module::nmeaDecode(GNSS_NMEAMessage& frame) { Publish(frame); }
void GNSS_Module::novatelDecode(GNSS_NovatelMessage& frame) { Publish(frame); }
void GNSS_Module::rtcm3Decode(GNSS_RTCM3Message& frame) { Publish(frame); }
void GNSS_Module::cmrDecode(GNSS_CMRMessage& frame) { Publish(frame); }

void GNSS_Module::versionMessagelDecode(GNSS_VersionMessage& reply) {
  if (gnssIO != nullptr) gnssIO->FrameArrived();
  Vandra::Vandra_Logger::Log(200, reply.raw);
  VersionLabel = reply.version;
  if (gnssIO == nullptr || !gnssIO->VersionReplied()) return;
  if (!GNSS_Init_Done) {
    GNSS_Init_Done = true;
    GNSS_Init();
  } else if (ResendOnAnswer) {
    ResendOnAnswer = false;
    AutoLog();
  }
}

void GNSS_Module::CommandAcceptedMessageDecode(GNSS_CommandAcceptedMessage& reply) {
  VLOG_300("GNSS", "Recv Respond: %s", Vandra::Utilities_String::ToReadableString(reply.raw).c_str());
  if (gnssIO == nullptr) return;
  gnssIO->FrameArrived();
  gnssIO->CommandReplied();
}

}  // namespace Vandra_Module
