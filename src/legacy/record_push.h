#pragma once
// The older recorder's end-of-file-set work: packing the RINEX files of
// recording user 1 into one archive (the base form converts the observation
// file to the compact form and archives and compresses the set; the JW form
// archives the observation and first navigation file), and the three push
// variants that upload a user's finished files to its FTP server. A
// process-wide flag tells the push threads when compression has ended.
//
// Threads: each body runs once on a thread of its own beside the recorder
// (CompressObsData_thread, FtpPush_Fun and FtpPush_Fun2 detach themselves)
// and copies what it needs from the record at its start, without a lock.
// External tools (the compact-RINEX converter, tar, compress) are started
// with argument vectors, never through a shell, and waited for. Record paths
// are board paths; they are put behind the system root here. Nothing in the
// station starts these threads.

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "record_store.h"
#include "shm.h"

// 0 while a compression thread runs, 1 once it has ended.
extern std::atomic<uint8_t> Record_FTPPush_Wait_Compress;

// Test seams: the base compression's pause before it starts (5,000 ms on
// the board) and the period at which the push threads look for the
// archive or the flag (1,000 ms).
extern std::atomic<int> RecordCompressDelayMs;
extern std::atomic<int> RecordPushPollMs;

// The compact-RINEX converter (a board path).
constexpr const char* kRinexCompactConverter = "/usr/bin/RNX2CRX";

// Base form, for user 1's szCompressPath (an observation file such as
// ".../ABCD0341405.24O"): its D file from the converter, the D, C, G, N, M,
// L and J files archived into "ABCD0341405.tar" and compressed to ".tar.Z";
// when the ".Z" archive is there the sources are removed and user 1's
// free-space figure rises by what the archive saved (nothing when it saved
// nothing). A tool that cannot be started ends the work; the sources stay.
void* CompressObsData_thread(void* unused);
// JW form: the observation and first navigation file into szTarPath; the
// seven RINEX files are removed only when tar succeeded. `record` is a
// RecordConfigPara*.
void* Record_JW_CompressRinex_Thread(void* record);

// Push through the open handles: the compressed archive of user 1 (waited
// for up to 60 polls), the RINEX files one by one, or the raw file.
void* Record_FtpPush_Thread(void* record);
// Push through the stored paths with the older FTP client; a compressed set
// is pushed once Record_FTPPush_Wait_Compress is 1.
void* FtpPush_Fun(void* record);
// As FtpPush_Fun, through the bridge's upload, into the remote path with a
// trailing "/" added ("/" when empty).
void* FtpPush_Fun2(void* record);

// Upload the file of an open handle, or a board path, with the older FTP
// client (ftp_put); results are not examined.
void Record_FTP_Push1(const RecUsrFtpConfig* block, FILE* handle);
void Record_FTP_Push2(const RecUsrFtpConfig* block, const char* path);
