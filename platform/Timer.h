#pragma once

#include <QTimer>

#include <functional>

// A timer switched by its enabled state: enabling a running timer leaves its
// period alone, as the forms expect.
class TTimer : public QObject
{
    Q_OBJECT
public:
    explicit TTimer(QObject *parent = nullptr, int interval = 1000);

    bool Enabled() const { return m_timer.isActive(); }
    void SetEnabled(bool enabled);
    int Interval() const { return m_interval; }
    void SetInterval(int milliseconds);

    std::function<void(QObject *)> OnTimer;

    // Tests drive the ticks themselves.
    void Tick();

private:
    QTimer m_timer;
    int m_interval;
};
