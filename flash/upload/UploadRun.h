#pragma once

#include "flash/options/FlashOptions.h"
#include "flash/output/FlashIo.h"
#include "flash/upload/DeviceUpload.h"

// Reads options.imagePath whole, then uploads it to the device and reports
// it: progress and diagnostics on err, then the result line (or the JSON
// object) on out. With several devices in options.targets, UploadToFleet takes
// them all. Returns the exit code.
int RunUpload(const FlashOptions &options, const FlashIo &io, const FlashTiming &timing = {});
