// The poll's previous copies, the transmitting flag, and the marks of the
// blocks the station stores itself.
#include "VandraBridge_PollCopies.h"

#include <cstring>
#include <memory>

int TransStaus = 0;

PollState& VandraBridge_PollCopies() {
  // Static storage: the whole-record copies are too large for a stack.
  static std::unique_ptr<PollState> state;
  if (!state) {
    state.reset(new PollState());
    std::memset(static_cast<void*>(state.get()), 0, sizeof(PollState));
  }
  return *state;
}

void VandraBridge_Poll_StationWroteRecord(int n) {
  if (n < 1 || n > kPollChannels) return;
  PollState& s = VandraBridge_PollCopies();
  FirmwareReadCorsRecUsrConfig(&s.OriRecUsr[n - 1], n - 1);
  FirmwareReadCorsRecUsrFtpConfig(&s.OriftpCfg[n - 1], static_cast<unsigned char>(n));
}

void VandraBridge_Poll_StationWroteStationID() { FirmwareReadCorsStationID(VandraBridge_PollCopies().OriStationID); }

void VandraBridge_Poll_StationWroteMaskAngle() {
  // The poll compares the field's low byte; the enable byte keeps its own
  // copy, so a web edit of it not yet seen is still applied.
  VandraBridge_PollCopies().OriCorsMaskAngle = static_cast<uint8_t>(FirmwareReadCorsMaskAngle() & 0xff);
}

namespace VandraBridge_PollSeams {
void Reset() {
  std::memset(static_cast<void*>(&VandraBridge_PollCopies()), 0, sizeof(PollState));
  TransStaus = 0;
}
}  // namespace VandraBridge_PollSeams
