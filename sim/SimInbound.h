#pragma once

#include "sim/SimUpload.h"

#include <cstddef>
#include <cstdint>
#include <optional>

// One whole frame from the panel at the front of the input.
struct SimInFrame
{
    enum class Kind {
        Command, // 13, command, value
        Size,    // 9, size LSB first
        Block,   // a 1436-byte data block
        Repeat,  // the last block once more
        Skipped, // bytes that start no frame here
    };
    Kind kind = Kind::Skipped;
    std::size_t length = 0; // bytes it takes from the front
    std::uint8_t command = 0;
    std::uint8_t value = 0;
    std::uint32_t size = 0;
};

// Looks only at what is buffered: a frame comes back once all of it is there,
// otherwise nothing. What may start a frame depends on the upload's phase;
// a run of bytes that cannot comes back as one Skipped frame.
std::optional<SimInFrame> simNextFrame(const std::uint8_t *data, std::size_t count, SimUpload::Phase phase);
