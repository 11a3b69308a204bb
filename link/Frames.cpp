/*
 * Builds the three-byte command frames for the device through one helper, so SetPosition(5) gives
 * 13, 178, 5.
 */
#include "link/Frames.h"

namespace {
TBytes command(std::uint8_t code, std::uint8_t value)
{
    return TBytes{Frame::CommandStart, code, value};
}
} // namespace

TBytes ConnectNotice()
{
    return command(Frame::CmdConnectNotice, 0);
}

TBytes SetPosition(std::uint8_t position)
{
    return command(Frame::CmdSetPosition, position);
}

TBytes UpdateStart()
{
    return command(Frame::CmdUpdateStart, 1);
}
