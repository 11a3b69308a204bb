#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The panel's image file, read for an upload with a bound: only a regular
// file (after symlinks) is opened, never in a way that blocks, and one larger
// than an upload can count (Transfer::MaxImageSize) is not read at all.
struct ImageFile
{
    bool read = false;               // a regular file, opened and read to its end
    std::uint64_t size = 0;          // its size, or more when it grew while it was read
    std::vector<std::uint8_t> bytes; // the image; empty when size is above the limit
};

ImageFile ReadImageFile(const std::string &path);
