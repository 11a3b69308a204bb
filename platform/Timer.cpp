/*
 * Wraps a QTimer so that each timeout reaches Tick(), which calls OnTimer when one is set.
 */
#include "platform/Timer.h"

#include "platform/Application.h"

TTimer::TTimer(QObject *parent, int interval)
    : QObject(parent)
    , m_interval(interval)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, Guarded([this] { Tick(); }));
}

void TTimer::SetEnabled(bool enabled)
{
    if (enabled == m_timer.isActive())
        return;
    if (enabled)
        m_timer.start(m_interval);
    else
        m_timer.stop();
}

void TTimer::SetInterval(int milliseconds)
{
    m_interval = milliseconds;
    // QTimer::start() on a running timer restarts it, so the new period counts from this call.
    if (m_timer.isActive())
        m_timer.start(m_interval);
}

void TTimer::Tick()
{
    if (OnTimer)
        OnTimer(this);
}
