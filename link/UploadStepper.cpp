#include "link/UploadStepper.h"

#include "link/TransferFrames.h"

#include <limits>
#include <stdexcept>
#include <utility>

// Where the attempt stands between two decisions. Each phase plans the
// straight run of actions up to the next point where a reply code or the
// Transferring flag has to be read.
enum class UploadStepper::Phase : int {
    Idle,       // nothing planned: finished, or not started
    Begin,      // the image is in; UpdateStart is due
    SizeFrame,  // the size frame is due
    SizeReply,  // the size frame's reply has come (or not)
    DataStart,  // the data phase begins
    LoopTop,    // a pass of the block loop begins
    Clearing,   // the clearing wait has ended
    Evaluate,   // the reply for this pass is in
    Finish,     // the block loop has ended
};

enum class UploadStepper::Wait : int {
    None,
    Reply,    // for the answer to the frame just written
    Clearing, // for the code that ends the clearing
};

namespace {

// Every wording of an end is a constant text.
const char *EndWords(const UploadEnd &end)
{
    switch (end.result) {
    case UploadResult::Ok:
        return "Transfer OK!";
    case UploadResult::Timeout1:
        return "Timeout1!";
    case UploadResult::Timeout2:
        return "Timeout2!";
    case UploadResult::CannotLoad:
        return "Cannot load file!";
    case UploadResult::Refused:
        return ReplyText(end.code);
    case UploadResult::Aborted:
        break;
    }
    return "Aborted!";
}

} // namespace

std::string UploadEndText(const UploadEnd &end)
{
    return EndWords(end);
}

const char *UploadCaptionText(UploadCaption caption)
{
    return caption == UploadCaption::Clearing ? "Clearing memory:" : "Bytes sent:";
}

void UploadStepper::Prepare()
{
    Transferring = false;
    m_transferStep = 1;
    m_pendingCount = m_pendingNext = 0;
    m_phase = Phase::Idle;
    m_wait = Wait::None;
    m_awaiting = false;
    m_failed = false;
}

void UploadStepper::Start(std::span<const std::uint8_t> image)
{
    Start(image, Limits{});
}

void UploadStepper::Start(std::span<const std::uint8_t> image, const Limits &limits)
{
    Prepare();
    m_image = image;
    m_limits = limits;
    Transferring = true;
    if (!ImageSizeAccepted(std::int64_t(image.size()))) {
        // An empty image has no block to send and no progress to show.
        Transferring = false;
        SetResult({UploadResult::CannotLoad});
        m_phase = Phase::Finish;
        return;
    }
    m_phase = Phase::Begin;
}

UploadStepper::Action UploadStepper::Next()
{
    if (m_awaiting)
        throw std::logic_error("UploadStepper: Replied() is due before the next action.");
    if (m_pendingNext == m_pendingCount) {
        m_pendingCount = m_pendingNext = 0;
        while (m_pendingCount == 0)
            Plan();
    }
    Action action = std::move(m_pending[m_pendingNext++]);
    switch (action.kind) {
    case Kind::AwaitReply:
    case Kind::ProcessEventsIfReplied:
        m_wait = Wait::Reply;
        break;
    case Kind::AwaitClearingEnd:
        m_wait = Wait::Clearing;
        break;
    default:
        m_wait = Wait::None;
        break;
    }
    m_awaiting = action.kind == Kind::AwaitReply || action.kind == Kind::AwaitClearingEnd;
    if (action.kind == Kind::StartWatchdog)
        m_watchdogLimit = action.limit;
    return action;
}

bool UploadStepper::Waiting(std::int32_t code) const
{
    switch (m_wait) {
    case Wait::Reply:
        return Transferring && code == Transfer::ReplyPending;
    case Wait::Clearing:
        return Transferring && code == Transfer::ReplyClearing;
    case Wait::None:
        break;
    }
    return false;
}

void UploadStepper::Plan()
{
    const std::int64_t size = std::int64_t(m_image.size());
    switch (m_phase) {
    case Phase::Idle:
    case Phase::Finish: {
        Action done;
        done.kind = Kind::Finished;
        done.end = m_failed ? UploadEnd{UploadResult::Aborted} : m_result;
        done.text = EndWords(done.end);
        Push(std::move(done));
        m_phase = Phase::Idle;
        m_image = {}; // the driver may free it now
        return;
    }
    case Phase::Begin:
        m_command = UpdateStart();
        PushWrite(m_command, Frame::CommandSize); // no reply is awaited for it
        Push({.kind = Kind::ProcessEvents});
        m_phase = Phase::SizeFrame;
        return;
    case Phase::SizeFrame:
        // Sized once for the whole attempt; the size frame uses its first five bytes.
        m_blockBuffer.resize(Transfer::BlockSize);
        PutSizeFrame(m_blockBuffer, std::uint64_t(size));
        SetResult({UploadResult::CannotLoad});
        m_clearingCount = 0;
        Push({.kind = Kind::ShowClearingCount, .count = 0});
        Push({.kind = Kind::ResetReply}); // before the write: a fast reply must not be lost
        Push({.kind = Kind::StartWatchdog, .ms = m_limits.replyTimeoutMs, .limit = Limit::Reply});
        PushWrite(m_blockBuffer, Transfer::SizeFrameSize);
        Push({.kind = Kind::AwaitReply});
        m_phase = Phase::SizeReply;
        return;
    case Phase::SizeReply:
        Push({.kind = Kind::StopWatchdog});
        if (m_code == Transfer::ReplyClearing) {
            PushCaption(UploadCaption::Clearing);
            Push({.kind = Kind::StartTicker, .ms = m_limits.clearingTickMs});
        } else if (m_code == Transfer::ReplyAck) {
            PushCaption(UploadCaption::BytesSent);
            SetResult({UploadResult::Timeout1});
            m_transferStep = 2;
        } else {
            Transferring = false; // the result stays "Cannot load file!"
        }
        Push({.kind = Kind::ProcessEvents});
        m_phase = Phase::DataStart;
        return;
    case Phase::DataStart:
        Push({.kind = Kind::ShowProgress, .progress = 0.0f});
        m_bytesSent = 0;
        Push({.kind = Kind::StartWatchdog, .ms = m_limits.clearingTimeoutMs, .limit = Limit::Clearing});
        m_phase = Phase::LoopTop;
        return;
    case Phase::LoopTop:
        if (!Transferring) {
            m_phase = Phase::Finish;
            return;
        }
        if (m_transferStep == 1) {
            // The code stays 90 until the device answers again.
            Push({.kind = Kind::AwaitClearingEnd});
            m_phase = Phase::Clearing;
            return;
        }
        break;
    case Phase::Clearing:
        Push({.kind = Kind::StopTicker});
        PushCaption(UploadCaption::BytesSent);
        SetResult({UploadResult::Timeout2});
        m_transferStep = 2;
        break;
    case Phase::Evaluate:
        Evaluate(size);
        return;
    }

    // The rest of a pass, after the clearing wait if there was one.
    Push({.kind = Kind::StartPump});
    if (m_transferStep > 2) { // a block is outstanding
        Push({.kind = Kind::AwaitReply});
        m_phase = Phase::Evaluate;
        return;
    }
    // The first block is released by the reply already in.
    Evaluate(size);
}

void UploadStepper::Evaluate(std::int64_t size)
{
    Push({.kind = Kind::StopWatchdog});
    if (Transferring) {
        if (m_code == Transfer::ReplyAck) {
            Push({.kind = Kind::ShowBytesSent,
                  .count = m_bytesSent,
                  .progress = TransferProgress(m_bytesSent, m_limits.progressMaximum, size)});
            if (std::int64_t(m_bytesSent) >= size) {
                // The last block goes out twice: the device expects it.
                Transferring = false;
                SetResult({UploadResult::Ok});
            } else {
                PutDataBlock(m_blockBuffer, m_image.data(), m_image.size(), std::size_t(m_bytesSent),
                             m_transferStep);
                ++m_transferStep;
            }
            m_bytesSent += std::int32_t(Transfer::BlockPayload);
            Push({.kind = Kind::StartWatchdog, .ms = m_limits.replyTimeoutMs, .limit = Limit::Reply});
            Push({.kind = Kind::ResetReply});
            PushWrite(m_blockBuffer, Transfer::BlockSize);
        } else {
            Transferring = false;
            SetResult({UploadResult::Refused, m_code});
        }
    }
    // Events are handled once per pass: by the next pass's wait, which
    // sleeps in the event loop while the reply is pending, or here when
    // nothing is left to wait for.
    Push({.kind = Kind::ProcessEventsIfReplied});
    m_phase = Phase::LoopTop;
}

void UploadStepper::Push(Action action)
{
    if (m_pendingCount == m_pending.size())
        throw std::logic_error("UploadStepper: a plan longer than its queue.");
    m_pending[m_pendingCount++] = std::move(action);
}

void UploadStepper::PushWrite(const TBytes &frame, std::size_t length)
{
    Push({.kind = Kind::Write, .frame = &frame, .length = length});
}

void UploadStepper::PushCaption(UploadCaption caption)
{
    Push({.kind = Kind::ShowCaption, .caption = caption, .text = UploadCaptionText(caption)});
}

void UploadStepper::SetResult(UploadEnd end)
{
    m_result = end;
    m_resultText = UploadEndText(end);
}

void UploadStepper::Replied(std::int32_t code)
{
    if (!m_awaiting)
        return;
    m_code = code;
    m_awaiting = false;
    m_wait = Wait::None;
}

void UploadStepper::WatchdogExpired()
{
    const bool ends = Transferring;
    Transferring = false;
    if (ends && LimitExpired)
        LimitExpired(m_watchdogLimit, m_limits);
}

int UploadStepper::ClearingTick()
{
    const int n = m_clearingCount;
    if (n < std::numeric_limits<int>::max())
        m_clearingCount = n + 1;
    if (n > ClearingTickLimit && Transferring) {
        Transferring = false;
        if (LimitExpired)
            LimitExpired(Limit::ClearingCount, m_limits);
    }
    return m_clearingCount;
}

int UploadStepper::ClearingTick(int shown)
{
    m_clearingCount = shown;
    return ClearingTick();
}

void UploadStepper::Failed()
{
    // Whatever was planned is dropped: nothing more goes out.
    Transferring = false;
    m_failed = true;
    m_pendingCount = m_pendingNext = 0;
    m_awaiting = false;
    m_wait = Wait::None;
    m_phase = Phase::Finish;
}
