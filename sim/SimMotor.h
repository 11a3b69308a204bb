#pragma once

#include <chrono>
#include <cstdint>

// The moving part of the device: it ramps towards the position it was given
// and draws a current that grows with the position, plus a surge while it moves.
class SimMotor
{
public:
    using Clock = std::chrono::steady_clock;

    explicit SimMotor(int rampRate); // positions per second; 0 = jump

    // 0 switches off at once; any other target is approached from where it is.
    void setTarget(std::uint8_t target, Clock::time_point now);
    void advance(Clock::time_point now);

    std::uint8_t position() const;
    std::uint8_t current() const;
    bool moving() const { return m_position != m_target; }

private:
    int m_rampRate;
    double m_position = 0;
    std::uint8_t m_target = 0;
    Clock::time_point m_last {};
};
