#pragma once
// Space accounting and record checks of the older recorder: the free-space
// figures in MiB that it keeps per recording user (configuration segment)
// and per device (monitor segment), freeing space when a user runs short
// (its oldest day folder, or an old day folder of the earlier layout at the
// device root), the System V semaphore that serialises deletions at a device
// root across processes, the GNSS and time-up checks a recording loop asks,
// and the reopening of a file to push its data to the device.
//
// Nothing in the station starts the older recorder. The functions keep no
// state but the semaphore's identifier (`FileDeleteSemaphoreId`, process
// wide, set once before any check can delete). The thread that records for a
// user calls the user-indexed ones; figures go through the segment
// accessors. Board paths are put behind the system root here; deletion
// never follows a symbolic link.

#include <cstdint>
#include <cstdio>

#include "record_store.h"

// MiB thresholds: a user is short below kRecordUserLowMiB; a device counts
// as low at kRecordDeviceLowMiB or less.
constexpr float kRecordUserLowMiB = 50.0f;
constexpr float kRecordDeviceLowMiB = 400.0f;
// Names sort as candidates for deletion only below these.
constexpr const char* kDayFolderSentinel = "22001010";
constexpr const char* kRootFolderSentinel = "21000101";
// System V key of the file-delete semaphore set (one semaphore, 1 = free).
constexpr int kFileDeleteSemaphoreKey = 5000;

// Identifier of the file-delete semaphore set, -1 before it is created.
extern int FileDeleteSemaphoreId;

// Lowers user `index + 1`'s free-space figure and the figure of the device
// that user records to by `bytes` in MiB.
void Storage_UsedSpace_Increase(int index, float bytes);

// Adds the sizes of every file below `path` (a board path; links to files
// counted by their target, folders recursed, names beginning with '.'
// skipped) to *total. 0; *total untouched for a null or unreadable path.
int CountFolderSize(const char* path, uint64_t* total);

// Size in whole MiB of user `user`'s (1 to 5) folder on its device; 0 for an
// empty or unsafe folder name, and when the USB disk is missing (then the USB
// state becomes 3 and the user's recording state 0).
int GetRecUsrFolderSize(int user);
// The user's free figure = its maximum space minus its folder size, never
// below 0.
void SetRecUsrFreeSpaceSize(int user);

// 1 when user `user` has enough space (50 MiB or more), freeing space first
// when it is short and records circularly, or when its device runs low.
int Record_Free_Space_Check(RecordConfigPara* record, int user);
// Non-zero when the record's user has less than 50 MiB: its circular byte
// when set, else 1.
int Record_Free_Space_Check2(RecordConfigPara* record);
// 0 when the record's user has enough space, else 1.
int Record_SpaceCheck(RecordConfigPara* record);

// Deletes user `user`'s oldest day folder on `device` (0 card, else USB):
// 1 deleted, 0 nothing deleted (no folder, an unsafe folder name, or the
// oldest is today's, being recorded into: then the recording state is 0).
int DeleteOriDir(int device, int user);
// Deletes the oldest day folder (seven digits) of the earlier layout at the
// device root: 1 deleted, 0 deletion failed, -1 no candidate. Callers hold
// the file-delete semaphore.
int DeletePreOriDir(int device);

// Empties the tree below `path` (a board path): regular files removed,
// folders emptied and removed; symbolic links and other entries left alone.
// The folder itself stays for the caller.
void delete_file(const char* path);
// A directory, links not followed (board path).
bool is_dir(const char* path);
// "." or "..".
bool is_special_dir(const char* name);
// out = dir, a '/' when dir does not end with one, then name (cut to 4,095
// characters; out holds 4,096 bytes).
void get_file_path(const char* dir, const char* name, char* out);

// The file-delete semaphore set: created 0660 (narrowed to it when found
// wider), set to 1, removed; P and V take and give it back with undo on
// process exit. 0, or -1 with the system's reason on standard error.
int FileDeleteSemaphoreCreat();
int FileDeleteSemaphoreInit();
int FileDeleteSemaphoreDelete();
int FileDeleteSemaphore_P();
int FileDeleteSemaphore_V();

// 1 when the receiver's time is past 2006 and its GGA has a fix with more
// than 5 satellites.
int Record_GnssCheck();
// 1 when the record's current file interval has run out (or the interval is
// unusable), 0 not.
int Record_TimeupCheck(RecordConfigPara* record);
// The record's user's recording state to 0.
void Record_Init(RecordConfigPara* record);
// The record's user's start byte to 0.
void Record_Error_Stop(RecordConfigPara* record);
// Closes and reopens *handle on its file for appending, which pushes what
// was written to the device; the new handle (also in *handle), null when it
// could not be reopened. A handle whose path cannot be read is kept open.
FILE* Record_ReopenFile(FILE** handle);
