#pragma once
// The older code base's FTP client under its own names and result codes:
// upload of one record file into a remote folder (ftp_put), the login test
// (ftp_loginTry) and the reception of a remote file into a file or into
// memory. The control connection is the framework's FTP client
// (Vandra::SyncStream::FTPClient: its command lines, whole-reply reading,
// refusal of CR, LF or NUL inside a command, data only to the control
// connection's peer); the data connections, the descriptor copies and the
// console texts are this unit's.
//
// Contract:
// - Blocking, on the calling thread (the recorder's push threads; never the
//   event loop). Every session owns its own connections; sessions on several
//   threads share nothing.
// - Ownership: a SockAddrLen from str2sockaddr and a stream from ftp_login or
//   ftp_get_head belong to the caller (free() and ftp_close). ftp_send and
//   ftp_receive leave the control stream open; ftp_recv_to_file and
//   ftp_recv_to_ram close the data descriptor and the control stream they
//   are given, whatever the outcome.
// - Local paths are the board's paths and go through the system root; "-"
//   is standard input or output.
// - Failures are plain lines on standard output ("ftp_client( line): ...");
//   the caller sees only null results and negative codes. Nothing ends the
//   process. Passwords are never printed.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "Vandra_SyncStream_FTP.h"

// An IPv4 socket address with its length, on the heap (malloc).
struct SockAddrLen {
  socklen_t len;
  sockaddr_in sin;
};

struct FtpServerInfo {
  const char* user;
  const char* password;
  SockAddrLen* addr;
};

// The control connection of a session.
typedef Vandra::SyncStream::FTPClient FtpStream;

// Pause after a refused connect of ftp_login, in milliseconds (tests shorten
// it).
extern int FtpConnectPauseMs;

// Results of ftp_send besides the Part's 0, -3, -5 and -6: the server did not
// take the transfer, or the data did not all go out, or the server did not
// confirm the stored file.
enum FtpSendResult {
  FTP_SEND_DONE = 0,
  FTP_SEND_NO_DATA_CONNECTION = -3,
  FTP_SEND_NO_LOCAL_FILE = -5,
  FTP_SEND_READ_ERROR = -6,
  FTP_SEND_ALLO_REFUSED = -7,
  FTP_SEND_STOR_REFUSED = -8,
  FTP_SEND_WRITE_ERROR = -9,
  FTP_SEND_NOT_CONFIRMED = -10,
};

// "host" or "host:port" (the port after the last ':' replaces `port`),
// resolved for IPv4 streams; null (with a "bad address" line) when it does
// not resolve. Flag 2 only asks for null on failure; the other bits go to
// the resolver.
SockAddrLen* str2sockaddr(const char* host, int port, int flags);
// Sets the port (network byte order) of an IPv4 address.
void set_nport(SockAddrLen* addr, int port);

// A close-on-exec socket, or -1 (with a line).
int xsocket(int domain, int type, int protocol);
// Connects *fd; on failure closes it, prints the address and stores -1.
// 0 or -1.
int xconnect(int* fd, const sockaddr* addr, socklen_t len);
// A connected TCP socket to the address, or -1.
int xconnect_stream(const SockAddrLen* addr);
// open() with a line on failure; close-on-exec.
int xopen(const char* path, int flags, int mode);
// One read (resumed after a signal): bytes, 0 at end, negative on error.
ssize_t safe_read(int fd, void* buffer, size_t count);
// One write, resumed after a signal.
ssize_t safe_write(int fd, const void* buffer, size_t count);
// Writes until everything is out: count, or the negative result of a
// failed write.
ssize_t full_write(int fd, const void* buffer, size_t count);

// Copies from src to dst (a negative dst discards) in chunks of at most
// 102,400 bytes, `size` bytes or, for size 0, until end of input. The bytes
// copied, or -1 after a read error or a short write.
std::int64_t bb_full_fd_action(int src, int dst, std::int64_t size);
// As above; size 0 copies nothing.
std::int64_t bb_copyfd_size(int src, int dst, std::int64_t size);
// Until end of input.
std::int64_t bb_copyfd_eof(int src, int dst);

// Sends "command argument" (or "command" alone; nothing when command is
// null) and reads one reply. `reply` (512 bytes) receives its last line,
// at most 510 characters, with the CR of its CR LF made a blank. The reply
// code; -1 when the command was refused or not sent, or the connection
// closed or fell silent before a complete reply.
int ftpcmd(const char* command, const char* argument, FtpStream* stream, char* reply);
// Prints the unexpected-reply line (the reply up to its first byte that is
// not printable ASCII).
void ftp_die(const char* command, const char* reply);
// The data connection to the control host at the port of a 227 reply's
// parentheses (stored in info's address), or -1.
int xconnect_ftpdata(FtpServerInfo* info, const char* reply);

// Connects (at most 15 attempts, FtpConnectPauseMs apart), wants the 220
// greeting, logs in (USER answered 230, or 331 and PASS answered 230) and
// sends "TYPE I". The stream, or null.
FtpStream* ftp_login(FtpServerInfo* info);
// Closes the control connection (if open) and frees the stream; null is
// ignored.
void ftp_close(FtpStream* stream);
// PASV and data connection, MKD for every level of the remote folder, ALLO
// with the file's size, STOR remote folder + the local file's name, the
// file's bytes, the 226, QUIT. A FtpSendResult.
int ftp_send(FtpServerInfo* info, FtpStream* stream, const char* remoteDir, const char* localPath);
// The whole upload: resolve, log in, ftp_send, close. ftp_send's result;
// -2 when the server cannot be resolved or the login fails; -1 for a null
// user, password or local path.
int ftp_put(const char* user, const char* password, const char* host, int port, const char* localPath,
            const char* remoteDir);

// One connect and the login, then the connection is closed: 1 logged in;
// -31 no connection; -32 no stream; -33 no 220 greeting; -34 the login was
// refused (USER answered otherwise than 230 or 331, or PASS not 230).
int ftp_loginOnly(FtpServerInfo* info);
// ftp_loginOnly for a host text and port; -1 for a null user or password,
// -2 when the host does not resolve.
int ftp_loginTry(const char* user, const char* password, const char* host, int port);

// Fetches a remote file into the local file ("-": standard output): 0 done
// (226); 1 the copy failed or the server did not confirm it; -1 no data
// connection; -2 RETR refused (the local file is then left untouched).
int ftp_receive(FtpServerInfo* info, FtpStream* stream, const char* localPath, const char* remotePath);
// PASV, data connection into *fd, SIZE into *size (-1 when unknown), RETR,
// then one read of up to 512 bytes into head. Its count (0 for an empty
// file), or -1 with *fd = -1 when there is no data connection or RETR is
// refused.
int ftp_receive_head(FtpStream* stream, int* fd, std::int64_t* size, FtpServerInfo* info, const char* remotePath,
                     char* head);
// Resolve, log in and ftp_receive_head; the count in *count. The stream,
// or null when the host does not resolve or the login fails.
FtpStream* ftp_get_head(const char* host, int port, const char* user, const char* password, const char* remotePath,
                        char* head, int* count, int* fd, std::int64_t* size);
// The head bytes and then the rest of the data connection into the local
// file (created or truncated, mode 0666), then the 226 and QUIT. The bytes
// written, head included, or -1 (local file not opened, copy failed, no
// 226).
std::int64_t ftp_recv_to_file(int fd, FtpStream* stream, const char* head, int count, const char* localPath);
// The same into memory at destination, never more than capacity bytes:
// -1 also when the file does not fit (the bytes that fit are there).
std::int64_t ftp_recv_to_ram(int fd, FtpStream* stream, const char* head, int count, char* destination,
                             std::size_t capacity);
