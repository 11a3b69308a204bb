#include "flash/upload/UploadDriver.h"

#include "flash/FlashLink.h"
#include "flash/upload/FlashProgress.h"
#include "link/TransferFrames.h"
#include "link/UploadLog.h"
#include "os/InterruptCheck.h"

#include <algorithm>
#include <stdexcept>

namespace {

// Ends the stepper's current action early; the attempt is over.
struct Stop
{
};

} // namespace

UploadDriver::UploadDriver(FlashLink &link, FlashProgress &progress, std::function<bool()> interrupted)
    : m_link(link), m_progress(progress), m_interrupted(std::move(interrupted))
{
}

UploadOutcome UploadDriver::Run(std::span<const std::uint8_t> image, const UploadStepper::Limits &limits,
                                 const std::string &imageName, const std::string &sha256)
{
    m_outcome = UploadOutcome{};
    m_sizeAwaited = false;
    m_watchdog.reset();
    m_nextTick.reset();
    const auto started = Clock::now();

    TrafficLog *const log = m_link.Log();
    m_stepper.LimitExpired = [log](UploadStepper::Limit limit, const UploadStepper::Limits &attempt) {
        LogLimitExpired(log, limit, attempt);
    };
    LogUploadStarted(log, imageName, std::int64_t(image.size()), sha256);
    m_stepper.Prepare();
    m_stepper.Start(image, limits);
    for (;;) {
        const UploadStepper::Action action = m_stepper.Next();
        if (action.kind == UploadStepper::Kind::Finished) {
            m_outcome.end = action.end;
            LogUploadEnded(log, action.text);
            break;
        }
        try {
            Perform(action);
        } catch (const Stop &) {
            m_stepper.Failed();
        } catch (const std::exception &e) {
            m_outcome.linkLost = true;
            if (m_outcome.linkReason.empty())
                m_outcome.linkReason = e.what();
            m_stepper.Failed();
        }
    }
    m_outcome.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    m_outcome.bytesSent = std::min<std::int64_t>(m_outcome.bytesSent, std::int64_t(image.size()));
    return m_outcome;
}

void UploadDriver::Perform(const UploadStepper::Action &action)
{
    using Kind = UploadStepper::Kind;
    switch (action.kind) {
    case Kind::Write:
        // Between frames: the place to stop without leaving half a block.
        if (Asked(m_interrupted)) {
            m_outcome.interrupted = true;
            throw Stop{};
        }
        m_link.Write(*action.frame, action.length);
        break;
    case Kind::ResetReply:
        m_link.ResetReply();
        break;
    case Kind::StartWatchdog:
        m_watchdog = Clock::now() + std::chrono::milliseconds(action.ms);
        break;
    case Kind::StopWatchdog:
        m_watchdog.reset();
        break;
    case Kind::StartTicker:
        m_tickMs = action.ms;
        m_nextTick = Clock::now() + std::chrono::milliseconds(action.ms);
        break;
    case Kind::StopTicker:
        m_nextTick.reset();
        break;
    case Kind::StartPump:
    case Kind::ProcessEvents:
    case Kind::ProcessEventsIfReplied:
        break; // no event loop to keep going
    case Kind::AwaitReply:
    case Kind::AwaitClearingEnd:
        Await();
        break;
    case Kind::ShowCaption:
        m_progress.Caption(action.caption);
        break;
    case Kind::ShowClearingCount:
        m_progress.ClearingCount(action.count);
        break;
    case Kind::ShowBytesSent:
        m_outcome.bytesSent = action.count;
        m_progress.BytesSent(action.count, action.progress);
        break;
    case Kind::ShowProgress:
    case Kind::Finished:
        break;
    }
}

void UploadDriver::Await()
{
    const bool sizeWait = !m_sizeAwaited;
    m_sizeAwaited = true;
    std::int32_t code = m_link.ReplyCode();
    while (m_stepper.Waiting(code)) {
        if (Asked(m_interrupted)) {
            m_outcome.interrupted = true;
            throw Stop{};
        }
        if (!m_link.IsUp()) {
            m_outcome.linkLost = true;
            m_outcome.linkReason = m_link.LostReason();
            throw Stop{};
        }
        Clock::time_point until = Clock::time_point::max();
        if (m_watchdog)
            until = std::min(until, *m_watchdog);
        if (m_nextTick)
            until = std::min(until, *m_nextTick);
        m_link.Poll(until);

        // A reply that came in time wins over a limit reached meanwhile.
        code = m_link.ReplyCode();
        if (!m_stepper.Waiting(code))
            break;
        const auto now = Clock::now();
        if (m_watchdog && now >= *m_watchdog) {
            m_watchdog.reset();
            m_stepper.WatchdogExpired();
        }
        if (m_nextTick && now >= *m_nextTick) {
            *m_nextTick += std::chrono::milliseconds(m_tickMs);
            m_progress.ClearingCount(m_stepper.ClearingTick());
        }
    }
    if (sizeWait)
        m_outcome.sizeReply = code;
    m_outcome.lastReply = code;
    m_stepper.Replied(code);
}
