#include "platform/UiCrossing.h"

#include "core/Thread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

#ifdef KELO_WAKE_EVENTFD
#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#endif

#include <atomic>

namespace {

#ifdef KELO_WAKE_EVENTFD
int OpenEventFd()
{
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) // without it the reader thread's hand-overs would never run
        throw std::system_error(errno, std::generic_category(), "Cannot create the UI thread's wake-up");
    return fd;
}
#endif

// Wakes the UI thread's event loop, which then drains the crossing. A worker
// rings only when the bell is not already rung, so a burst of replies costs
// one wake-up. The bell is an eventfd watched by the event loop on Linux,
// otherwise an event posted to this object, Qt's own wake-up on any system.
class Doorbell : public QObject
{
public:
#ifdef KELO_WAKE_EVENTFD
    // Takes over fd, an eventfd made before: nothing in here can fail.
    Doorbell(int fd, QObject *parent)
        : QObject(parent)
        , m_fd(fd)
        , m_notifier(m_fd, QSocketNotifier::Read, this)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, [this] {
            std::uint64_t count;
            [[maybe_unused]] const ssize_t n = ::read(m_fd, &count, sizeof count);
            Answer();
        });
    }
    ~Doorbell() override { ::close(m_fd); }
#else
    explicit Doorbell(QObject *parent) : QObject(parent) {}
#endif

    // Any thread.
    void Ring()
    {
        if (m_rung.exchange(true))
            return;
#ifdef KELO_WAKE_EVENTFD
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_fd, &one, sizeof one);
#else
        QCoreApplication::postEvent(this, new QEvent(RingType()));
#endif
    }

#ifndef KELO_WAKE_EVENTFD
protected:
    bool event(QEvent *e) override
    {
        if (e->type() != RingType())
            return QObject::event(e);
        Answer();
        return true;
    }

private:
    static QEvent::Type RingType()
    {
        static const auto type = QEvent::Type(QEvent::registerEventType());
        return type;
    }
#endif

private:
    void Answer()
    {
        m_rung.store(false); // before draining: work pushed from now on rings again
        TThread::CheckSynchronize();
    }

#ifdef KELO_WAKE_EVENTFD
    int m_fd;
    QSocketNotifier m_notifier;
#endif
    std::atomic<bool> m_rung{false};
};

QPointer<Doorbell> doorbell;

} // namespace

void InstallUiCrossing()
{
    if (!doorbell) {
        // Goes with the application.
#ifdef KELO_WAKE_EVENTFD
        doorbell = new Doorbell(OpenEventFd(), QCoreApplication::instance());
#else
        doorbell = new Doorbell(QCoreApplication::instance());
#endif
    }
    Doorbell *bell = doorbell;
    TThread::InstallUiThread([bell] { bell->Ring(); });
}

void RemoveUiCrossing()
{
    TThread::RemoveUiThread();
}
