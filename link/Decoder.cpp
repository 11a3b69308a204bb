#include "link/Decoder.h"

#include "link/Frames.h"

namespace {

// Reports skipped bytes, if any, before what comes next.
void ReportSkipped(std::size_t &skipped, const DecoderHooks &hooks)
{
    if (skipped != 0 && hooks.skipped)
        hooks.skipped(skipped);
    skipped = 0;
}

} // namespace

DecodeResult DecodeInput(InputBufferView &in, StatusValues &status, const DecoderHooks &hooks)
{
    std::size_t skipped = 0;
    while (in.Count() >= Frame::StatusSize) {
        const std::uint8_t start = in.Peek(0);

        if (start == Frame::CommandStart) {
            in.ReadByte();
            const std::uint8_t type = in.ReadByte();
            // The value byte may be 13 or 15; it is never a frame start.
            const std::uint8_t value = in.ReadByte();
            ReportSkipped(skipped, hooks);
            if (hooks.status)
                hooks.status(type, value);
            switch (type) {
            case Frame::TypeCurrent:
                status.Current = value;
                status.CurrentReported = true;
                break;
            case Frame::TypePosition:
                status.Position = value;
                status.PositionReported = true;
                // Wraps past 2^31 - 1 as a 32-bit counter does, without signed overflow.
                status.Alive = std::int32_t(std::uint32_t(status.Alive) + 1u);
                break;
            case Frame::TypeVersion:
                status.Version = value;
                break;
            default:
                break; // unknown types are consumed all the same
            }
            if (in.Count() < Frame::StatusSize && hooks.refresh)
                hooks.refresh();
            // Realign to whole frames counted from the end of the buffer, but
            // never cut into a transfer reply that follows in the same batch.
            const std::size_t rest = in.Count() % Frame::StatusSize;
            if (rest != 0 && in.Peek(0) != Frame::ReplyStart) {
                in.Extract(rest);
                skipped += rest;
            }
        } else if (start == Frame::ReplyStart) {
            // A reply is applied only once all of it is here: TCP may split it anywhere.
            if (in.Count() < Frame::TransferReplySize) {
                ReportSkipped(skipped, hooks);
                return DecodeResult::PartialReply;
            }
            ReportSkipped(skipped, hooks);
            in.ReadByte();
            const std::uint8_t code = in.ReadByte();
            if (hooks.storeReply)
                hooks.storeReply(code);
            in.Extract(Frame::TransferReplySize - 2);
        } else {
            in.ReadByte(); // not a frame start: resynchronise byte by byte
            ++skipped;
        }
    }
    ReportSkipped(skipped, hooks);
    if (in.Count() > 0 && in.Peek(0) == Frame::ReplyStart)
        return DecodeResult::PartialReply;
    return DecodeResult::Done;
}
