#include "os/StopSignals.h"

#include <atomic>

#ifdef _WIN32
#include <windows.h>

#include <condition_variable>
#include <mutex>
#else
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#endif

namespace os {

namespace {

std::atomic<StopHandler> installed{nullptr};
static_assert(std::atomic<StopHandler>::is_always_lock_free, "read in a signal handler");

#ifdef _WIN32
// Runs on a thread of its own, which the console starts for each event.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    return installed.load()() ? TRUE : FALSE; // FALSE: the default, ending the process
}

std::mutex stopMutex;
std::condition_variable stopAsked;
bool stopping = false;
#else
extern "C" void onStopSignal(int signalNumber)
{
    if (installed.load()())
        return;
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}
#endif

} // namespace

void OnStopRequest(StopHandler handler)
{
    installed = handler;
#ifdef _WIN32
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    struct sigaction action{};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a call waiting for the device returns at once.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

void HoldStopRequests()
{
#ifdef _WIN32
    OnStopRequest([] {
        {
            std::lock_guard lock(stopMutex);
            stopping = true;
        }
        stopAsked.notify_all();
        return true;
    });
#else
    // Blocked in this thread and so in every thread it starts: only the
    // sigwait below takes them.
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
#endif
}

void WaitForStopRequest()
{
#ifdef _WIN32
    std::unique_lock lock(stopMutex);
    stopAsked.wait(lock, [] { return stopping; });
#else
    const sigset_t set = stopSignals();
    int signal = 0;
    sigwait(&set, &signal);
#endif
}

void RequestStop()
{
#ifdef _WIN32
    {
        std::lock_guard lock(stopMutex);
        stopping = true;
    }
    stopAsked.notify_all();
#else
    // To the process: blocked in every thread, it waits for the sigwait.
    kill(getpid(), SIGTERM);
#endif
}

void IgnoreBrokenPipes()
{
#ifndef _WIN32
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

std::int64_t MonotonicMs()
{
#ifdef _WIN32
    return std::int64_t(GetTickCount64());
#else
    // clock_gettime is async-signal-safe.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
#endif
}

} // namespace os
