#pragma once
// Station mode, station id and antenna between the configuration record and
// the GNSS module: the one-second poll's base start, station id and antenna
// procedure push the shared records into the module; the REST handlers,
// after changing the module, mirror it back into the configuration record.
//
// Everything here runs on the event-loop thread and uses the published GNSS
// module (glo_gnss); a missing module is logged and nothing is written or
// sent.

struct AntennaConfig;

// Base start at the configured station position: true when a base is in
// force afterwards. A configured position nobody set (0° N 0° E, the
// record's default) starts no base: a base the module already holds at a
// set position stays and is mirrored into the record; else the station
// works as a rover. Nothing goes to the board when the module already is
// what the record asks for.
bool VandraBridge_SetStation();
// Mirrors of the module's station, antenna and mask angle settings. The
// mask angle's mirror is marked seen by the poll: the module has sent its
// block already, and the board gets it once.
void VandraBridge_SetToShareMemory_SetStation();
int VandraBridge_SetToShareMemory_Antenna(int measurementType, double height);
void VandraBridge_SetToShareMemoryChange_MaskAngel();
// Byte 36 of the antenna block, whatever it holds.
int VandraBridge_Antenna_Get_MeasurementType();
// The poll's antenna procedure for a changed antenna block: the model of
// that name (when the module knows it), then the height of its measurement
// type, then the module prints its antenna.
void VandraBridge_AntennaConfigChange(const AntennaConfig& config);
// The configuration record's station id to the board ("DGPSTXID RTCMV3
// <id>"), once per change of the id: the poll runs it on every tick, and
// the REST handler as soon as it stored a new id, so that the board has it
// at its next command tick. An empty id is never sent; one holding anything
// but letters, digits, '_' and '-' is refused with a warning, once per
// change (a blank or a line end would let the board read more than an id).
void VandraBridge_StationIDToBoard();
