#pragma once

#include "core/Printable.h"
#include "flash/output/FlashWords.h"
#include "os/InterruptCheck.h"

#include <functional>
#include <string>
#include <string_view>

// Where a run's text goes, and what it asks of its surroundings.
struct FlashIo
{
    std::function<void(std::string_view text)> out; // results
    std::function<void(std::string_view text)> err; // progress and diagnostics
    bool terminal = false;                          // err is a terminal: progress redraws one line
    InterruptCheck interrupted;                     // Ctrl+C asks to stop
    // --progress json's objects; none: on err. They name their device
    // themselves, so a run of several devices passes them on unchanged.
    std::function<void(std::string_view text)> progress;

    bool Interrupted() const { return Asked(interrupted); }
    // A diagnostic line on err, named after the program. What it names may
    // come from files (a host, an image's name): shown terminal-safe, on one line.
    void Say(const std::string &text) const { err(FlashWords::Program + Printable(text) + "\n"); }
};
