#pragma once

#include "flash/options/DeviceAddress.h"
#include "flash/options/FlashDefaults.h"
#include "flash/output/FlashIo.h"
#include "flash/output/FlashReport.h"
#include "link/UploadStepper.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

class TrafficLog;
struct FlashOptions;

// The waits of a run. The command line always takes these defaults: the
// stepper's limits, which the update dialog has too, and kelo-flash's own
// waits; tests shorten them here.
struct FlashTiming
{
    UploadStepper::Limits limits;
    // --verify, --skip-current: for the report that answers ConnectNotice.
    int versionWaitMs = FlashDefault::VersionWaitMs;
    int verifyWaitMs = FlashDefault::VerifyWaitMs;   // --verify: for the new version after the upload
    // --retries: the pause before the first retry, doubled for each one after, up to the most.
    int retryPauseMs = FlashDefault::RetryPauseMs;
    int retryPauseMaxMs = FlashDefault::RetryPauseMostMs;
};

// What every device of a run is asked, from the command line.
struct UploadSettings
{
    std::string imagePath; // FILE, as given: the image's line and the log name it
    bool verify = false;   // --verify
    // --expect-version: the version --verify wants, or --skip-current skips at.
    std::optional<std::uint8_t> expectVersion;
    bool skipCurrent = false;
    int retries = 0;
    bool quiet = false;
    bool json = false;         // --json: the report is an object; --verify's line goes to err
    bool progressJson = false; // --progress json: objects in place of the progress lines
};
UploadSettings UploadSettingsOf(const FlashOptions &options);

// One device's upload, from the connect to its report. The image has been
// read, and the traffic log opened, before the first device is connected.
struct DeviceUpload
{
    const UploadSettings &settings; // what is asked of every device
    DeviceAddress device;
    std::span<const std::uint8_t> image;
    TrafficLog *log = nullptr; // may be null
    std::string sha256;        // the image's, lower-case hex, for the report and the log; computed once a run
    // Set: the image bytes the device has acknowledged go here, and its own
    // progress is not drawn (several devices share one line).
    std::function<void(std::int64_t bytes)> acknowledged;
};

// "Uploading FILE (N bytes, SHA-256 HEX)": what the image is, as standard
// error tells it before the upload.
std::string UploadingLine(const std::string &imagePath, std::size_t size, const std::string &sha256);

// Uploads job.image to job.device: progress and diagnostics on io.err, the
// result in the report returned; prints nothing on io.out but --verify's
// "version 01 -> 02". With --skip-current it asks the version first, on the
// upload's own connection; with --retries it starts again on a new one.
FlashReport UploadToDevice(const DeviceUpload &job, const FlashIo &io, const FlashTiming &timing = {});
