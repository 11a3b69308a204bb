#pragma once

#include "link/TrafficKind.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

// One line of the traffic log before it is formatted.
struct TrafficLine
{
    std::chrono::system_clock::time_point time;
    TrafficKind kind = TrafficKind::Log;
    std::string text;
};

// Folds a run of repeated lines into one line saying how often they
// repeated and over how long, so neither a device that stays switched off
// (its connect attempts) nor one that reports the same values again and
// again fills the disk.
//
// Two lines are the same when their kind and text are (the time stamps are
// not compared). A run is a cycle of up to MaxCycle lines that comes again
// and again: a single line (A A A ...) or a group (A B A B ...), as a failed
// connect attempt writes CONNECT and then FAILED. The cycle is written as it
// first comes; its repeats are held back and counted. When the run ends, and
// at least once every ReportEvery while it goes on, one REPEATED line gives
// the count and names the cycle. A cycle that came back only once is written
// as it came, and so are the lines of a cycle the run ended in the middle
// of: nothing is lost, only whole repeats are counted.
//
// Frames the panel sends and link-up lines never fold: a cycle that holds
// one never starts. Frames received fold as other lines do, so every value
// a device reports is written once each time it changes.
//
// One thread's: the traffic log's writer.
class RepeatFolder
{
public:
    using Clock = std::chrono::system_clock;

    static constexpr std::size_t MaxCycle = 3;
    static constexpr std::chrono::seconds ReportEvery{60};

    // Takes the next line, in time order; appends to out what is to be written now.
    void Add(TrafficLine line, std::vector<TrafficLine> &out);
    // The line that was just added came count more times, the first at
    // first, the last at last: what as many Adds would give, at the cost of a few.
    void AddRepeats(TrafficLine line, std::int64_t count, Clock::time_point first, Clock::time_point last,
                    std::vector<TrafficLine> &out);
    // Time has passed: appends the run's count to out when ReportEvery has
    // passed since its first repeat was held back, and ends a run that has
    // held a line that long without its cycle coming round again.
    void Tick(Clock::time_point now, std::vector<TrafficLine> &out);
    // Ends any run: appends all that is held back.
    void Flush(std::vector<TrafficLine> &out);
    // When Tick next has something to write; nothing while nothing is held.
    std::optional<Clock::time_point> Due() const;

    static bool Folds(TrafficKind kind);

private:
    void Hold(TrafficLine line);
    void Emit(TrafficLine line, std::vector<TrafficLine> &out);
    void Report(std::vector<TrafficLine> &out);
    void End(std::vector<TrafficLine> &out);

    std::deque<TrafficLine> m_recent; // the last lines written; the texts of those that fold
    std::vector<TrafficLine> m_cycle; // the run's cycle; empty: no run
    std::size_t m_next = 0;           // the place in the cycle of the line due next
    std::vector<TrafficLine> m_held;  // repeats not yet counted in a REPEATED line or written
    std::int64_t m_count = 0;         // whole repeats since the last report
    Clock::time_point m_cycleStart;   // of the repeat under way
    Clock::time_point m_first;        // of the first repeat counted
    Clock::time_point m_last;         // of the end of the last repeat counted
};
