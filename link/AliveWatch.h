#pragma once

#include <chrono>

// How long the device may stay silent before its link counts as lost. Its
// status reports are its alive signal; a device that loses power, a pulled
// cable or a switch that fails closes nothing, so silence is all the panel
// sees of them. The operator may change it (kelo --silence-ms); 0 turns the
// watch off.
inline constexpr int SilenceLimitMs = 3000;
// The shortest limit the operator may set, but 0: a healthy device reports
// several times a second (the simulator every 250 ms), and the link's own
// read time-out is 1000 ms. Shorter, a sound link would drop and reconnect
// between two reports.
inline constexpr int MinSilenceLimitMs = 1000;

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
