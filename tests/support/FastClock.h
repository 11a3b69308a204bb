#pragma once

#include <chrono>

// A clock for the reader thread's time limits that runs `factor` times as
// fast as the steady clock, so a row about seconds of silence takes a
// fraction of them while the device keeps its own, real pace.
class FastClock
{
public:
    using Clock = std::chrono::steady_clock;

    explicit FastClock(int factor) : m_factor(factor), m_start(Clock::now()) {}
    Clock::time_point operator()() const { return m_start + (Clock::now() - m_start) * m_factor; }
    // Real milliseconds for ms on this clock.
    int realMs(int ms) const { return ms / m_factor; }

private:
    const int m_factor;
    const Clock::time_point m_start;
};
