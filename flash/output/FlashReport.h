#pragma once

#include "flash/output/ExitCode.h"
#include "flash/output/FlashIo.h"

#include <cstdint>
#include <optional>
#include <string>

// What a run reports at its end.
struct FlashReport
{
    std::string host; // the device, as given
    int port = 0;
    std::string text; // the result line
    FlashExit exit = FlashExit::Ok;
    bool skipped = false; // --skip-current: the device already ran the version asked
    int attempts = 1;     // connects tried, retries included
    std::int64_t bytesSent = 0;
    std::int64_t imageSize = 0;
    double seconds = 0;
    std::string sha256; // the image's, lower-case hex; empty when it was not read
    std::optional<std::uint8_t> versionBefore;
    std::optional<std::uint8_t> versionAfter;
};

// The result line, or with json the one JSON object, on out. Returns the exit code.
int PrintReport(const FlashReport &report, bool json, const FlashIo &io);
