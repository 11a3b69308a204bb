#pragma once

#include <chrono>

// Watches the device's silence on one link: any complete frame is a sign of
// life. The caller's clock decides, so tests can drive it.
class AliveWatch
{
public:
    using Clock = std::chrono::steady_clock;

    // The silence counts from now on: the link came up, a frame came, or an
    // upload (during which the device may say nothing) is running or has ended.
    void Restart(Clock::time_point now) { m_since = now; }
    // Whether limitMs have passed since the last restart; never with limitMs 0.
    bool Silent(int limitMs, Clock::time_point now) const
    {
        return limitMs > 0 && now - m_since >= std::chrono::milliseconds(limitMs);
    }

private:
    Clock::time_point m_since{};
};
