#pragma once
// The start-up wiring of stationd. Work_Integrate runs the command line,
// creates and loads the shared records, resets the board and builds every
// module of the station exactly once, in a fixed order, for the model the
// device identity names; then main enters the event loop and never leaves
// it. Every module is a process-lifetime singleton owned here (function-local
// statics, never destroyed while the station runs), so the wiring order is
// also the order in which a message reaches its consumers.
//
// Main thread only, before the event loop runs. Nothing is served (no timer,
// subscription or socket event) until Work_Integrate has returned.

#include <functional>
#include <string>

#include "DeviceManager.h"
#include "T820Pro_NetworkInterface.h"

namespace Vandra_Module {
namespace USB {
class Backend;
}
}  // namespace Vandra_Module

// Builds and wires everything; returns when the station is fully wired, or
// ends the process through a one-shot command-line option.
void Work_Integrate(int argc, char** argv);

// A test entry that nothing in the station calls: a GNSS module of its own
// on the board's USB link (vendor 0x10C4, product 3).
void Work_GNSS_USB_Test();
// The same over another USB back end (tests give a fake device).
void Work_GNSS_USB_Test(Vandra_Module::USB::Backend& backend);

namespace Startup {

// What the device identity's model decides for the wiring, derived once.
struct Model {
  int branch = 0;   // 1: the customer edition "WP57"
  int product = 0;  // 1 T820ProII, 2 T820ProIII, 3 T860Pro, 0 any other
  int dbd = 0;      // 1: a BeiDou-only edition (Product holds "BD")
  Vandra_Module::T820Pro_NetworkInterface::LinkNames links;  // RJ45, Fiber, Mobile
  bool wireless = false;  // Wi-Fi and the 4G data call are started
};

// The decisions for `identity` (T820ProII tested first, then T820ProIII,
// then T860Pro). The link names look at the interface table as it stands.
Model Model_Of(Vandra_Module::T820Pro_DeviceManager& identity);

// "Product_Branch : %d Product : %d DBD : %d\n" on standard output.
void Print_Model(const Model& model);

// The pause that lets the web application start before the modules load:
// logs the countdown line for 30, 29, ... 1 and waits one `second` after
// each. `second` is one second on the board; tests pass a shorter wait.
void Java_Pause(const std::function<void()>& second);

}  // namespace Startup
