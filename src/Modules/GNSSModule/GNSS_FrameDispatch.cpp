#include "GNSS_FrameDispatch.h"

#include "Vandra_Logger.h"

namespace Vandra_Module {

namespace {

using Vandra::V3::Decode_BadChecksum;
using Vandra::V3::Decode_BadFrame;

// Runs `line` (which logs) when `budget` lets one more line through; the
// count of those it held back, when due, goes first as "<what>: N more".
template <typename Line>
void Budgeted(Vandra::LogBudget& budget, const char* what, Line&& line) {
  auto count = [what](std::size_t n) { VLOG_300("Decode", "%s: %zu more not logged one by one", what, n); };
  if (budget.Take(count)) line();
}

}  // namespace

void GNSS_FrameDispatch::FaultLog::Report(const Vandra::V3::Message_Decoder<GNSS_NMEAMessage>& d) {
  if (d.state != Decode_BadChecksum) return;
  // The sentence's bytes after its '$'.
  Budgeted(nmeaChecksum, "NMEA ChecksumError",
           [&d] { VLOG_300("Decode", "NMEA ChecksumError $%s", d.broken.c_str()); });
}

void GNSS_FrameDispatch::FaultLog::Report(const Vandra::V3::Message_Decoder<GNSS_NovatelMessage>& d) {
  if (d.state != Decode_BadChecksum) return;
  Budgeted(novatelCrc, "Novatel CRC Error", [&d] {
    // As the (possibly damaged) header has it.
    const std::size_t at = GNSS_NovatelMessage::LogNumberAt - 1;
    const int logNumber = d.broken.size() < at + 2 ? -1
                                                   : static_cast<unsigned char>(d.broken[at]) |
                                                         static_cast<unsigned char>(d.broken[at + 1]) << 8;
    VLOG_300("Decode", "Novatel %d CRC Error", logNumber);
  });
}

void GNSS_FrameDispatch::FaultLog::Report(const Vandra::V3::Message_Decoder<GNSS_CMRMessage>& d) {
  if (d.state == Decode_BadChecksum)
    Budgeted(cmrChecksum, "CMR Checksum Error", [] { VLOG_300("Decode", "CMR Checksum Error"); });
  else if (d.state == Decode_BadFrame)
    Budgeted(cmrTrailer, "CMR Trailer Error", [] { VLOG_300("Decode", "CMR Trailer Error"); });
}

}  // namespace Vandra_Module
