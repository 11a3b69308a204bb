#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

using TBytes = std::vector<std::uint8_t>;

namespace Frame {

constexpr std::uint8_t CommandStart = 13; // also the start of every status frame
constexpr std::uint8_t ReplyStart = 15;   // a transfer reply

constexpr std::uint8_t CmdConnectNotice = 18;
constexpr std::uint8_t CmdSetPosition = 178;
constexpr std::uint8_t CmdUpdateStart = 179;

constexpr std::uint8_t TypeCurrent = 8;
constexpr std::uint8_t TypePosition = 9;
constexpr std::uint8_t TypeVersion = 255;

constexpr std::size_t CommandSize = 3;
constexpr std::size_t StatusSize = 3;
constexpr std::size_t TransferReplySize = 1436;

} // namespace Frame

// Command frames, panel to device: 13, command, value.
TBytes ConnectNotice();
TBytes SetPosition(std::uint8_t position);
TBytes UpdateStart();
