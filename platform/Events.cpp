#include "platform/Events.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace Events {

void ProcessMessages()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void HandleMessage()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    // Qt for Windows returns from a wait on the message that announces
    // events posted from another thread, and delivers those events only at
    // the start of the next call, which may then sleep for good: a precise
    // timer's expiry (its watchdog ending a wait) comes that way. Delivered
    // here, they end the wait they belong to.
    QCoreApplication::sendPostedEvents();
}

} // namespace Events
