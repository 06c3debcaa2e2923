#pragma once
// The station control process's functions behind the bridge's hooks
// (VandraBridge_StationHooks.h): the board's reset line, the storage
// figures, the panel's power frames, the host files a restore resets, the
// upload's board-reply ring and the direct program start.
//
// Work_Integrate installs them first of all, on the main thread, before the
// board reset, the event loop and the older code base's threads; they stay
// for the life of the process. Test programs that drive the bridge call the
// same function.

namespace Startup {

void Install_StationHooks();

}  // namespace Startup
