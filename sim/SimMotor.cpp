/*
 * Works out the motion on demand, with nothing running between calls. advance() moves the position
 * by the time since the previous call. The getters only read that state, so it must be advanced
 * first for fresh values.
 */
#include "sim/SimMotor.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int IdleCurrentMa = 30;
constexpr int MovingSurgeMa = 50;

} // namespace

SimMotor::SimMotor(int rampRate)
    : m_rampRate(rampRate)
{
}

void SimMotor::setTarget(std::uint8_t target, Clock::time_point now)
{
    // Settles the time so far under the old target, or the new one would be credited with it.
    advance(now);
    m_target = target;
    if (target == 0 || m_rampRate <= 0) {
        m_position = target;
        return;
    }
    // Position 0 means off, so a device switched on reports 1 before anything else.
    if (m_position < 1)
        m_position = 1;
}

void SimMotor::advance(Clock::time_point now)
{
    const double seconds = std::chrono::duration<double>(now - m_last).count();
    m_last = now;
    if (!moving() || seconds <= 0)
        return;
    const double step = m_rampRate * seconds;
    // Landing exactly on the target lets moving() turn false.
    if (std::abs(m_target - m_position) <= step)
        m_position = m_target;
    else
        m_position += m_target > m_position ? step : -step;
}

std::uint8_t SimMotor::position() const
{
    return std::uint8_t(std::lround(m_position));
}

std::uint8_t SimMotor::current() const
{
    const int pos = position();
    if (pos == 0)
        return 0;
    // Position 40 while moving draws 30 + 30 + 50 = 110; 255 would give 271, hence the cap.
    const int mA = IdleCurrentMa + pos * 3 / 4 + (moving() ? MovingSurgeMa : 0);
    return std::uint8_t(std::min(mA, 255));
}
