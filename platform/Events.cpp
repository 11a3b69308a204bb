/*
 * Both calls run pending Qt events; the second first sleeps when none is waiting.
 */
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
}

} // namespace Events
