#pragma once
// The bridge's translator of one TCP/UDP channel block (EthUsr) of the
// configuration record: the block becomes the channel's settings and message
// filter, and the channel's Change applies them (sockets opened or closed,
// the filter registered at the GNSS module so the board's logs are
// renegotiated, the module's JSON section saved). The filter rows come from
// VandraBridge_TransRows.h; each call rebuilds the filter from the block
// alone and keeps no state. The one-second poll calls it on the event-loop
// thread, which owns the modules.

#include "TCPTransmission.h"

// Translates TCP/UDP block `module->index` (1 to 5) into the channel and
// calls its Change, every time. Enabled only when Available is exactly 1;
// WorkMode 1-2 TCP server (LocalPort), 3-4 TCP client and 5 UDP client
// (ServerPort); other modes keep the connection type, and the UDP server
// keeps its port. Data type ETHDATA_OEMBOARD makes it the raw byte stream.
void VandraBridge_ShareMemoryChange_TCP_ConfigChange(Vandra_Module::TCPTransmission* module);
