#include "flash/output/JsonWriter.h"

#include "core/Utf8.h"

#include <charconv>

std::string JsonString(std::string_view value)
{
    static constexpr char Hex[] = "0123456789abcdef";
    std::string text = "\"";
    for (std::size_t i = 0; i < value.size();) {
        const char c = value[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            // A host or file name in another encoding: what is not UTF-8
            // becomes U+FFFD, one for each byte, so the object stays valid JSON.
            const std::size_t n = Utf8SequenceLength(value.substr(i));
            if (n > 0)
                text.append(value.substr(i, n));
            else
                text += "\xEF\xBF\xBD";
            i += n > 0 ? n : 1;
            continue;
        }
        ++i;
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
                text += c;
            }
        }
    }
    return text + "\"";
}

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
    m_members.append(number, result.ptr);
    return *this;
}

JsonObject &JsonObject::Null(std::string_view key)
{
    Key(key);
    m_members += "null";
    return *this;
}
