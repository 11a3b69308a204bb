/*
 * Builds the frames the device sends, steps the sequence byte of data blocks, and turns protocol
 * numbers into words for the log. The functions share no state, so each result depends on the
 * argument alone. The lookups for commands, status types and replies fall back to a general word,
 * so an unexpected value can still be logged.
 */
#include "sim/SimFrames.h"

#include "sim/SimOptions.h"

#include <cstdio>

SimBytes simStatusFrame(std::uint8_t type, std::uint8_t value)
{
    return {SimFrame::CommandStart, type, value};
}

SimBytes simTransferReply(std::uint8_t code)
{
    // Bytes 2 onwards carry nothing for the panel; zeros keep them readable in a capture.
    SimBytes reply(SimFrame::ReplySize, 0);
    reply[0] = SimFrame::ReplyStart;
    reply[1] = code;
    return reply;
}

std::uint8_t simNextSequence(std::uint8_t seq)
{
    // The low seven bits count while the flag stays set: 0xFF + 1 is 0x100, masked to 0, giving
    // 0x80.
    return std::uint8_t(SimFrame::BlockFlag | ((seq + 1) & 0x7F));
}

std::string simCommandName(std::uint8_t command)
{
    switch (command) {
    case SimFrame::CmdConnectNotice: return "ConnectNotice";
    case SimFrame::CmdSetPosition: return "SetPosition";
    case SimFrame::CmdUpdateStart: return "UpdateStart";
    default: return "UnknownCommand";
    }
}

std::string simStatusName(std::uint8_t type)
{
    switch (type) {
    case SimFrame::TypeCurrent: return "CurrentReport";
    case SimFrame::TypePosition: return "PositionReport";
    case SimFrame::TypeVersion: return "VersionReport";
    default: return "StatusFrame";
    }
}

std::string simReplyName(int code)
{
    switch (code) {
    case 0: return "ack";
    case 1: return "boot partition error";
    case 2: return "NACK TX queue";
    case 3: return "NACK TX memory";
    case 4: return "sequence error";
    case 5: return "NACK RX time";
    case 6: return "read/write error";
    case 90: return "clearing";
    default: return "unknown";
    }
}

std::string simStepName(int step)
{
    // The special steps are plain integers too, so they are picked out before the number is
    // printed as a block's.
    if (step == SimStepSize)
        return "the size frame";
    if (step == SimStepClearing)
        return "the end of clearing";
    return "block " + std::to_string(step);
}

std::string simHex(std::uint8_t byte)
{
    char text[8];
    // Two digits at least, so 5 becomes 0x05.
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}
