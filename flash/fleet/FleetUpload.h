#pragma once

#include "flash/options/FlashOptions.h"
#include "flash/output/FlashIo.h"
#include "flash/upload/DeviceUpload.h"

#include <cstdint>
#include <span>
#include <string>

class TrafficLog;

// Uploads image to every device of options.targets, options.parallel at a
// time, starting none after options.maxFailures have failed (0: no limit).
// Prints one line, or one JSON object on a line, per device on out in the
// order given, each as soon as it and all before it are done; on err each
// device's text with the device named, and a summary line at the end; on a
// terminal one progress line for all. Each device's traffic goes to log with
// its name. Returns the highest of the devices' exit codes.
int UploadToFleet(const FlashOptions &options, std::span<const std::uint8_t> image, const std::string &sha256,
             TrafficLog &log, const FlashIo &io, const FlashTiming &timing = {});
