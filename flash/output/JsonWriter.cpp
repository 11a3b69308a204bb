#include "flash/output/JsonWriter.h"

#include <charconv>

namespace {

// The length of the well-formed UTF-8 sequence at the start of bytes, or 0.
// Overlong forms, surrogates and code points above U+10FFFF are not well formed.
std::size_t sequenceLength(std::string_view bytes)
{
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = at(0);
    std::size_t length;
    unsigned char low = 0x80;
    unsigned char high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (bytes.size() < length || at(1) < low || at(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (at(i) < 0x80 || at(i) > 0xBF)
            return 0;
    return length;
}

} // namespace

std::string JsonString(std::string_view value)
{
    static constexpr char Hex[] = "0123456789abcdef";
    std::string text = "\"";
    for (std::size_t i = 0; i < value.size();) {
        const char c = value[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            // A host or file name in another encoding: what is not UTF-8
            // becomes U+FFFD, one for each byte, so the object stays valid JSON.
            const std::size_t n = sequenceLength(value.substr(i));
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
