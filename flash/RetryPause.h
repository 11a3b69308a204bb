#pragma once

#include <functional>

// The pause before retry r of an upload (1 for the first): firstMs, doubled
// for each retry after it, at most maxMs.
int RetryPauseMs(int retry, int firstMs, int maxMs);

// Sleeps ms, in short steps so that Ctrl+C ends the pause at once. False when
// it was interrupted.
bool PauseUnlessInterrupted(int ms, const std::function<bool()> &interrupted);
