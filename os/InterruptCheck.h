#pragma once

#include <chrono>
#include <functional>

// Asks whether Ctrl+C wants the run to stop; may be empty: never.
using InterruptCheck = std::function<bool()>;

inline bool Asked(const InterruptCheck &interrupted)
{
    return interrupted && interrupted();
}

// Sleeps until `until`, in short steps so that Ctrl+C ends the sleep at
// once. False when it was interrupted.
bool SleepUnlessInterrupted(std::chrono::steady_clock::time_point until, const InterruptCheck &interrupted);
