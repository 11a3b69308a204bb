#pragma once

#include <ctime>

namespace os {

// The calendar time of time in the system's time zone, as the system's own
// clock shows it. On Windows that is the zone of the Windows settings: the C
// run-time's localtime follows the TZ variable instead, when one is set, and
// reads it in a form of its own.
std::tm LocalTime(std::time_t time);

} // namespace os
