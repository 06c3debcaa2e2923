#pragma once
// The bridge's plain FTP upload, by its unmangled name, for the older
// recorder's file push: one local file (a board path) to an FTP server,
// through the framework's own FTP client on a detached thread of its own.
// No program is started, so the password never shows in the process list.
// Callable from any thread; it returns at once and reports nothing.

extern "C" {

// Uploads `localFile` to host:port as `remoteDir` directly followed by the
// local file's name, so `remoteDir` ends with "/" ("/" for the top). Null
// texts are ignored.
void cFTPPut(const char* host, int port, const char* user, const char* password, const char* localFile,
             const char* remoteDir);

}  // extern "C"

#include <string>

// The part of `path` after its last "/" (the whole path when it has none).
std::string pathtofilename(const std::string& path);
