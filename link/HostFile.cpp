#include "link/HostFile.h"

#include "core/Utf8.h"
#include "os/RegularFile.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr char32_t Replacement = 0xFFFD;
constexpr char32_t ByteOrderMark = 0xFEFF;
constexpr const char *Utf8Mark = "\xEF\xBB\xBF";
constexpr std::size_t HostPrefix = 64 * 1024;

void appendUtf8(std::string &text, char32_t c)
{
    if (c < 0x80) {
        text += char(c);
    } else if (c < 0x800) {
        text += char(0xC0 | (c >> 6));
        text += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        text += char(0xE0 | (c >> 12));
        text += char(0x80 | ((c >> 6) & 0x3F));
        text += char(0x80 | (c & 0x3F));
    } else {
        text += char(0xF0 | (c >> 18));
        text += char(0x80 | ((c >> 12) & 0x3F));
        text += char(0x80 | ((c >> 6) & 0x3F));
        text += char(0x80 | (c & 0x3F));
    }
}


// UTF-8 as it stands; each byte that is not part of a well-formed sequence
// becomes U+FFFD when the file is marked, and the whole line is read as
// Latin-1 when it is not.
std::string decode8Bit(std::string_view line, bool marked)
{
    std::string text;
    text.reserve(line.size());
    for (std::size_t i = 0; i < line.size();) {
        const std::size_t length = Utf8SequenceLength(line.substr(i));
        if (length == 0 && !marked) {
            std::string latin1;
            for (const char c : line)
                appendUtf8(latin1, char32_t(std::uint8_t(c)));
            return latin1;
        }
        if (length == 0) {
            appendUtf8(text, Replacement);
            ++i;
            continue;
        }
        text.append(line.substr(i, length));
        i += length;
    }
    return text;
}

// The first line of UTF-16 text after its mark. A surrogate without its
// partner reads as U+FFFD, and so does an odd byte at the end, unless it is
// all there is.
std::string decode16Bit(std::string_view bytes, bool littleEndian)
{
    const auto unit = [&bytes, littleEndian](std::size_t i) {
        const auto first = std::uint8_t(bytes[i]), second = std::uint8_t(bytes[i + 1]);
        return littleEndian ? char16_t(first | second << 8) : char16_t(first << 8 | second);
    };
    std::string text;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t c = unit(i);
        if (c == u'\r' || c == u'\n')
            return text;
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size()) {
            const char16_t next = unit(i + 2);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                appendUtf8(text, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(next) - 0xDC00));
                i += 2;
                continue;
            }
        }
        // A second mark right after the first is dropped, as a decoder that looks for one would.
        if (i == 0 && c == ByteOrderMark)
            continue;
        appendUtf8(text, c >= 0xD800 && c <= 0xDFFF ? Replacement : char32_t(c));
    }
    if (bytes.size() % 2 == 1 && bytes.size() > 1)
        appendUtf8(text, Replacement);
    return text;
}

bool startsWith(std::string_view bytes, std::string_view prefix)
{
    return bytes.substr(0, prefix.size()) == prefix;
}

} // namespace

std::string_view WithoutUtf8Mark(std::string_view text)
{
    static_assert(std::string_view(Utf8Mark).size() == Utf8MarkSize);
    return startsWith(text, Utf8Mark) ? text.substr(Utf8MarkSize) : text;
}

std::optional<std::string> FirstLineOf(std::string_view bytes)
{
    bool marked = false;
    if (const std::string_view rest = WithoutUtf8Mark(bytes); rest.size() != bytes.size()) {
        bytes = rest;
        if (bytes.empty())
            return std::nullopt;
        marked = true;
    } else if (startsWith(bytes, "\xFF\xFE") || startsWith(bytes, "\xFE\xFF")) {
        const bool littleEndian = bytes[0] == '\xFF';
        bytes.remove_prefix(2);
        if (bytes.empty())
            return std::nullopt;
        return decode16Bit(bytes, littleEndian);
    }
    if (bytes.empty())
        return std::nullopt;
    // CR and LF never occur inside a multi-byte UTF-8 sequence, so the line can
    // be cut before it is decoded; the rest of the file cannot spoil it.
    std::string_view line = bytes.substr(0, std::min(bytes.find_first_of("\r\n"), bytes.size()));
    // A second mark right after the first is dropped, as in UTF-16.
    if (marked)
        line = WithoutUtf8Mark(line);
    return decode8Bit(line, marked);
}

std::optional<std::string> ReadHostLine(const std::filesystem::path &path)
{
    // Only the first line matters; a few kilobytes hold any host name. What is
    // no regular file (a FIFO would block the panel's start, a device never
    // ends) is not read: it holds no line, as a missing file.
    const os::FileContents file = os::ReadRegularFileStart(path.string(), HostPrefix);
    if (file.kind != os::FileKind::Regular || !file.failure.empty())
        return std::nullopt;
    return FirstLineOf({reinterpret_cast<const char *>(file.bytes.data()), file.bytes.size()});
}
