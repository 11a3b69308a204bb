#pragma once

#include "link/UploadStepper.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

class FlashLink;
class FlashProgress;

// How one upload ended.
struct UploadOutcome
{
    UploadEnd end{UploadResult::Aborted}; // UploadEndText words it as the update dialog does
    std::int64_t bytesSent = 0;     // image bytes the device acknowledged
    double seconds = 0;             // from UpdateStart to the end
    bool interrupted = false;       // stopped on request
    bool linkLost = false;          // a write failed or the link gave out
    std::string linkReason;         // why, in the system's words
    // The code that ended the size frame's wait; ReplyPending when none came.
    std::int32_t sizeReply = Transfer::ReplyPending;
    std::int32_t lastReply = Transfer::ReplyPending; // the code of the last wait that ended
};

// Drives the upload stepper on one thread with blocking waits: it performs
// each action as it comes, keeps the watchdog and the clearing ticker as
// deadlines, and waits for a reply by polling the link. The event-loop
// actions have no meaning here and are skipped.
//
// An interrupt is honoured between frames: a frame is always written whole,
// and nothing more goes out once it is seen. A link the device closed ends a
// wait at once: no reply can come over it.
class UploadDriver
{
public:
    UploadDriver(FlashLink &link, FlashProgress &progress, std::function<bool()> interrupted);

    // imageName and sha256 (hex): how the traffic log names the image.
    UploadOutcome Run(std::span<const std::uint8_t> image, const UploadStepper::Limits &limits,
                      const std::string &imageName = {}, const std::string &sha256 = {});

private:
    using Clock = std::chrono::steady_clock;

    void Perform(const UploadStepper::Action &action);
    void Await();

    FlashLink &m_link;
    FlashProgress &m_progress;
    std::function<bool()> m_interrupted;
    UploadStepper m_stepper;
    UploadOutcome m_outcome;
    bool m_sizeAwaited = false;
    std::optional<Clock::time_point> m_watchdog;
    std::optional<Clock::time_point> m_nextTick;
    int m_tickMs = 0;
};
