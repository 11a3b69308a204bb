#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

// The operating system's sockets as the link client uses them: POSIX sockets
// on Linux, Winsock 2 on Windows. Every difference between the two lives
// here; TcpClient never asks which one it runs on.
//
// Calls that fail return -1 (or NetNoSocket) and leave the reason in
// LastSocketError(), as errno does on Linux. On Windows the first call that
// needs Winsock starts it, once per process.

#ifdef _WIN32
using NetSocket = std::uintptr_t; // Winsock's SOCKET
#else
using NetSocket = int;
#endif
inline constexpr NetSocket NetNoSocket = NetSocket(-1);

int LastSocketError();
std::string SocketErrorText(int err);
// The device closed, reset or aborted the connection. Any other error, a
// time-out included, is a failure of the read or write.
bool IsPeerGone(int err);
// No failure: nothing to read yet, or a signal cut the call short.
bool IsNothingYet(int err);
bool IsInterrupted(int err);

// An IPv4 address in dotted form, in network byte order; false when the text is none.
bool ParseIPv4(const std::string &text, std::uint32_t &addressNetOrder);
// Asks the resolver for a name's IPv4 address: 0, or the resolver's error code
// for LookupErrorText. Blocks as long as the resolver takes.
int LookupIPv4(const std::string &host, std::uint32_t &addressNetOrder);
std::string LookupErrorText(int code);

// A non-blocking IPv4 TCP socket that no started program inherits.
NetSocket OpenStreamSocket();
// Starts the connect; 0 when it completed at once, 1 when under way, -1 on failure.
int StartConnect(NetSocket s, std::uint32_t addressNetOrder, std::uint16_t port);
// Waits up to timeoutMs for a connect under way: 1 done, 0 timed out, -1
// failed. A done connect may still have failed: see PendingSocketError.
int AwaitWritable(NetSocket s, int timeoutMs);
int PendingSocketError(NetSocket s);
void SetNoDelay(NetSocket s, bool on);
// A write that makes no progress for this long fails.
inline constexpr int WriteLimitMs = 10000;
// The socket's own watch on the path to the device, for when nothing is
// read or written: keepalive probes after 2 s of quiet, one a second, the
// link failed after 3 unanswered; and (Linux) data unacknowledged for 10 s
// fails the connection, so a write to a vanished device cannot hang on
// retransmissions for minutes.
inline constexpr int KeepAliveIdleS = 2;
inline constexpr int KeepAliveIntervalS = 1;
inline constexpr int KeepAliveProbes = 3;
inline constexpr int UnacknowledgedLimitMs = 10000;
// Sets all of the above on a connected socket; what the system refuses is left as it is.
void WatchDeadPeer(NetSocket s);
// Readies a connected socket for Receive and Send.
void ReadyForTransfer(NetSocket s);

// Waits up to waitMs for input and reads what came: the count read, 0 at the
// end of the stream, or -1 (IsNothingYet when nothing came in time). waitMs 0
// only takes what is there. armedWaitMs remembers the wait a socket option
// holds on Linux, where one call both waits and reads.
long Receive(NetSocket s, std::uint8_t *buffer, std::size_t size, int waitMs, std::atomic<int> &armedWaitMs);
// Sends some of the bytes, waiting up to WriteLimitMs for room: the count
// sent, or -1. Never raises SIGPIPE.
long Send(NetSocket s, const std::uint8_t *data, std::size_t size);
// Wakes every call blocked on the socket without freeing it.
void ShutdownSocket(NetSocket s);
void CloseSocket(NetSocket s);
