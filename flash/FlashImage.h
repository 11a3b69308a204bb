#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The firmware image, read whole before anything is sent.
struct ImageRead
{
    std::optional<std::vector<std::uint8_t>> bytes; // none when it cannot be sent
    bool missing = false;                           // no such file
    std::string error;                              // why not, for standard error
};

// Reads path whole. An image that is missing, unreadable, empty or larger
// than an upload can count is refused with its reason.
ImageRead ReadImage(const std::string &path);
