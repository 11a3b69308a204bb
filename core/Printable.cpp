#include "core/Printable.h"

#include <cstdio>

std::string Printable(const std::string &text)
{
    std::string shown;
    shown.reserve(text.size());
    const auto escape = [&shown](unsigned char byte) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
        shown += escaped;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (byte < ' ' || byte == 0x7f) {
            escape(byte);
        } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            // U+0080 to U+009F: some terminals take U+009B for the start of a control sequence.
            escape(byte);
            escape(next);
            ++i;
        } else {
            shown += text[i];
        }
    }
    return shown;
}
