#include "link/RepeatFolder.h"

#include <cstdio>
#include <utility>

namespace {

bool same(const TrafficLine &a, const TrafficLine &b)
{
    return a.kind == b.kind && a.text == b.text;
}

// "12.3 s"
std::string seconds(std::chrono::system_clock::duration span)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(span).count());
    return text;
}

} // namespace

bool RepeatFolder::Folds(TrafficKind kind)
{
    switch (kind) {
    case TrafficKind::Sent:
    case TrafficKind::Up:
    case TrafficKind::Repeated:
        return false;
    default:
        return true;
    }
}

void RepeatFolder::Add(TrafficLine line, std::vector<TrafficLine> &out)
{
    Tick(line.time, out);
    if (!m_cycle.empty()) {
        if (same(line, m_cycle[m_next])) {
            Hold(std::move(line));
            return;
        }
        End(out);
    }
    // The line ends a cycle of the lines last written: a run begins. The
    // shortest cycle wins, so A A A is a run of one line, not of two.
    if (Folds(line.kind)) {
        for (std::size_t n = 1; n <= std::min(MaxCycle, m_recent.size()); ++n) {
            const auto from = m_recent.end() - std::ptrdiff_t(n);
            bool cycle = same(*from, line);
            for (auto it = from; cycle && it != m_recent.end(); ++it)
                cycle = Folds(it->kind);
            if (cycle) {
                m_cycle.assign(from, m_recent.end());
                m_next = 0;
                m_count = 0;
                Hold(std::move(line));
                return;
            }
        }
    }
    Emit(std::move(line), out);
}

void RepeatFolder::AddRepeats(TrafficLine line, std::int64_t count, Clock::time_point first, Clock::time_point last,
                              std::vector<TrafficLine> &out)
{
    // One by one until the run is of this line alone and only counted; the
    // repeats between the first and the last are given the first's time.
    line.time = first;
    for (; count > 0 && !(m_cycle.size() == 1 && m_count >= 2 && same(m_cycle[0], line)); --count) {
        if (count == 1)
            line.time = last;
        Add(line, out);
    }
    if (count > 0) {
        m_count += count;
        m_last = last;
    }
}

void RepeatFolder::Hold(TrafficLine line)
{
    if (m_next == 0)
        m_cycleStart = line.time;
    const Clock::time_point time = line.time;
    m_held.push_back(std::move(line));
    if (++m_next < m_cycle.size())
        return;
    m_next = 0;
    if (m_count++ == 0)
        m_first = m_cycleStart;
    m_last = time;
    // From the second repeat on only the count is written: the held lines
    // are whole repeats.
    if (m_count >= 2)
        m_held.clear();
}

void RepeatFolder::Tick(Clock::time_point now, std::vector<TrafficLine> &out)
{
    if (m_cycle.empty())
        return;
    if (m_count > 0 && now - m_first >= ReportEvery)
        Report(out);
    if (m_count == 0 && !m_held.empty() && now - m_held.front().time >= ReportEvery)
        End(out);
}

void RepeatFolder::Flush(std::vector<TrafficLine> &out)
{
    if (!m_cycle.empty())
        End(out);
}

std::optional<RepeatFolder::Clock::time_point> RepeatFolder::Due() const
{
    if (m_cycle.empty())
        return std::nullopt;
    if (m_count > 0)
        return m_first + ReportEvery;
    if (!m_held.empty())
        return m_held.front().time + ReportEvery;
    return std::nullopt;
}

void RepeatFolder::Emit(TrafficLine line, std::vector<TrafficLine> &out)
{
    // Only lines that fold are compared: of the others the kind is enough.
    m_recent.push_back(Folds(line.kind) ? line : TrafficLine{line.time, line.kind, {}});
    if (m_recent.size() > MaxCycle)
        m_recent.pop_front();
    out.push_back(std::move(line));
}

void RepeatFolder::Report(std::vector<TrafficLine> &out)
{
    if (m_count == 1) {
        // A single repeat takes no more room written out than counted.
        for (std::size_t i = 0; i < m_cycle.size(); ++i)
            Emit(std::move(m_held[i]), out);
        m_held.erase(m_held.begin(), m_held.begin() + std::ptrdiff_t(m_cycle.size()));
    } else if (m_count > 1) {
        std::string text = std::to_string(m_count) + " more times in " + seconds(m_last - m_first) + ":";
        for (std::size_t i = 0; i < m_cycle.size(); ++i)
            text += std::string(i ? " |" : "") + " " + TrafficKindLabel(m_cycle[i].kind) + " " + m_cycle[i].text;
        Emit({m_last, TrafficKind::Repeated, std::move(text)}, out);
    }
    m_count = 0;
}

void RepeatFolder::End(std::vector<TrafficLine> &out)
{
    Report(out);
    // A repeat the run ended in the middle of.
    for (TrafficLine &line : m_held)
        Emit(std::move(line), out);
    m_held.clear();
    m_cycle.clear();
    m_next = 0;
}
