#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Reading a file that a user names, with a bound. What is not a regular file
// (after symlinks) is never read: a FIFO or a device such as /dev/zero would
// block in open() or never end.
namespace os {

enum class FileKind { Missing, Regular, Folder, Pipe, Socket, Device, Other };

struct FileContents
{
    FileKind kind = FileKind::Missing;
    std::uintmax_t size = 0;         // a regular file's size when it was opened
    std::vector<std::uint8_t> bytes; // at most limit + 1: one more tells a file over the limit
    bool interrupted = false;        // interrupted() said stop between two reads
    std::string failure;             // open or read failed: the system's words; empty otherwise
};

// Reads the regular file at path, whole unless it holds more than limit
// bytes; a file whose size is already above limit is not read at all. Any
// other kind is only named. interrupted (may be empty) is asked between two
// reads while more of the file is to come.
FileContents ReadRegularFile(const std::string &path, std::size_t limit, const std::function<bool()> &interrupted);

// The first limit bytes of the regular file at path, or all of it when it is
// shorter, whatever its size; other kinds as above.
FileContents ReadRegularFileStart(const std::string &path, std::size_t limit);

// "a named pipe (FIFO)", "a folder", ...: the kind in words for a message.
const char *FileKindWords(FileKind kind);

} // namespace os
