#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

// The traffic log's size cap, --log-max-mb of the panel and of kelo-flash.
inline constexpr int LogMaxMbDefault = 64;
inline constexpr int LogMaxMbLargest = 1024 * 1024;
inline constexpr std::uint64_t LogBytesPerMb = 1024 * 1024;
// The help texts of --log and --log-max-mb, the same for both programs,
// with file for the name of the log file.
std::string LogHelp(const std::string &file);
std::string LogMaxMbHelp(const std::string &file);

// The file of a traffic log, appended to in whole lines:
// - past its cap the file is renamed to PATH.1 (replacing an older PATH.1)
//   and a new one begun, so the two never hold more than twice the cap;
// - Watch notices a file moved or deleted from outside and begins a new one
//   at the path, as log watchers expect.
// One thread's at a time.
class LogFile
{
public:
    LogFile() = default;
    ~LogFile() { Close(); }
    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;

    // Opens path for appending; a file already at the cap is rotated first.
    // False, with Error() saying why, when it cannot be opened.
    bool Open(const std::string &path, std::uint64_t maxBytes);
    bool IsOpen() const { return m_file != nullptr; }
    // Appends text, whole lines each ending in '\n', rotating before a line
    // that would take the file past the cap. A line longer than a quarter of
    // the cap is cut to that. False when a write failed; Error() says why.
    bool Write(std::string_view text);
    // Begins a new file at the path when the open one is no longer there.
    // False when that fails; the open file is then written on.
    bool Watch();
    bool Close();
    const std::string &Error() const { return m_error; }
    const std::string &Path() const { return m_path; }

    // The line a file begun by a rotation or by Watch starts with, given
    // why it was begun and the line that follows it (empty: none yet);
    // none: no such line.
    std::function<std::string(const std::string &why, std::string_view next)> Opening;

private:
    bool OpenAtPath();
    bool Begin(const std::string &why, std::string_view next = {});
    bool Rotate(std::string_view next = {});
    bool Put(std::string_view bytes);
    bool Fail(const std::string &what);

    std::FILE *m_file = nullptr;
    std::string m_path;
    std::uint64_t m_maxBytes = 0;
    std::uint64_t m_size = 0; // of the open file
    std::string m_error;
};
