#pragma once

#include "link/InputBuffer.h"

#include <cstddef>
#include <cstdint>
#include <functional>

// The device's last reported values.
struct StatusValues
{
    std::uint8_t Current = 0;
    std::uint8_t Position = 0;
    std::uint8_t Version = 0;
    std::int32_t Alive = 0;
    // A report of each kind arrived since the display last showed it: the
    // display shows that value as confirmed again and clears the flag.
    bool CurrentReported = false;
    bool PositionReported = false;
};

struct DecoderHooks
{
    std::function<void(std::uint8_t code)> storeReply; // a whole transfer reply arrived
    std::function<void()> refresh;                     // a batch of status frames is stored
    // For a traffic log; may stay empty.
    std::function<void(std::uint8_t type, std::uint8_t value)> status; // a status frame, before it is applied
    std::function<void(std::size_t count)> skipped;                    // bytes skipped or cut since the last frame
};

enum class DecodeResult {
    Done,         // everything decodable was taken; 0 to 2 bytes may remain
    PartialReply, // a transfer reply is at the front but not yet all buffered
};

// Decodes what the device sent: 3-byte status frames and 1436-byte transfer
// replies, skipping any other byte. Takes only buffered bytes.
DecodeResult DecodeInput(InputBufferView &in, StatusValues &status, const DecoderHooks &hooks);
