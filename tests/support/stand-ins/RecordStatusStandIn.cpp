// The recording flag of the bridge's live status writers and the poll's
// transmission flag, for a test program that links the front panel's
// messages without those units (and the modules they need): the test sets
// them as the station would. Link it in place of VandraBridge_LiveStatus.cpp
// and VandraBridge_PollCopies.cpp, never beside them.
#include "VandraBridge_LiveStatus.h"
#include "VandraBridge_PollCopies.h"

int RecordStatus = 0;
int TransStaus = 0;
