/*
 * Wraps a set of decoder hooks so that what the decoder reports is logged first and then handed to
 * the hook that was there before, if any. The wrappers keep the log's bare pointer, so the log
 * must outlive them.
 */
#include "link/DecoderLog.h"

#include "link/Frames.h"
#include "link/TrafficLog.h"

#include <string>
#include <utility>

DecoderHooks LoggingDecoderHooks(TrafficLog *log, DecoderHooks hooks)
{
    if (!log)
        return hooks;
    // The old hook moves into the capture before the assignment, so the wrapper calls it and not
    // itself.
    hooks.storeReply = [log, store = std::move(hooks.storeReply)](std::uint8_t code) {
        // Its head names it; the log's writer builds the text, as a reply comes for every block.
        const std::uint8_t head[2] = {Frame::ReplyStart, code};
        log->Frame(TrafficKind::Received, head, sizeof head, Frame::TransferReplySize);
        if (store)
            store(code);
    };
    hooks.status = [log, status = std::move(hooks.status)](std::uint8_t type, std::uint8_t value) {
        if (log->IsOpen())
            log->Line(TrafficKind::Received, StatusName(type, value));
        if (status)
            status(type, value);
    };
    hooks.skipped = [log, skipped = std::move(hooks.skipped)](std::size_t count) {
        if (log->IsOpen())
            log->Line(TrafficKind::Skipped, std::to_string(count) + (count == 1 ? " byte" : " bytes"));
        if (skipped)
            skipped(count);
    };
    return hooks;
}
