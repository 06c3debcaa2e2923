// Linked into test programs that drive the bridge or the station control
// process: the station's functions stand behind the bridge's hooks before
// the test's first line, as the start-up installs them before anything
// else runs.
#include "Startup_StationHooks.h"

namespace {

const bool installed = (Startup::Install_StationHooks(), true);

}  // namespace
