#include "flash/DeviceUpload.h"

#include "flash/FlashLink.h"
#include "flash/FlashProgress.h"
#include "flash/VersionWait.h"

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
void Verify(const DeviceUpload &job, const FlashIo &io, const FlashTiming &timing, FlashLink &link,
            FlashReport &report)
{
    const FlashOptions &options = job.options;
    if (!options.quiet)
        io.err("Waiting for the device to report its new version...\n");
    const VersionSeen after = AwaitNewVersion(link, job.device.host, job.device.port, report.versionBefore,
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

FlashReport UploadToDevice(const DeviceUpload &job, const FlashIo &io, const FlashTiming &timing)
{
    const FlashOptions &options = job.options;
    const auto interrupted = [&io] { return io.Interrupted(); };
    FlashReport report;
    report.host = job.device.host;
    report.port = job.device.port;
    report.imageSize = std::int64_t(job.image.size());

    const std::string peer = job.device.host + ":" + std::to_string(job.device.port);
    if (!options.quiet)
        io.err("Uploading " + std::filesystem::path(options.imagePath).filename().string() + " (" +
               std::to_string(job.image.size()) + " bytes) to " + peer + "\n");
    FlashLink link(job.log);
    try {
        link.Connect(job.device.host, job.device.port);
    } catch (const std::exception &e) {
        // No word of a busy device here: one that serves another client
        // still accepts, then drops or ignores us, which the upload tells.
        io.Say("cannot connect to " + peer + ": " + e.what());
        report.text = FlashText::NotFound;
        report.exit = FlashExit::LinkFailed;
        return report;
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
        FlashProgress progress(job.acknowledged ? FlashProgress::Mode::Quiet : progressMode(options, io), io.err,
                               report.imageSize);
        progress.OnAcknowledged(job.acknowledged);
        FlashUploader uploader(link, progress, interrupted);
        outcome = uploader.Run(job.image, timing.limits, options.imagePath);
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
        Verify(job, io, timing, link, report);
    link.Close();
    // Without --verify, a report that came as the link closed is still worth telling.
    if (!options.verify && link.VersionReports() > reportsBefore)
        report.versionAfter = link.Version();
    return report;
}
