#pragma once

#include "os/Socket.h"

#include <chrono>
#include <cstddef>

namespace os {

enum WaitEvents : short {
    WaitReadable = 1,
    WaitWritable = 2,
    WaitBroken = 4, // hang-up or error, reported whether asked for or not: a read or PendingError tells which
};

struct WaitEntry
{
    SocketHandle handle;
    short events;  // WaitReadable, WaitWritable
    short revents; // what came, set by WaitForSockets
};

// Waits up to timeoutMs (negative: for ever) until one of the entries' events
// comes: the count of entries with revents, 0 on time-out, -1 on failure or
// interruption (IsInterrupted). Any number of entries; on Windows at most
// WaitMostSockets.
int WaitForSockets(WaitEntry *entries, std::size_t count, int timeoutMs);
inline constexpr std::size_t WaitMostSockets = 1024;
// The same with a limit to the microsecond, for timers closer than 1 ms
// apart; negative: for ever.
int WaitForSockets(WaitEntry *entries, std::size_t count, std::chrono::microseconds timeout);

// The same for one socket: 1 when an event came, 0 on time-out, -1.
int WaitFor(SocketHandle handle, short events, int timeoutMs);

} // namespace os
