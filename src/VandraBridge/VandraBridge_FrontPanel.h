#pragma once
// The front panel's two JSON messages, as the station builds and applies
// them: the status message (panel message 512), one minified object built
// from the modules and the shared records, and the settings message (panel
// message 513), whose members change the network links, the web and FTP
// ports, the 4G switch and the access point. The panel frame handler of the
// older code base reaches them through the unmangled copies below (it
// includes them through VandraBridge_C.h); the frames around the text are
// the panel protocol's.
//
// Threads: both run on the station control loop's thread, while the
// modules belong to the event loop. Every read and change of module state
// is handed to the event loop as one deferred event and awaited (at most
// PanelLoopWaitSeconds; on the event-loop thread itself it runs at once).
// The shared records are read and written through their accessors. The
// settings message writes only the fields its members change, so what the
// poll or the web side wrote meanwhile stays.
//
// Seam `panel_messages`: the three unmangled functions. A test program of
// the panel protocol or the control loop replaces them with the recording
// stand-in of tests/support (PanelBridgeRecorder), which answers with the
// status text and PINs the test set and records the settings texts, so the
// panel's frames are tested without the modules behind the messages. The
// stand-in takes their place at link time: such a program uses nothing else
// of VandraBridge_FrontPanel.cpp.

#include <string>

// The status message text.
std::string Vandra_Bridge_FrontPanel_GetMessage();

// Applies a settings message. Keys match without regard to case; an absent
// member changes nothing. Addresses must be dotted quads with octets 0-255,
// ports decimal texts 1-65535: a member that is not is logged and changes
// nothing. Fiber members on a model without a Fiber link, and the Wi-Fi
// members without the Wi-Fi module, are ignored. A text that does not parse
// changes nothing; one that parses raises the configuration save byte.
void Vandra_Bridge_FrontPanel_201(const std::string& text);

// How long the panel's thread waits for the event loop to serve one
// request before it gives up (logged): 10 s.
extern double PanelLoopWaitSeconds;

extern "C" {

// The status message (message 512), a minified JSON text: on entry *length
// is the room in `buffer`; the text is copied whole, without terminator, and
// *length becomes its length. A text longer than the room is not copied at
// all (*length 0, logged): a cut object would be no JSON. Runs on the
// calling thread (the station control loop's).
void C_Vandra_Bridge_FrontPanel_GetMessage(char* buffer, int* length);

// Applies the settings message (message 513): exactly `length` bytes of
// `data`, no terminator needed. Runs on the calling thread (the station
// control loop's).
void C_Vandra_Bridge_FrontPanel_201(const char* data, int length);

// The front-panel PIN kept in the device identity's "Parameters": member
// "PanelSupervisorPIN" when `supervisor` is non-zero, else "PanelUserPIN".
// Copies its text with a terminating zero into `buffer` (`room` bytes) and
// returns its length; 0 when the member is absent or not a text, -1 when it
// does not fit. Any thread. The PIN is a secret: never logged.
int C_Vandra_Bridge_DeviceManager_GetPanelPIN(int supervisor, char* buffer, int room);

}  // extern "C"
