#pragma once

#include "flash/FlashIo.h"
#include "flash/FlashOptions.h"
#include "link/UploadStepper.h"

// The waits of a run. The command line always takes these defaults, which
// are the panel's; tests shorten them here.
struct FlashTiming
{
    UploadStepper::Limits limits;
    int versionWaitMs = 3000;  // --verify: for the report that answers ConnectNotice
    int verifyWaitMs = 30000;  // --verify: for the new version after the upload
};

// Uploads options.imagePath to the device and reports it: progress and
// diagnostics on err, then the result line (or the JSON object) on out.
// Returns the exit code.
int RunFlash(const FlashOptions &options, const FlashIo &io, const FlashTiming &timing = {});
