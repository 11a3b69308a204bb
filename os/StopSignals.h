#pragma once

#include <cstdint>

// Requests to stop from outside: on Linux SIGINT and SIGTERM, on Windows the
// console's Ctrl+C and Ctrl+Break. A program takes them one of two ways.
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

// A closed pipe or socket fails the write instead of ending the program
// (SIGPIPE on Linux; Windows raises nothing).
void IgnoreBrokenPipes();

// Milliseconds of a monotonic clock, safe to read in a StopHandler.
std::int64_t MonotonicMs();

} // namespace os
