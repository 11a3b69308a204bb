#pragma once

#include "flash/output/RedrawnLine.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

// How an upload to several devices shows its progress on a terminal: one
// line for all of them, redrawn in place at most ten times a second,
//   Devices: 12 of 64 done, 2 failed, 8 running; 3412 of 16384 kB sent (20%)
// Lines written through Print go above it: it is wiped first and drawn again
// later. Without a terminal nothing is drawn and lines only pass through.
// Every member may be called from any thread; a line is never cut by another.
class FleetProgress
{
public:
    using Write = std::function<void(std::string_view text)>;

    // draw: where the line is drawn (standard error); terminal: whether to draw it.
    FleetProgress(Write draw, bool terminal, std::size_t devices, std::int64_t imageSize);

    void Started(std::size_t device);
    // The image bytes the device has acknowledged so far.
    void Acknowledged(std::size_t device, std::int64_t bytes);
    void Finished(std::size_t device, bool failed);

    // Writes whole lines of text with to, out of the summary line's way.
    void Print(const Write &to, std::string_view text);
    // Draws the line, unless it was drawn less than a tenth of a second ago.
    void Redraw();
    // Wipes the line for good.
    void Done();

    // The line as it would be drawn now.
    std::string Line() const;

private:
    void Wipe(); // with m_mutex held

    const Write m_draw;
    const bool m_terminal;
    const std::size_t m_devices;
    const std::int64_t m_imageSize;
    std::unique_ptr<std::atomic<std::int64_t>[]> m_bytes; // per device

    mutable std::mutex m_mutex;
    std::size_t m_running = 0;
    std::size_t m_done = 0;
    std::size_t m_failed = 0;
    bool m_over = false; // Done: never drawn again
    RedrawnLine m_line;
};
