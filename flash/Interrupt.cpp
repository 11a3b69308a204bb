#include "flash/Interrupt.h"

#include <atomic>
#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <ctime>
#endif

namespace {

std::atomic<bool> requested{false};
// When the first request came, in ms of a monotonic clock.
std::atomic<std::int64_t> firstAt{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<std::int64_t>::is_always_lock_free,
              "set from a signal handler");

// Notes a request. False when it is a second one that came too late to be
// the same: the caller then lets it end the process.
bool request(std::int64_t nowMs)
{
    if (!requested.exchange(true)) {
        firstAt.store(nowMs);
        return true;
    }
    return nowMs - firstAt.load() < InterruptRepeatMs;
}

#ifdef _WIN32

// Runs on a thread of its own, which the console starts for each event.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    return request(std::int64_t(GetTickCount64())) ? TRUE : FALSE; // FALSE: the default, ending the process
}

#else

extern "C" void onInterrupt(int signalNumber)
{
    // clock_gettime is async-signal-safe.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (request(std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000))
        return;
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

#endif

} // namespace

void InstallInterruptHandler()
{
#ifdef _WIN32
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    struct sigaction action{};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait for input (a recv with a receive time-out)
    // returns at once with EINTR.
    action.sa_flags = 0;
    // SIGTERM too (timeout's default, a service manager's stop): the report
    // is printed however the upload is stopped.
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

bool InterruptRequested()
{
    return requested.load();
}
