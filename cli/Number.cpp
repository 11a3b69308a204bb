/*
 * Reads a number strictly: the text is trimmed, checked to be digits throughout, converted and
 * then held against the range.
 */
#include "cli/Number.h"

#include <algorithm>
#include <charconv>

std::optional<long long> ParseNumber(std::string_view text, long long low, long long high)
{
    const std::string_view blanks = " \t\n\v\f\r";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return std::nullopt;
    text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
    // Drops one sign only; "++5" and "+ 5" fail the digit check below, as does a lone "+".
    if (text.front() == '+')
        text.remove_prefix(1);
    // from_chars alone would take a '-' and stop at the first non-digit.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Too many digits for a long long come back as an error here, not as a wrapped value. Both
    // bounds are inclusive.
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

std::string NumberRange(long long low, long long high)
{
    return "a number from " + std::to_string(low) + " to " + std::to_string(high);
}
