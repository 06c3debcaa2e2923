#pragma once
// The bridge's translator of one NTRIP upload block (NtripServerUsr) of the
// configuration record: the block becomes the upload's settings and message
// filter, and the upload's Change applies them (the caster connection opened
// or closed, the filter registered at the GNSS module so the board's logs
// are renegotiated, the module's JSON section saved). The filter rows come
// from VandraBridge_TransRows.h; each call rebuilds the filter from the
// block alone and keeps no state. The one-second poll calls it on the
// event-loop thread, which owns the modules.

#include "NtripServer.h"

// Translates NTRIP upload block `module->index - 1` into the upload and
// calls its Change. With `firstPoll` the block is applied only when its
// enable byte disagrees with the module's Enable (so an upload enabled on
// both sides at start keeps what its JSON section holds, REST-made
// settings included), and a block that agrees leaves one log line and
// nothing else. Without it (every later poll, on a changed block) the
// block is applied whole whatever its enable byte, so an edit of an
// enabled upload reaches it. Enabled when ServerEnable is not 0; NTRIP 1.0
// when NtripVersion is 0, else 2.0.
void VandraBridge_ShareMemoryChange_NtripServer_ConfigChange(Vandra_Module::NtripServer* module, bool firstPoll);
