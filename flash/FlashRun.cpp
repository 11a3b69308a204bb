#include "flash/FlashRun.h"

#include "flash/FlashImage.h"
#include "os/Sha256.h"
#include "flash/FlashReport.h"
#include "flash/FleetRun.h"
#include "link/TrafficLog.h"

#include <stdexcept>

int RunFlash(const FlashOptions &options, const FlashIo &io, const FlashTiming &timing)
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
        report.text = image.missing       ? FlashText::NoFile
                      : image.interrupted ? FlashText::Aborted
                                          : FlashText::CannotLoad;
        report.exit = image.interrupted ? FlashExit::Interrupted : FlashExit::Usage;
        return PrintReport(report, options.json, io);
    }
    // Once a run, however many devices get the image.
    std::string sha256;
    try {
        sha256 = Sha256Hex(*image.bytes);
    } catch (const std::runtime_error &e) {
        io.Say("Cannot fingerprint '" + options.imagePath + "': " + e.what() + "; nothing was sent.");
        report.text = FlashText::CannotLoad;
        report.exit = FlashExit::Usage;
        return PrintReport(report, options.json, io);
    }
    if (!options.sha256.empty() && sha256 != options.sha256) {
        io.Say(options.imagePath + " has SHA-256 " + sha256 + ", not " + options.sha256 +
               " as --sha256 asks; nothing was sent.");
        report.text = FlashText::CannotLoad;
        report.exit = FlashExit::Usage;
        report.imageSize = std::int64_t(image.bytes->size());
        report.sha256 = sha256;
        return PrintReport(report, options.json, io);
    }
    // --hosts - always gets the lines of several devices, so that a script
    // reading them needs one parser however many lines it gave.
    if (options.targets.size() > 1 || options.hostsFromInput)
        return RunFleet(options, *image.bytes, sha256, log, io, timing);
    const DeviceUpload job{options, {options.host, options.port}, *image.bytes, &log, sha256};
    report = UploadToDevice(job, io, timing);
    return PrintReport(report, options.json, io);
}
