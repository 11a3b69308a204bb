#include "flash/FlashRun.h"

#include "flash/FlashImage.h"
#include "flash/FlashLink.h"
#include "flash/FlashProgress.h"
#include "flash/FlashReport.h"
#include "flash/VersionWait.h"
#include "link/TrafficLog.h"

#include <filesystem>
#include <string>

namespace {

FlashProgress::Mode progressMode(const FlashOptions &options, const FlashIo &io)
{
    if (options.quiet)
        return FlashProgress::Mode::Quiet;
    return io.terminal ? FlashProgress::Mode::Terminal : FlashProgress::Mode::Plain;
}

// After "Transfer OK!": the new version, confirmed or not, with the reason.
void Verify(const FlashOptions &options, const FlashIo &io, const FlashTiming &timing, FlashLink &link,
            FlashReport &report)
{
    if (!options.quiet)
        io.err("Waiting for the device to report its new version...\n");
    const VersionSeen after = AwaitNewVersion(link, options.host, options.port, report.versionBefore,
                                              timing.verifyWaitMs, [&io] { return io.Interrupted(); });
    report.versionAfter = after.version;
    if (after.end == VersionSeen::End::Interrupted) {
        report.exit = FlashExit::Interrupted;
        io.Say("interrupted; the link is closed.");
        return;
    }
    if (!options.quiet && !options.json)
        io.out("version " + VersionText(report.versionBefore) + " -> " + VersionText(after.version) + "\n");
    if (after.end == VersionSeen::End::Reported && report.versionBefore)
        return;
    report.exit = FlashExit::NotConfirmed;
    const std::string why = "the new version was not confirmed: ";
    if (!after.reported)
        io.Say(why + "the device reported no version within " + std::to_string((timing.verifyWaitMs + 999) / 1000) +
               " s.");
    else if (!report.versionBefore)
        io.Say(why + "the device reported no version before the upload, so a change cannot be told.");
    else
        io.Say(why + "the device still reports version " + VersionText(after.version) + ".");
}

} // namespace

int RunFlash(const FlashOptions &options, const FlashIo &io, const FlashTiming &timing)
{
    const auto interrupted = [&io] { return io.Interrupted(); };
    FlashReport report;

    TrafficLog log;
    if (!options.logPath.empty() && !log.Open(options.logPath))
        io.Say(log.Error() + "; running without a log.");

    // The whole image is read before anything is sent.
    const ImageRead image = ReadImage(options.imagePath);
    if (!image.bytes) {
        io.Say(image.error);
        report.text = image.missing ? FlashText::NoFile : FlashText::CannotLoad;
        report.exit = FlashExit::Usage;
        return PrintReport(report, options.json, io);
    }
    const std::span<const std::uint8_t> data(*image.bytes);
    report.imageSize = std::int64_t(data.size());

    const std::string peer = options.host + ":" + std::to_string(options.port);
    if (!options.quiet)
        io.err("Uploading " + std::filesystem::path(options.imagePath).filename().string() + " (" +
               std::to_string(data.size()) + " bytes) to " + peer + "\n");
    FlashLink link(&log);
    try {
        link.Connect(options.host, options.port);
    } catch (const std::exception &e) {
        // No word of a busy device here: one that serves another client
        // still accepts, then drops or ignores us, which the upload tells.
        io.Say("cannot connect to " + peer + ": " + e.what());
        report.text = FlashText::NotFound;
        report.exit = FlashExit::LinkFailed;
        return PrintReport(report, options.json, io);
    }

    UploadOutcome outcome;
    if (options.verify) {
        const VersionSeen first = AwaitFirstVersion(link, timing.versionWaitMs, interrupted);
        outcome.interrupted = first.end == VersionSeen::End::Interrupted;
        outcome.linkLost = first.end == VersionSeen::End::LinkLost;
        outcome.linkReason = link.LostReason();
    }
    if (outcome.interrupted || outcome.linkLost) {
        outcome.text = FlashText::Aborted; // nothing of the upload was sent
    } else {
        FlashProgress progress(progressMode(options, io), io.err, report.imageSize);
        FlashUploader uploader(link, progress, interrupted);
        outcome = uploader.Run(data, timing.limits);
        progress.Done();
    }
    report.text = outcome.text;
    report.exit = ExitCodeFor(outcome);
    report.bytesSent = outcome.bytesSent;
    report.seconds = outcome.seconds;
    // Reports during the upload still come from the firmware it replaces.
    report.versionBefore = link.Version();
    const int reportsBefore = link.VersionReports();
    ExplainOutcome(io, report, outcome, link.HeardFromDevice(), peer, timing.limits);

    if (report.exit == FlashExit::Ok && options.verify)
        Verify(options, io, timing, link, report);
    link.Close();
    // Without --verify, a report that came as the link closed is still worth telling.
    if (!options.verify && link.VersionReports() > reportsBefore)
        report.versionAfter = link.Version();
    return PrintReport(report, options.json, io);
}
