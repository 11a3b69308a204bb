#include "link/LogFile.h"

#include "os/AppendFile.h"
#include "os/SameFile.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace {

// A cap below this would leave no room for a line.
constexpr std::uint64_t SmallestCap = 1024;

constexpr const char *MovedText = "log begun anew: the file was moved or deleted";

} // namespace

std::string LogHelp(const std::string &file)
{
    return "Append a line for every frame and link event to " + file +
           ". Lines that repeat, frames received among them, are counted in one REPEATED line. A " + file +
           " moved or deleted is begun anew within a second.";
}

std::string LogMaxMbHelp(const std::string &file)
{
    return "When " + file + " reaches N MB (1 MB = 1,048,576 bytes; default " + std::to_string(LogMaxMbDefault) +
           "), rename it to " + file + ".1, replacing an older one, and begin a new " + file +
           ": the two never hold more than twice N MB. Needs --log.";
}

bool LogFile::Open(const std::string &path, std::uint64_t maxBytes)
{
    Close();
    m_path = path;
    m_maxBytes = std::max(maxBytes, SmallestCap);
    m_error.clear();
    if (!OpenAtPath())
        return false;
    if (m_size >= m_maxBytes && !Rotate())
        return false;
    return true;
}

bool LogFile::OpenAtPath()
{
    // Appended, so the lines of earlier runs stay for the field engineer.
    m_file = os::OpenToAppend(m_path);
    if (!m_file)
        return Fail("cannot open the log file '" + m_path + "': ");
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(m_path, ec);
    m_size = ec ? 0 : std::uint64_t(size);
    return true;
}

bool LogFile::Rotate(std::string_view next)
{
    // Moved away meanwhile: what is at the path now is not ours to rename.
    const bool moved = !os::IsStillAt(m_file, m_path);
    std::fclose(m_file);
    m_file = nullptr;
    if (moved) {
        if (!OpenAtPath())
            return false;
        // What now is at the path may itself be full.
        return m_size + next.size() > m_maxBytes ? Rotate(next) : Begin(MovedText, next);
    }
    std::error_code ec;
    // Removed first: a rename onto an existing file fails on some systems.
    std::filesystem::remove(m_path + ".1", ec);
    std::filesystem::rename(m_path, m_path + ".1", ec);
    if (ec) {
        // Written on, the file would pass the cap: better no more lines.
        m_error = "cannot rename the log file '" + m_path + "' to '" + m_path + ".1': " + ec.message();
        return false;
    }
    return OpenAtPath() && Begin("log continued: the lines before are in " + m_path + ".1", next);
}

bool LogFile::Begin(const std::string &why, std::string_view next)
{
    if (!Opening)
        return true;
    return Put(Opening(why, next)) &&
           (std::fflush(m_file) == 0 || Fail("cannot write the log file '" + m_path + "': "));
}

bool LogFile::Write(std::string_view text)
{
    if (!m_file)
        return false;
    const std::size_t longest = std::size_t(m_maxBytes / 4);
    std::string_view pending; // lines that fit, written in one go
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size() - 1) + 1;
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end);
        std::string cut;
        if (line.size() > longest) {
            cut.assign(line.substr(0, longest - 1)).push_back('\n');
            line = cut;
        }
        if (m_size + pending.size() + line.size() > m_maxBytes) {
            if (!Put(pending) || !Rotate(line))
                return false;
            pending = {};
        }
        if (!cut.empty()) {
            if (!Put(pending) || !Put(cut))
                return false;
            pending = {};
        } else if (pending.empty()) {
            pending = line;
        } else {
            pending = std::string_view(pending.data(), pending.size() + line.size());
        }
    }
    return Put(pending) && (std::fflush(m_file) == 0 || Fail("cannot write the log file '" + m_path + "': "));
}

bool LogFile::Put(std::string_view bytes)
{
    if (bytes.empty())
        return true;
    if (std::fwrite(bytes.data(), 1, bytes.size(), m_file) != bytes.size())
        return Fail("cannot write the log file '" + m_path + "': ");
    m_size += bytes.size();
    return true;
}

bool LogFile::Watch()
{
    if (!m_file || os::IsStillAt(m_file, m_path))
        return true;
    std::FILE *moved = m_file;
    const std::uint64_t size = m_size;
    if (OpenAtPath()) {
        std::fclose(moved);
        return Begin(MovedText);
    }
    m_file = moved;
    m_size = size;
    return false;
}

bool LogFile::Close()
{
    if (!m_file)
        return true;
    const bool ok = std::fclose(m_file) == 0 || Fail("cannot write the log file '" + m_path + "': ");
    m_file = nullptr;
    return ok;
}

bool LogFile::Fail(const std::string &what)
{
    m_error = what + std::generic_category().message(errno);
    return false;
}
