#pragma once
// Socket functions of the older code base under its own names and result
// codes: whole-buffer reads and writes with time-outs, TCP connects
// (blocking with a time limit, or non-blocking), a TCP listener, UDP bind
// and connect, non-blocking send and receive, and the polled host-name
// look-up list. Listen, accept, UDP, non-blocking send/receive and the
// look-up list are the framework's (Vandra::Utilities_Network); the rest is
// here.
//
// Contract:
// - Descriptor variables hold a socket or -1. Every socket stored in one
//   belongs to the caller (close it with Network_Disconnect); a function
//   that answers -1 leaves no socket of its own open and -1 in the variable.
// - Every socket made here is close-on-exec.
// - Failures and look-up progress are plain lines on standard output or
//   standard error, never the logger.
// - Calling threads: any, except the look-up list (GetHost_*,
//   Network_Connect_NonblockHost), which has no lock and belongs to one
//   thread. Look-ups run on the system library's threads and are observed
//   only by polling or GetHost_wait.

#include <netdb.h>

// Receives until `length` bytes arrived or a receive waited `ms`
// milliseconds in vain (ms <= 0: only what is already waiting). The byte
// count; 0 when the peer closed the connection (even after part of the
// buffer was filled); -1 when nothing arrived or on another error.
int Linux_read(int sock, void* buffer, int length, int ms);
// Writes `length` bytes in at most ten attempts, each waiting up to 100 ms
// for room; a full socket costs a pause of ms / 10 milliseconds before the
// next attempt. The count written (less than `length` when ten attempts did
// not suffice), or -1 on an error or a write of nothing.
int Linux_write(int sock, const void* data, int length, int ms);

// Blocking TCP connect to host (numeric IPv4, numeric IPv6 or a name) and
// port, given up after Network_ConnectLimitMs. The socket, blocking again,
// also stored in *fd; or -1.
int Network_Connect(int* fd, const char* host, int port);
// Starts a TCP connect (blocking name look-up) and returns the non-blocking
// socket, also in *fd, while the connection is under way or made; or -1.
int Network_Connect_Nonblock(int* fd, const char* host, int port);
// As Network_Connect_Nonblock, but names are looked up through the look-up
// list: -1 until a later call finds the finished look-up.
int Network_Connect_NonblockHost(int* fd, const char* host, int port);
// Closes *fd and stores -1; the result of closing.
int Network_Disconnect(int* fd);
// A non-blocking TCP listener on every address of the port (IPv6 dual
// stack, or IPv4), backlog 128: 1, or -1.
int Network_Listen(int* fd, int port);
// The accepted connection, or -1 ("accept failed" on stderr).
int Network_Accept(int sock);
// A UDP socket bound to the port: 1, or -1.
int Network_Listen_UDP(int* fd, int port);
// A non-blocking UDP socket connected to host and port, or -1.
int Network_Connect_UDP(int* fd, const char* host, int port);
// One send without waiting: the count sent; -1 when the socket would block
// or the call was interrupted; 0 on another failure.
int Network_Send_Nonblock(int sock, const void* data, int length);
// Receives what is waiting, up to `length`: the count; -1 when nothing was
// waiting; 0 when the connection failed or closed before anything was read.
int Network_Recv_Nonblock(int sock, void* buffer, int length);

// Starts, restarts (after a failure or an all-zero answer) or confirms the
// look-up of a host name in the list.
void GetHost_requests(const char* host);
// Waits for request `number` (its position in the list) and prints its outcome.
void GetHost_wait(int number);
// Cancels request `number` and prints the outcome.
void GetHost_cancel(int number);
// Prints every request with its first address or its error.
void GetHost_list();
// The result list of a finished look-up of the name (the list keeps it),
// or null.
struct addrinfo* GetHost_find(const char* host);

// How long Network_Connect waits for the connection: 10 s. Tests shorten it.
extern int Network_ConnectLimitMs;
