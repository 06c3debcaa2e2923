// The recording flag of the bridge's live status writers, for a test
// program that links the front panel's messages without those writers (and
// the recording modules they need): the test sets it as the writers would.
// Link it in place of VandraBridge_LiveStatus.cpp, never beside it.
#include "VandraBridge_Status.h"

int RecordStatus = 0;
