#pragma once

#include "flash/output/RedrawnLine.h"
#include "link/UploadStepper.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class ProgressJson;

// How the upload shows its progress on standard error.
//   Terminal: one line redrawn in place: bytes sent of the total, per cent,
//             speed and time left; while the device clears its memory, that.
//   Plain:    a line each time another tenth of the image has gone, and one
//             when clearing begins: for logs and pipes.
//   Quiet:    nothing.
class FlashProgress
{
public:
    enum class Mode { Quiet, Plain, Terminal };
    using Write = std::function<void(std::string_view text)>;

    FlashProgress(Mode mode, Write write, std::int64_t imageSize);

    // The phase the stepper's caption names.
    void Caption(UploadCaption caption);
    void ClearingCount(std::int64_t count);
    // count: image bytes put into blocks and acknowledged; percent: 0 to 100.
    void BytesSent(std::int64_t count, float percent);
    // Ends the redrawn line, if one is open.
    void Done();
    // --progress json: also tell json each step; null for none.
    void Mirror(ProgressJson *json) { m_json = json; }
    // Also tells hook each count of BytesSent, whatever the mode: a run of
    // several devices sums them up in a line of its own.
    void OnAcknowledged(std::function<void(std::int64_t count)> hook) { m_acknowledged = std::move(hook); }

private:
    using Clock = std::chrono::steady_clock;

    void Draw(const std::string &line, bool force);

    Mode m_mode;
    Write m_write;
    ProgressJson *m_json = nullptr;
    std::int64_t m_size;
    bool m_clearing = false;
    int m_nextTenth = 1; // Plain: the next tenth that gets a line
    Clock::time_point m_dataStart{};
    RedrawnLine m_line; // Terminal
    std::function<void(std::int64_t)> m_acknowledged;
};
