#include "flash/upload/UploadRun.h"

#include "flash/fleet/FleetUpload.h"
#include "flash/output/FlashReport.h"
#include "flash/upload/FlashImage.h"
#include "os/Sha256.h"
#include "link/TrafficLog.h"
#include "link/UploadStepper.h"

#include <stdexcept>

int RunUpload(const FlashOptions &options, const FlashIo &io, const FlashTiming &timing)
{
    FlashReport report;
    report.host = options.host;
    report.port = options.port;

    TrafficLog log;
    if (!options.logPath.empty() && !log.Open(options.logPath, TrafficLog::DefaultCapacity, nullptr,
                                                         std::uint64_t(options.logMaxMb) * LogBytesPerMb))
        io.Say(log.Error() + "; running without a log.");

    // The whole image is read before anything is sent.
    const ImageRead image = ReadImage(options.imagePath, io.interrupted);
    if (!image.bytes) {
        io.Say(image.error);
        report.text = image.missing       ? NoFileText
                      : image.interrupted ? UploadEndText({UploadResult::Aborted})
                                          : UploadEndText({UploadResult::CannotLoad});
        report.exit = image.interrupted ? FlashExit::Interrupted : FlashExit::Usage;
        return PrintReport(report, options.json, io);
    }
    // Once a run, however many devices get the image.
    std::string sha256;
    try {
        sha256 = Sha256Hex(*image.bytes);
    } catch (const std::runtime_error &e) {
        io.Say("Cannot fingerprint '" + options.imagePath + "': " + e.what() + "; nothing was sent.");
        report.text = UploadEndText({UploadResult::CannotLoad});
        report.exit = FlashExit::Usage;
        return PrintReport(report, options.json, io);
    }
    if (!options.sha256.empty() && sha256 != options.sha256) {
        io.Say(options.imagePath + " has SHA-256 " + sha256 + ", not " + options.sha256 +
               " as --sha256 asks; nothing was sent.");
        report.text = UploadEndText({UploadResult::CannotLoad});
        report.exit = FlashExit::Usage;
        report.imageSize = std::int64_t(image.bytes->size());
        report.sha256 = sha256;
        return PrintReport(report, options.json, io);
    }
    // --hosts - always gets the lines of several devices, so that a script
    // reading them needs one parser however many lines it gave.
    if (options.targets.size() > 1 || options.hostsFromInput)
        return UploadToFleet(options, *image.bytes, sha256, log, io, timing);
    const UploadSettings settings = UploadSettingsOf(options);
    const DeviceUpload job{settings, {options.host, options.port}, *image.bytes, &log, sha256};
    report = UploadToDevice(job, io, timing);
    return PrintReport(report, options.json, io);
}
