#include "os/StopSignals.h"

#include "os/Wake.h"

#include <atomic>
#include <iterator>

#ifdef _WIN32
#include <windows.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#else
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#endif

namespace os {

namespace {

std::atomic<StopHandler> installed{nullptr};
static_assert(std::atomic<StopHandler>::is_always_lock_free, "read in a signal handler");
// Rung for every request to end while an EndRequests lives.
std::atomic<Wake *> endWake{nullptr};
static_assert(std::atomic<Wake *>::is_always_lock_free, "read in a signal handler");

#ifdef _WIN32
// The system ends the process as soon as this returns: wait for the program
// to exit by itself, which ends this thread too.
void holdUntilExit()
{
    Sleep(EndRequests::EndHoldMs);
}

// Runs on a thread of its own, which the console starts for each event.
// Registered once, for both ways of taking a request.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    if (Wake *wake = endWake.load()) {
        wake->Ring();
        if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
            holdUntilExit();
        return TRUE;
    }
    const StopHandler handler = installed.load();
    if (!handler || (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT))
        return FALSE;
    return handler() ? TRUE : FALSE; // FALSE: the default, ending the process
}

void takeConsoleEvents()
{
    static std::once_flag once;
    std::call_once(once, [] { SetConsoleCtrlHandler(onConsoleEvent, TRUE); });
}

// The session's end reaches a program through its top-level windows; a
// console's events reach one that has windows only as its close.
LRESULT CALLBACK onSessionMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_QUERYENDSESSION:
        return TRUE; // nothing to ask: the session may end
    case WM_ENDSESSION:
        if (wParam) {
            if (Wake *wake = endWake.load())
                wake->Ring();
            holdUntilExit();
        }
        return 0;
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

const wchar_t SessionWindowClass[] = L"KeloSessionEnd";

struct MadeWindow
{
    HWND window;
    DWORD error; // when there is none
};

// A hidden top-level window (a message-only one gets no broadcast), served
// until it is closed.
void serveSessionWindow(std::promise<MadeWindow> &made)
{
    WNDCLASSW kind{};
    kind.lpfnWndProc = onSessionMessage;
    kind.hInstance = GetModuleHandleW(nullptr);
    kind.lpszClassName = SessionWindowClass;
    RegisterClassW(&kind); // a second watch finds it registered already
    HWND window = CreateWindowExW(0, SessionWindowClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                  kind.hInstance, nullptr);
    made.set_value({window, window ? 0 : GetLastError()});
    if (!window)
        return;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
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

extern "C" void onEndSignal(int)
{
    const int saved = errno;
    if (Wake *wake = endWake.load())
        wake->Ring(); // a write to a pipe; a full pipe has a wake-up waiting already
    errno = saved;
}

const int EndSignals[] = {SIGTERM, SIGHUP, SIGINT};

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
    takeConsoleEvents();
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

// One for the process, never freed: a signal handler or a console event
// thread may have read endWake just before an EndRequests went, and must
// still find an open wake-up to ring, never a closed descriptor another file
// now holds. Each EndRequests drains it first.
static Wake &processEndWake()
{
    static Wake *const wake = new Wake;
    return *wake;
}

struct EndRequests::Seam
{
    Wake &wake = processEndWake();
#ifdef _WIN32
    std::thread windowThread;
    HWND window = nullptr;
#else
    struct sigaction previous[std::size(EndSignals)]{};
#endif
};

EndRequests::EndRequests()
    : m_seam(std::make_unique<Seam>())
{
    m_seam->wake.Drain(); // a request to an earlier owner is not one to this
    endWake = &m_seam->wake;
#ifdef _WIN32
    takeConsoleEvents();
    std::promise<MadeWindow> made;
    std::future<MadeWindow> window = made.get_future();
    m_seam->windowThread = std::thread([&made] { serveSessionWindow(made); });
    const MadeWindow result = window.get();
    if (!result.window) {
        m_seam->windowThread.join();
        endWake = nullptr;
        throw std::system_error(int(result.error), std::system_category(), "session window");
    }
    m_seam->window = result.window;
#else
    struct sigaction action{};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART; // the event loop's own waits go on
    for (std::size_t i = 0; i < std::size(EndSignals); ++i)
        sigaction(EndSignals[i], &action, &m_seam->previous[i]);
#endif
}

EndRequests::~EndRequests()
{
#ifdef _WIN32
    endWake = nullptr;
    // A thread held in the session's end stays so until the process exits.
    PostMessageW(m_seam->window, WM_CLOSE, 0, 0);
    m_seam->windowThread.detach();
#else
    for (std::size_t i = 0; i < std::size(EndSignals); ++i)
        sigaction(EndSignals[i], &m_seam->previous[i], nullptr);
    endWake = nullptr;
#endif
}

SocketHandle EndRequests::Handle() const
{
    return m_seam->wake.Handle();
}

void EndRequests::Drain()
{
    m_seam->wake.Drain();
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
