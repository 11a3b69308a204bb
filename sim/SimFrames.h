#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using SimBytes = std::vector<std::uint8_t>;

// The bytes on the link, as the device sees them.
namespace SimFrame {

constexpr std::uint8_t CommandStart = 13; // commands in, status frames out
constexpr std::uint8_t ReplyStart = 15;
constexpr std::uint8_t SizeStart = 9;
constexpr std::uint8_t BlockFlag = 0x80; // set in the first byte of every data block only

constexpr std::uint8_t CmdConnectNotice = 18;
constexpr std::uint8_t CmdSetPosition = 178;
constexpr std::uint8_t CmdUpdateStart = 179;

constexpr std::uint8_t TypeCurrent = 8;
constexpr std::uint8_t TypePosition = 9;
constexpr std::uint8_t TypeVersion = 255;

constexpr std::size_t CommandSize = 3;
constexpr std::size_t StatusSize = 3;
constexpr std::size_t SizeFrameSize = 5;
constexpr std::size_t BlockSize = 1436;
constexpr std::size_t BlockPayload = 1435;
constexpr std::size_t ReplySize = 1436;

constexpr std::uint8_t FirstSequence = 0x82;

constexpr std::uint8_t ReplyAck = 0;
constexpr std::uint8_t ReplySequenceError = 4;
constexpr std::uint8_t ReplyClearing = 90;

constexpr std::uint8_t GarbageByte = 0x2A; // neither 13 nor 15: the panel skips it

} // namespace SimFrame

SimBytes simStatusFrame(std::uint8_t type, std::uint8_t value);
SimBytes simTransferReply(std::uint8_t code);

// The sequence byte after `seq`: 0x83 follows 0x82, 0x80 follows 0xFF.
std::uint8_t simNextSequence(std::uint8_t seq);

// Readable names for the log.
std::string simHex(std::uint8_t byte); // 0x82
std::string simCommandName(std::uint8_t command);
std::string simStatusName(std::uint8_t type);
std::string simReplyName(int code);
std::string simStepName(int step);
