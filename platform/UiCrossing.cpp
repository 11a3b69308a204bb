#include "platform/UiCrossing.h"

#include "core/Thread.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace {

int OpenEventFd()
{
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) // without it the reader thread's hand-overs would never run
        throw std::system_error(errno, std::generic_category(), "Cannot create the UI thread's wake-up");
    return fd;
}

// An eventfd in the UI thread's event loop. A worker writes it only when it
// is not already signalled, so a burst of replies costs one wake-up.
class Doorbell : public QObject
{
public:
    // Takes over fd, an eventfd made before: nothing in here can fail.
    Doorbell(int fd, QObject *parent)
        : QObject(parent)
        , m_fd(fd)
        , m_notifier(m_fd, QSocketNotifier::Read, this)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, [this] { Answer(); });
    }
    ~Doorbell() override { ::close(m_fd); }

    // Any thread.
    void Ring()
    {
        if (m_rung.exchange(true))
            return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_fd, &one, sizeof one);
    }

private:
    void Answer()
    {
        std::uint64_t count;
        [[maybe_unused]] const ssize_t n = ::read(m_fd, &count, sizeof count);
        m_rung.store(false); // before draining: work pushed from now on rings again
        TThread::CheckSynchronize();
    }

    int m_fd;
    QSocketNotifier m_notifier;
    std::atomic<bool> m_rung{false};
};

QPointer<Doorbell> doorbell;

} // namespace

void InstallUiCrossing()
{
    if (!doorbell)
        doorbell = new Doorbell(OpenEventFd(), QCoreApplication::instance()); // goes with the application
    Doorbell *bell = doorbell;
    TThread::InstallUiThread([bell] { bell->Ring(); });
}

void RemoveUiCrossing()
{
    TThread::RemoveUiThread();
}
