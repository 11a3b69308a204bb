#pragma once

#include "os/Socket.h"

#include <cstdint>
#include <memory>

// Requests to stop from outside: on Linux SIGINT and SIGTERM, on Windows the
// console's Ctrl+C and Ctrl+Break. A tool takes them one of two ways; the
// panel takes every request to end it a third way (EndRequests, below).
namespace os {

// As they come: the handler runs for each request, in a signal handler on
// Linux (calls under way return with IsInterrupted), so it may use only what
// a signal handler may: lock-free atomics and MonotonicMs; on Windows on a
// thread the console starts. It returns false to leave the request its
// default action, which ends the process.
using StopHandler = bool (*)();
void OnStopRequest(StopHandler handler);

// Or one at a time: HoldStopRequests, before any thread starts, keeps every
// thread from being cut short by one; WaitForStopRequest then blocks until
// one comes (in sigwait on Linux; on Windows on a mutex and a condition
// variable, which the console's thread signals).
void HoldStopRequests();
void WaitForStopRequest();
// A request from inside the program, for a thread that cannot go on: after
// HoldStopRequests, WaitForStopRequest returns for it as for one from outside.
void RequestStop();

// The third way, for a program whose event loop watches sockets and that ends
// as its own Close does: every request to end it makes one socket readable.
// These are, on Linux, SIGTERM (logout, shutdown, a service manager), SIGHUP
// (its terminal closed) and SIGINT (Ctrl+C there); on Windows the console's
// Ctrl+C, Ctrl+Break and close, and the session's end (logoff, shutdown) as
// the console's events and as WM_QUERYENDSESSION/WM_ENDSESSION to a hidden
// window of its own, which the system sends to every top-level window.
// Windows ends the process once the handler of a console close or a session's
// end returns; that handler therefore does not return, for up to EndHoldMs,
// so the program exits by itself, with its own last writes and exit code.
// One at a time; the earlier handling of each request comes back when it goes.
class EndRequests
{
public:
    static constexpr int EndHoldMs = 20000;

    EndRequests(); // throws std::system_error
    ~EndRequests();
    EndRequests(const EndRequests &) = delete;
    EndRequests &operator=(const EndRequests &) = delete;

    // Readable from the first request on, until Drain().
    SocketHandle Handle() const;
    void Drain();

private:
    struct Seam;
    std::unique_ptr<Seam> m_seam;
};

// A closed pipe or socket fails the write instead of ending the program
// (SIGPIPE on Linux; Windows raises nothing).
void IgnoreBrokenPipes();

// Milliseconds of a monotonic clock, safe to read in a StopHandler.
std::int64_t MonotonicMs();

} // namespace os
