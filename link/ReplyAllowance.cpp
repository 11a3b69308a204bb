#include "link/ReplyAllowance.h"

bool ReplyAllowance::RunOut(bool replyCompleted, std::chrono::milliseconds allowance, Clock::time_point now)
{
    if (!m_since || replyCompleted) {
        m_since = now;
        return false;
    }
    if (now - *m_since < allowance)
        return false;
    m_since.reset();
    return true;
}

std::optional<ReplyAllowance::Clock::time_point> ReplyAllowance::Deadline(std::chrono::milliseconds allowance) const
{
    if (!m_since)
        return std::nullopt;
    return *m_since + allowance;
}
