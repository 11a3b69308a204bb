#include "sim/SimInbound.h"

namespace {

using Phase = SimUpload::Phase;
using Kind = SimInFrame::Kind;

// Which frame the byte `b` starts in this phase, if any.
std::optional<Kind> frameStartingWith(std::uint8_t b, Phase phase)
{
    // Commands may come at any time; 13 never starts a data block (bit 7 clear).
    if (b == SimFrame::CommandStart)
        return Kind::Command;
    switch (phase) {
    case Phase::AwaitSize:
        if (b == SimFrame::SizeStart)
            return Kind::Size;
        break;
    case Phase::AwaitBlock:
        if (b & SimFrame::BlockFlag)
            return Kind::Block;
        break;
    case Phase::AwaitRepeat:
        // Whatever comes now is the repetition. After an empty image the panel
        // repeats its size frame buffer, which starts with 9, not with a sequence byte.
        return Kind::Repeat;
    case Phase::Idle:
    case Phase::Clearing:
        break;
    }
    return std::nullopt;
}

std::size_t lengthOf(Kind kind)
{
    switch (kind) {
    case Kind::Command: return SimFrame::CommandSize;
    case Kind::Size: return SimFrame::SizeFrameSize;
    case Kind::Block:
    case Kind::Repeat: return SimFrame::BlockSize;
    case Kind::Skipped: break;
    }
    return 1;
}

} // namespace

std::optional<SimInFrame> simNextFrame(const std::uint8_t *data, std::size_t count, SimUpload::Phase phase)
{
    if (count == 0)
        return std::nullopt;

    SimInFrame frame;
    const std::optional<Kind> kind = frameStartingWith(data[0], phase);
    if (!kind) {
        frame.kind = Kind::Skipped;
        while (frame.length < count && !frameStartingWith(data[frame.length], phase))
            ++frame.length;
        return frame;
    }

    frame.kind = *kind;
    frame.length = lengthOf(*kind);
    if (count < frame.length)
        return std::nullopt;
    if (*kind == Kind::Command) {
        frame.command = data[1];
        frame.value = data[2];
    } else if (*kind == Kind::Size) {
        frame.size = std::uint32_t(data[1]) | std::uint32_t(data[2]) << 8 | std::uint32_t(data[3]) << 16
            | std::uint32_t(data[4]) << 24;
    }
    return frame;
}
