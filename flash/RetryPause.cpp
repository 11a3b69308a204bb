/*
 * Works out how long to wait between upload attempts, and waits in a way that can be cut short.
 */
#include "flash/RetryPause.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

// How soon a pause notices Ctrl+C.
constexpr std::chrono::milliseconds Step{20};

} // namespace

// With firstMs 500 and maxMs 3000, retry 4 doubles to 1000, 2000 and 4000, then is cut to 3000.
// Doubling stops at maxMs, so long long cannot overflow.
int RetryPauseMs(int retry, int firstMs, int maxMs)
{
    long long ms = std::max(firstMs, 0);
    for (int r = 1; r < retry && ms < maxMs; ++r)
        ms *= 2;
    return int(std::min<long long>(ms, maxMs));
}

bool PauseUnlessInterrupted(int ms, const std::function<bool()> &interrupted)
{
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (interrupted && interrupted())
            return false;
        const auto now = Clock::now();
        if (now >= until)
            return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(until - now, Step));
    }
}
