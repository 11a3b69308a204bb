#include "platform/UiCrossing.h"

#include "core/Thread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

#include <atomic>

namespace {

// Wakes the UI thread's event loop through an event posted to this object,
// Qt's own wake-up on every system it runs on; the event loop then drains
// the crossing. A worker posts only when the bell is not already rung, so a
// burst of replies costs one wake-up.
class Doorbell : public QObject
{
public:
    explicit Doorbell(QObject *parent) : QObject(parent) {}

    // Any thread.
    void Ring()
    {
        if (m_rung.exchange(true))
            return;
        QCoreApplication::postEvent(this, new QEvent(RingType()));
    }

protected:
    // Only the ring is posted here. customEvent() rather than event(): Qt reads
    // the event, so the checked build never sees our code touch memory that
    // another thread allocated and Qt's own locks handed over.
    void customEvent(QEvent *) override
    {
        m_rung.store(false); // before draining: work pushed from now on rings again
        TThread::CheckSynchronize();
    }

private:
    static QEvent::Type RingType()
    {
        static const auto type = QEvent::Type(QEvent::registerEventType());
        return type;
    }

    std::atomic<bool> m_rung{false};
};

QPointer<Doorbell> doorbell;

} // namespace

void InstallUiCrossing()
{
    if (!doorbell)
        doorbell = new Doorbell(QCoreApplication::instance()); // goes with the application
    Doorbell *bell = doorbell;
    TThread::InstallUiThread([bell] { bell->Ring(); });
}

void RemoveUiCrossing()
{
    TThread::RemoveUiThread();
}
