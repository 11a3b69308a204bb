#pragma once

#include <optional>
#include <string>
#include <string_view>

// The one rule for a number on our command lines, ports included: decimal
// digits with an optional '+', blanks around them allowed (scripts have
// written " +6000 "), from low to high. None for anything else, an overflow
// included.
std::optional<long long> ParseNumber(std::string_view text, long long low, long long high);

// "a number from 1 to 65535": what an error says was expected.
std::string NumberRange(long long low, long long high);
