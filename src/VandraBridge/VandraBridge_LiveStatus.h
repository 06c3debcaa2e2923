#pragma once
// The bridge's live status writers. The one-second poll calls
// VandraBridge_GPGGA, VandraBridge_PSRDOP, VandraBridge_M925 and
// VandraBridge_ObsData in this order, later Vandra_Bridge_Record_Refresh and
// Vandra_Bridge_Record_Refresh2; they copy the GNSS module's latest messages
// into the NMEA record, storage space into the monitor record, and hold the
// recording channels that record to a USB disk while none is present.
//
// Everything here runs on the event-loop thread and uses the module pointers
// of the start-up (glo_gnss, glo_dataRecords); a missing GNSS module is
// logged and nothing is written. The front panel's thread reads the counts
// and the recording flag below as they stand.

#include <string>

// Latest GGA into the GGA record of the NMEA record.
void VandraBridge_GPGGA();
// Latest PSRDOP log into the precision block, then the PSRDOP block.
void VandraBridge_PSRDOP();
// The frame bytes of the latest 925 log into the satellite block (and the
// visible counts unless the PDOP read back is above 1000). A frame that is
// not a binary log or is too short for what it announces writes nothing.
void VandraBridge_M925(const std::string& frame);
// Channel 0 pseudorange and phase of the latest RANGECMP log per satellite
// record of the satellite block.
void VandraBridge_ObsData();
// Card and USB disk total and free MiB into the monitor record.
void Vandra_Bridge_Record_Refresh();
// The USB hold of the recording channels and the recording flag.
void Vandra_Bridge_Record_Refresh2();

// The precision class 1..4 of a PDOP and the band-1 counts of the latest
// 925 log (no band-1 satellite and PDOP above 4: class 4).
int VandraBridge_PrecisionClass(double pdop, int l1Total, int l1Less35);

// Band-1 satellites of the latest 925 log and how many of them are weak
// (34 dB-Hz or less), set by VandraBridge_M925.
extern int L1Total;
extern int L1Less35;
// 1 while any recording channel's enable control yields true, else 0;
// rewritten on every Vandra_Bridge_Record_Refresh2.
extern int RecordStatus;
// The five hold flags, one per recording channel (index - 1).
extern bool dataRecords_enablecontrol[5];
