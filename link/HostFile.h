#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The one-line text file naming the device's host, in the working directory.
// Plain C++: the panel and kelo-flash read it through this one reader.
inline constexpr const char *HostSettingsFile = "TOSK.CFG";

// The first line of the file as UTF-8, taken whole (no trimming); nothing when
// the file is no regular file, cannot be read or holds no line. Only its
// first 64 KiB are read. CR LF, LF and CR end a line. A UTF-8 or UTF-16
// byte-order mark selects that encoding; unmarked text is
// UTF-8, or Latin-1 where its bytes are not UTF-8. What a marked file holds
// that is not text in its encoding reads as U+FFFD.
std::optional<std::string> ReadHostLine(const std::filesystem::path &path = HostSettingsFile);
// Decodes file contents the same way (for tests and fuzzing without files).
std::optional<std::string> FirstLineOf(std::string_view contents);
// text without the UTF-8 byte-order mark at its front, if it has one, as the
// reader above drops it; other lists of hosts read their first line this way.
std::string_view WithoutUtf8Mark(std::string_view text);
inline constexpr std::size_t Utf8MarkSize = 3;
