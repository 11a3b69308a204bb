#include "flash/upload/RetryPause.h"

#include <algorithm>

int RetryPauseMs(int retry, int firstMs, int maxMs)
{
    long long ms = std::max(firstMs, 0);
    for (int r = 1; r < retry && ms < maxMs; ++r)
        ms *= 2;
    return int(std::min<long long>(ms, maxMs));
}
