#pragma once
// The write-out of every file the station holds buffered before it goes
// down: the log file and each recording channel's raw file and seven RINEX
// files, whose buffers keep up to a minute of data. Reboot and shutdown
// (VandraBridge_Power.h) and the stop on SIGTERM or SIGINT (src/main) run
// this one flush.
//
// Any thread. The files belong to the event loop: on its thread the flush
// runs at once; from another thread it is handed to the loop and awaited up
// to VandraBridge_FlushWaitSeconds() (a loop that did not take it in time
// is logged). The disks are synced after it either way. The recording
// channels are those published at start-up (glo_dataRecords).

void VandraBridge_FlushFiles();
