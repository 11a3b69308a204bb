#pragma once

// The pause before retry r of an upload (1 for the first): firstMs, doubled
// for each retry after it, at most maxMs.
int RetryPauseMs(int retry, int firstMs, int maxMs);
