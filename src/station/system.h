#pragma once
// Shell and process helpers of the older code base: shell-command runners,
// the move of an uploaded file into place, reachability pings, redirection
// of the console into a descriptor, and a few time and text helpers. The
// station control loop, the firmware upload, the e-mail alerts and the
// start-up use them.
//
// Commands run on the calling thread and block it until they end. A shell
// line given to the runners is the caller's own text: values from settings
// or requests never enter it (the caller quotes them with
// Vandra::SystemCommand::Quote); the move, the mode change and the pings
// start their programs directly with argument vectors, so paths and
// addresses are never read by a shell. Any thread may call them, except
// SetDup/ResetDup and ReplaceSpaceByUnderline, which keep process-wide state
// (single-threaded use).

#include <spawn.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Starts arguments[0], found on PATH, with the arguments as they are (no
// shell), every signal unblocked and at its default, the file actions given
// (null for none) and, when ownGroup, in a process group of its own (its id
// the child's). Returns at once: the child's process id, which the caller
// waits for, or -1 with errno set when it could not be started.
pid_t SpawnDirect(const std::vector<std::string>& arguments, const posix_spawn_file_actions_t* actions,
                  bool ownGroup);

// Starts arguments[0], found on PATH, directly (no shell) and waits for it,
// keeping at most limit bytes of its standard output in *output (the rest
// is read and dropped, so the program never blocks on a full pipe). The
// wait status, or -1 when it could not be started.
int SpawnDirectOutput(const std::vector<std::string>& arguments, std::string* output, std::size_t limit = 65536);

// Runs the command line through the shell: 2 when it exited normally with
// status 0, else 0 (not started, non-zero status, ended by a signal).
int SystemCallExe(const char* command);
int JudgeWetherSystemCallSuccess(const char* command);

// Runs the command line through the shell with its standard output on a
// pipe, stores at most 4095 bytes of that output in buffer (4096 bytes)
// followed by a zero, and waits for the command. The number of bytes stored,
// or -1 when the command could not be started (buffer then holds "").
int SystemCallResult(const char* command, char* buffer);

// Moves source to destination (also across file systems and for folders,
// as mv does) and gives the destination mode 0777; board paths. -1 for a
// null path, a source that is neither a regular file nor a folder, or a
// move that fails; 0 otherwise.
int UpdateFileFunc(const char* source, const char* destination);

// One ping with a 2 s wait, its output discarded: 1 when it was answered,
// else 0. pingISuccess sends it out of the named interface. An address or
// interface that is empty or starts with '-' is refused (0).
int pingSuccess(const char* address);
int pingISuccess(const char* address, const char* interface_name);

// Sends standard output and standard error to fd (undoing an active
// redirection first); the result of the last dup2.
int SetDup(int fd);
// Restores standard output and standard error when a redirection is active;
// otherwise returns fd unchanged.
int ResetDup(int fd);

// Whole seconds since the epoch (wall clock), in 64 bits so that it does not
// wrap in 2038 on the 32-bit board.
std::int64_t GetTimeStamp();

// The hours that local time (China Standard Time) is ahead of UTC.
constexpr int LocalTimeOffsetHours = 8;

// The last ZDA message's date and time of day from the NMEA record, moved
// LocalTimeOffsetHours ahead (over midnight into the next day, month and
// year), as "yyyy-MM-dd HH:mm:ss" into buffer (at least 20 bytes); returns
// buffer. A date that is no calendar date (no ZDA yet) is printed as it is
// stored, with only the hour moved.
char* GetCurrentTime(char* buffer);

// The first 20 characters of text (fewer when it ends sooner) with every
// blank replaced by '*', in a process-wide buffer overwritten by the next
// call.
char* ReplaceSpaceByUnderline(const char* text);
