#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// One JSON object on one line, its members in the order they are added.
// Texts go out as UTF-8, with quotes, backslashes and control characters
// escaped; each byte that is not part of well-formed UTF-8 (a Latin-1 host
// name, say) becomes U+FFFD.
class JsonObject
{
public:
    JsonObject &Text(std::string_view key, std::string_view value);
    JsonObject &Integer(std::string_view key, std::int64_t value);
    // null when there is no value.
    JsonObject &Integer(std::string_view key, std::optional<std::int64_t> value);
    // A byte the device reported; null when it reported none.
    JsonObject &Integer(std::string_view key, std::optional<std::uint8_t> value);
    // A number with exactly `decimals` places after the point, whatever the locale.
    JsonObject &Fixed(std::string_view key, double value, int decimals);
    JsonObject &Null(std::string_view key);

    std::string Json() const { return "{" + m_members + "}"; }

private:
    void Key(std::string_view key);

    std::string m_members;
};

// value as a JSON string, quotes included.
std::string JsonString(std::string_view value);
