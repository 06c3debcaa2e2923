#pragma once
// The bridge's translators of the recording channels, both ways.
//
// Shared memory to channel: the one-second poll hands a recording channel
// to VandraBridge_ShareMemoryChange_DataRecord_ConfigChange whenever the
// channel's recording block, its FTP push block or the station id changed;
// the channel takes all of it (enable, storage device, file type and RINEX
// version, folder name, file length, size limit, schedule, RINEX header
// names, file prefix, push, and a message filter rebuilt from the file type
// and the block's intervals) and its Change applies and saves it. A change
// of the push block alone goes to ..._PushChange, which takes the push
// only: the block's other fields can't say again exactly what the channel
// records when the channel was last set over REST.
//
// Channel to shared memory: the REST handlers that changed a channel call
// VandraBridge_SetShareMemory_DataRecord_ConfigChange after its Change, and
// the station-id handler VandraBridge_SetShareMemory_StationID, so the web
// side sees the same settings; a stored block raises the save flag.
//
// All of it runs on the event-loop thread, which owns the channels; nothing
// is kept between calls.

#include <cstdint>

#include "shm.h"

namespace Vandra_Module {
class T820Pro_DataRecord;
}

// Applies the block of channel `record->index` (1 to 5) to the channel and
// calls its Change once. The folder name and the file prefix become path
// components: the channel's Change refuses anything but one name of
// letters, digits, '_' and '-' and keeps its old value.
void VandraBridge_ShareMemoryChange_DataRecord_ConfigChange(Vandra_Module::T820Pro_DataRecord* record);
// Applies only the push block of the channel (the poll's call when nothing
// else of the channel's block changed): the channel's recording goes on as
// it is, files already closed are pushed with the new settings.
void VandraBridge_ShareMemoryChange_DataRecord_PushChange(Vandra_Module::T820Pro_DataRecord* record);

// Writes the channel's settings into its block (every other field of the
// block kept) and stores it; a refused store (the space check) is logged as
// an error and raises no save flag. A stored block becomes the poll's
// previous copy, so the poll never applies it back to the channel.
void VandraBridge_SetShareMemory_DataRecord_ConfigChange(Vandra_Module::T820Pro_DataRecord* record);
// The largest MaxSize in whole megabytes that the store above takes for the
// channel beside the other channels on its storage; -1 when none.
long long VandraBridge_DataRecord_SpaceLeftMB(Vandra_Module::T820Pro_DataRecord* record);

// The first published channel's file prefix becomes the station id (16
// bytes, zero-filled, no terminator when 16 long). Nothing without a
// published first channel.
// The stored id becomes the poll's previous copy as well, and goes to the
// board at once (VandraBridge_StationIDToBoard).
void VandraBridge_SetShareMemory_StationID();

namespace VandraBridge_Record {
// The block's file length (hundredths of minutes below 1.0, hours from 1.0)
// in seconds, to the nearest second; false for a value that is not finite
// or gives more seconds than an int holds. What is left below 1 s the
// channel itself refuses.
bool FileSeconds(float fileRecInterval, int& seconds);
// Seconds back into the block's unit: up to 3599 s as hundredths of
// minutes, longer as hours.
float FileRecInterval(int seconds);
// The raw group's range-log interval: the slot rounded to whole
// milliseconds, 0.1 s at and below 0.1.
double RangeInterval(float slot);
}  // namespace VandraBridge_Record
