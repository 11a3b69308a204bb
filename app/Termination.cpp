#include "app/Termination.h"

#include <QCoreApplication>
#include <QMetaObject>

#ifdef _WIN32
#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>
#else
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

#ifdef _WIN32

namespace {

std::atomic<bool> ended{false};
std::function<void()> *requested = nullptr;

// Runs on a thread the system starts for the event. Returning lets the
// system end the process, so it waits (within the few seconds the system
// grants) until the event loop has done what Close does and gone.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    if (event != CTRL_CLOSE_EVENT && event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT)
        return FALSE;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] {
        if (requested)
            (*requested)();
    }, Qt::QueuedConnection);
    for (int i = 0; i < 40 && !ended; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return TRUE;
}

} // namespace

struct TerminationWatch::Seam
{
    std::function<void()> onTerminate;
};

TerminationWatch::TerminationWatch(std::function<void()> onTerminate)
    : m_seam(std::make_unique<Seam>(Seam{std::move(onTerminate)}))
{
    ended = false;
    requested = &m_seam->onTerminate;
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

TerminationWatch::~TerminationWatch()
{
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    requested = nullptr;
    ended = true;
}

#else

namespace {

// The write end of the wake-up pair: all the signal handler touches.
volatile std::sig_atomic_t wakeFd = -1;

void onSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    if (wakeFd >= 0)
        (void)!::write(wakeFd, &byte, 1); // a full pair has a wake-up waiting already
    errno = saved;
}

} // namespace

struct TerminationWatch::Seam
{
    std::function<void()> onTerminate;
    int fds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier;
    struct sigaction previous{};
};

TerminationWatch::TerminationWatch(std::function<void()> onTerminate)
    : m_seam(std::make_unique<Seam>())
{
    m_seam->onTerminate = std::move(onTerminate);
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, m_seam->fds) != 0)
        return; // without it, SIGTERM keeps its default: the panel ends at once
    Seam *seam = m_seam.get();
    seam->notifier = std::make_unique<QSocketNotifier>(seam->fds[1], QSocketNotifier::Read);
    QObject::connect(seam->notifier.get(), &QSocketNotifier::activated, [seam] {
        char drained[16];
        while (::read(seam->fds[1], drained, sizeof drained) > 0) {
        }
        if (seam->onTerminate)
            seam->onTerminate();
    });
    wakeFd = seam->fds[0];
    struct sigaction action{};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &seam->previous);
}

TerminationWatch::~TerminationWatch()
{
    if (m_seam->fds[0] < 0)
        return;
    ::sigaction(SIGTERM, &m_seam->previous, nullptr);
    wakeFd = -1;
    m_seam->notifier.reset();
    ::close(m_seam->fds[0]);
    ::close(m_seam->fds[1]);
}

#endif
