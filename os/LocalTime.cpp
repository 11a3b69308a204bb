#include "os/LocalTime.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace os {

std::tm LocalTime(std::time_t time)
{
    std::tm local{};
#ifdef _WIN32
    // FILETIME counts 100 ns from 1601-01-01, 11644473600 s before 1970.
    const ULONGLONG ticks = (ULONGLONG(time) + 11644473600ULL) * 10000000ULL;
    FILETIME file{DWORD(ticks), DWORD(ticks >> 32)};
    SYSTEMTIME utc{}, zoned{};
    if (!FileTimeToSystemTime(&file, &utc))
        return local; // out of the system's range: the zero time rather than a month of none
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &zoned))
        zoned = utc; // no zone to apply: UTC rather than nothing
    local.tm_year = zoned.wYear - 1900;
    local.tm_mon = zoned.wMonth - 1;
    local.tm_mday = zoned.wDay;
    local.tm_hour = zoned.wHour;
    local.tm_min = zoned.wMinute;
    local.tm_sec = zoned.wSecond;
    local.tm_wday = zoned.wDayOfWeek;
    static constexpr int DaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const int year = zoned.wYear;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    local.tm_yday = DaysBefore[local.tm_mon] + local.tm_mday - 1 + (leap && local.tm_mon > 1 ? 1 : 0);
    local.tm_isdst = -1;
#else
    localtime_r(&time, &local);
#endif
    return local;
}

} // namespace os
