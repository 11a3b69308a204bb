#include "flash/options/FlashDefaults.h"

std::string DurationText(int ms)
{
    if (ms % 100 != 0 || ms < 1000)
        return std::to_string(ms) + " ms";
    const std::string whole = std::to_string(ms / 1000) + (ms % 1000 ? "." + std::to_string(ms % 1000 / 100) : "");
    return whole + " s";
}
