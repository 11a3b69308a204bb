/*
 * Builds a JSON object as text: each member method appends its key through Key and then its value
 * to m_members, and Json() adds the braces. Keys are neither sorted nor checked for duplicates.
 */
#include "flash/JsonWriter.h"

#include <charconv>

std::string JsonString(std::string_view value)
{
    static constexpr char Hex[] = "0123456789abcdef";
    std::string text = "\"";
    for (const char c : value) {
        switch (c) {
        case '"': text += "\\\""; break;
        case '\\': text += "\\\\"; break;
        case '\b': text += "\\b"; break;
        case '\f': text += "\\f"; break;
        case '\n': text += "\\n"; break;
        case '\r': text += "\\r"; break;
        case '\t': text += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                text += "\\u00";
                text += Hex[(c >> 4) & 0xF];
                text += Hex[c & 0xF];
            } else {
                text += c; // UTF-8 beyond ASCII is valid JSON as it stands
            }
        }
    }
    return text + "\"";
}

// Leaves the member open after the colon, so exactly one value must be appended next. The comma
// goes before every key but the first, so none trails.
void JsonObject::Key(std::string_view key)
{
    if (!m_members.empty())
        m_members += ',';
    m_members += JsonString(key) + ":";
}

JsonObject &JsonObject::Text(std::string_view key, std::string_view value)
{
    Key(key);
    m_members += JsonString(value);
    return *this;
}

JsonObject &JsonObject::Integer(std::string_view key, std::int64_t value)
{
    Key(key);
    m_members += std::to_string(value);
    return *this;
}

JsonObject &JsonObject::Integer(std::string_view key, std::optional<std::int64_t> value)
{
    return value ? Integer(key, *value) : Null(key);
}

JsonObject &JsonObject::Integer(std::string_view key, std::optional<std::uint8_t> value)
{
    return value ? Integer(key, std::int64_t(*value)) : Null(key);
}

JsonObject &JsonObject::Fixed(std::string_view key, double value, int decimals)
{
    Key(key);
    char number[64];
    const auto result = std::to_chars(number, number + sizeof number, value, std::chars_format::fixed, decimals);
    // to_chars writes no terminating null, so result.ptr marks the end; 2.5 with 2 decimals gives
    // "2.50".
    m_members.append(number, result.ptr);
    return *this;
}

JsonObject &JsonObject::Null(std::string_view key)
{
    Key(key);
    m_members += "null";
    return *this;
}
