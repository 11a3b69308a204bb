#include "os/RegularFile.h"

#include "os/InterruptCheck.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace os {

namespace {

constexpr std::size_t Chunk = 64 * 1024;

#ifdef _WIN32
std::string windowsWords(DWORD code)
{
    char text[256] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                        0, text, sizeof text, nullptr);
    std::string words(text, length);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.'))
        words.pop_back();
    return words.empty() ? "Windows error " + std::to_string(code) : words;
}
#else
FileKind kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return FileKind::Regular;
    if (S_ISDIR(mode))
        return FileKind::Folder;
    if (S_ISFIFO(mode))
        return FileKind::Pipe;
    if (S_ISSOCK(mode))
        return FileKind::Socket;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return FileKind::Device;
    return FileKind::Other;
}
#endif

// Reads a regular file's bytes into contents, at most cap of them, in
// chunks that stay within what was reserved for the file's size: a read past
// the end would grow the buffer to twice the file, and copy it. readSome
// reads up to want bytes to data and gives the count, 0 at the end, or -1
// with contents.failure set; a read to be tried again gives -2. A stop is
// honoured between two reads of a file with more to come only: one read in
// one go has no middle to stop in.
template <typename ReadSome>
void readChunks(FileContents &contents, std::size_t cap, const std::function<bool()> &interrupted,
                ReadSome readSome)
{
    contents.bytes.reserve(std::size_t(std::min<std::uintmax_t>(contents.size + 1, cap)));
    while (contents.bytes.size() < cap) {
        const std::size_t start = contents.bytes.size();
        if (start > 0 && start < contents.size && Asked(interrupted)) {
            contents.interrupted = true;
            return;
        }
        std::size_t want = std::min(Chunk, cap - start);
        if (start < contents.bytes.capacity())
            want = std::min(want, contents.bytes.capacity() - start);
        contents.bytes.resize(start + want);
        const long got = readSome(contents.bytes.data() + start, want);
        contents.bytes.resize(start + std::size_t(got > 0 ? got : 0));
        if (got == -2)
            continue;
        if (got <= 0)
            return;
    }
}

// Whole: up to limit + 1 bytes of a file no larger than limit. Not whole:
// the first limit bytes of a regular file of any size.
FileContents readRegular(const std::string &path, std::size_t limit, const std::function<bool()> &interrupted,
                         bool whole)
{
    FileContents contents;
    const std::size_t cap = whole ? limit + 1 : limit;
#ifdef _WIN32
    const std::wstring name = std::filesystem::path(path).wstring();
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
            contents.kind = FileKind::Other;
            contents.failure = windowsWords(code);
        }
        return contents;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        contents.kind = FileKind::Folder;
        return contents;
    }
    // A pipe without a server fails here at once; one with a server, a console
    // or NUL opens, and GetFileType tells them from a file on a disk.
    const HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        contents.kind = FileKind::Other;
        contents.failure = windowsWords(GetLastError());
        return contents;
    }
    const DWORD type = GetFileType(file);
    LARGE_INTEGER size{};
    if (type != FILE_TYPE_DISK || !GetFileSizeEx(file, &size)) {
        contents.kind = type == FILE_TYPE_PIPE ? FileKind::Pipe : type == FILE_TYPE_CHAR ? FileKind::Device
                                                                                           : FileKind::Other;
        CloseHandle(file);
        return contents;
    }
    contents.kind = FileKind::Regular;
    contents.size = std::uintmax_t(size.QuadPart);
    if (whole && contents.size > limit) {
        CloseHandle(file);
        return contents;
    }
    readChunks(contents, cap, interrupted, [&](std::uint8_t *data, std::size_t want) -> long {
        DWORD got = 0;
        if (!ReadFile(file, data, DWORD(want), &got, nullptr)) {
            contents.failure = windowsWords(GetLastError());
            return -1;
        }
        return long(got);
    });
    CloseHandle(file);
#else
    struct stat status{};
    if (::stat(path.c_str(), &status) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) {
            contents.kind = FileKind::Other;
            contents.failure = std::strerror(errno);
        }
        return contents;
    }
    contents.kind = kindOf(status.st_mode);
    if (contents.kind != FileKind::Regular)
        return contents;
    // Not blocking: what was a file at stat() may be a FIFO by now. What the
    // descriptor names is checked again once it is open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        contents.failure = std::strerror(errno);
        return contents;
    }
    if (::fstat(fd, &status) != 0) {
        contents.failure = std::strerror(errno);
        ::close(fd);
        return contents;
    }
    contents.kind = kindOf(status.st_mode);
    contents.size = std::uintmax_t(status.st_size);
    if (contents.kind != FileKind::Regular || (whole && contents.size > limit)) {
        ::close(fd);
        return contents;
    }
    readChunks(contents, cap, interrupted, [&](std::uint8_t *data, std::size_t want) -> long {
        const ssize_t got = ::read(fd, data, want);
        if (got >= 0)
            return long(got);
        if (errno == EINTR)
            return -2;
        contents.failure = std::strerror(errno);
        return -1;
    });
    ::close(fd);
#endif
    return contents;
}

} // namespace

FileContents ReadRegularFile(const std::string &path, std::size_t limit, const std::function<bool()> &interrupted)
{
    return readRegular(path, limit, interrupted, true);
}

FileContents ReadRegularFileStart(const std::string &path, std::size_t limit)
{
    return readRegular(path, limit, {}, false);
}

const char *FileKindWords(FileKind kind)
{
    switch (kind) {
    case FileKind::Missing:
        return "missing";
    case FileKind::Regular:
        return "a regular file";
    case FileKind::Folder:
        return "a folder";
    case FileKind::Pipe:
        return "a named pipe (FIFO)";
    case FileKind::Socket:
        return "a socket";
    case FileKind::Device:
        return "a device";
    case FileKind::Other:
        break;
    }
    return "no regular file";
}

} // namespace os
