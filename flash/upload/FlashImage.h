#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The firmware image, read whole before anything is sent.
struct ImageRead
{
    std::optional<std::vector<std::uint8_t>> bytes; // none when it cannot be sent
    bool missing = false;                           // no such file
    bool interrupted = false;                       // Ctrl+C came while it was read
    std::string error;                              // why not, for standard error
};

// Reads path whole. An image that is missing, no regular file (a FIFO, a
// device, a folder, a socket: never opened for reading), unreadable, empty
// or larger than an upload can count is refused with its reason; a file is
// read for at most one byte more than that. interrupted is asked between two
// reads while more of the file is to come.
ImageRead ReadImage(const std::string &path, const std::function<bool()> &interrupted = {});
