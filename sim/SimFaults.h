#pragma once

#include <map>

// Counts how often each fault has fired, so that --fault-times can let the
// panel recover after a given number of failures. The serving thread only.
class SimFaultBudget
{
public:
    enum Kind { Reply, DropAfter, DropMidReply, Refuse, Mute, Reboot };

    explicit SimFaultBudget(int times)
        : m_times(times)
    {
    }

    // True when the fault may fire now; counts it as fired.
    bool take(Kind kind, int which = 0)
    {
        if (m_times <= 0)
            return true;
        int &used = m_used[{kind, which}];
        if (used >= m_times)
            return false;
        ++used;
        return true;
    }

    // True when the fault could still fire, without counting it.
    bool left(Kind kind, int which = 0) const
    {
        if (m_times <= 0)
            return true;
        const auto it = m_used.find({kind, which});
        return it == m_used.end() || it->second < m_times;
    }

private:
    int m_times;
    std::map<std::pair<int, int>, int> m_used;
};
