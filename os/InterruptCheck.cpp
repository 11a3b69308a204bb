#include "os/InterruptCheck.h"

#include <algorithm>
#include <thread>

namespace {

// How soon a sleep notices Ctrl+C.
constexpr std::chrono::milliseconds Step{20};

} // namespace

bool SleepUnlessInterrupted(std::chrono::steady_clock::time_point until, const InterruptCheck &interrupted)
{
    using Clock = std::chrono::steady_clock;
    for (;;) {
        if (Asked(interrupted))
            return false;
        const auto now = Clock::now();
        if (now >= until)
            return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(until - now, Step));
    }
}
