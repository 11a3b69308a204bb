#include "flash/upload/DeviceUpload.h"

#include "core/Printable.h"
#include "flash/FlashLink.h"
#include "flash/options/FlashOptions.h"
#include "flash/output/FlashWords.h"
#include "flash/output/ResultTexts.h"
#include "flash/upload/FlashProgress.h"
#include "flash/upload/ProgressJson.h"
#include "flash/upload/RetryPause.h"
#include "flash/upload/UploadExit.h"
#include "flash/upload/UploadHints.h"
#include "flash/upload/VersionWait.h"
#include "link/UploadLog.h"
#include "os/InterruptCheck.h"

#include <filesystem>
#include <memory>
#include <string>

namespace {

std::string secondsText(int ms)
{
    return std::to_string((ms + 999) / 1000) + " s";
}

// Only a failure of the link or of the device's timing may pass on a second
// try; a code the device sent says something about the image or the device.
bool retryable(FlashExit exit)
{
    return exit == FlashExit::TimedOut || exit == FlashExit::LinkFailed;
}

// One device's upload: its attempts, then --verify's wait.
class DeviceAttempts
{
public:
    DeviceAttempts(const DeviceUpload &job, const FlashIo &io, const FlashTiming &timing)
        : m_job(job), m_settings(job.settings), m_io(io), m_timing(timing),
          m_peer(FlashWords::Peer(job.device.host, job.device.port)),
          m_json(io.progress ? io.progress : io.err, job.device.host, job.device.port, std::int64_t(job.image.size())),
          m_jsonOn(job.settings.progressJson),
          // --progress json replaces the human progress lines.
          m_lines(!job.settings.quiet && !m_jsonOn)
    {
    }

    FlashReport Run();

private:
    bool Interrupted() const { return m_io.Interrupted(); }
    // "Uploading FILE (N bytes, SHA-256 HEX) to HOST:PORT", once. One of
    // several devices, whose run has named the image once, says "Uploading"
    // and the run puts its name in front.
    void Announce()
    {
        if (m_lines && !m_announced)
            m_io.err(m_job.acknowledged
                         ? std::string("Uploading\n")
                         : UploadingLine(m_settings.imagePath, m_job.image.size(), m_job.sha256) + " to " + m_peer + "\n");
        m_announced = true;
    }
    void Enter(ProgressJson::Phase phase)
    {
        if (m_jsonOn)
            m_json.Enter(phase);
    }
    // One attempt on a new connection: report gets its result.
    UploadOutcome Attempt(FlashReport &report);
    // Waits for the version that answers ConnectNotice, which --verify and
    // --skip-current need before the upload; outcome notes a lost link or
    // Ctrl+C. True when --skip-current finds the device at the version asked:
    // report then tells the skip.
    bool AskVersion(FlashReport &report, UploadOutcome &outcome);
    // Pauses before attempt next; false when Ctrl+C ended the pause.
    bool PauseBefore(int next, const FlashReport &report, const UploadOutcome &outcome);
    void Verify(FlashReport &report);

    const DeviceUpload &m_job;
    const UploadSettings &m_settings;
    const FlashIo &m_io;
    const FlashTiming &m_timing;
    const std::string m_peer;
    ProgressJson m_json;
    const bool m_jsonOn;
    const bool m_lines;
    // A new one for each attempt: nothing the device said before counts.
    std::unique_ptr<FlashLink> m_link;
    int m_reportsAfterUpload = 0;
    bool m_announced = false;
};

FlashReport DeviceAttempts::Run()
{
    FlashReport report;
    report.host = m_job.device.host;
    report.port = m_job.device.port;
    report.imageSize = std::int64_t(m_job.image.size());
    report.sha256 = m_job.sha256;
    // A device that may be skipped is named once it is known not to be.
    if (!m_settings.skipCurrent)
        Announce();

    for (int attempt = 1;; ++attempt) {
        report.attempts = attempt;
        if (m_jsonOn)
            m_json.Attempt(attempt);
        const UploadOutcome outcome = Attempt(report);
        if (report.skipped || !retryable(report.exit) || attempt > m_settings.retries || Interrupted())
            break;
        if (!PauseBefore(attempt + 1, report, outcome)) {
            report.text = UploadEndText({UploadResult::Aborted});
            report.exit = FlashExit::Interrupted;
            m_io.Say(FlashWords::InterruptedClosed);
            break;
        }
    }

    if (report.exit == FlashExit::Ok && !report.skipped && m_settings.verify)
        Verify(report);
    if (m_link) {
        m_link->Close();
        // Without --verify, a report that came as the link closed is still worth telling.
        if (!m_settings.verify && !report.skipped && m_link->VersionReports() > m_reportsAfterUpload)
            report.versionAfter = m_link->Version();
    }
    if (m_jsonOn)
        m_json.Done(report.text, ToInt(report.exit));
    return report;
}

UploadOutcome DeviceAttempts::Attempt(FlashReport &report)
{
    m_link = std::make_unique<FlashLink>(m_job.log);
    FlashLink &link = *m_link;
    UploadOutcome outcome;
    report.bytesSent = 0;
    report.seconds = 0;
    report.versionBefore.reset();
    try {
        link.Connect(m_job.device.host, m_job.device.port);
    } catch (const std::exception &e) {
        // No word of a busy device here: one that serves another client
        // still accepts, then drops or ignores us, which the upload tells.
        m_io.Say(FlashWords::CannotConnect(m_peer, e.what()));
        report.text = FlashText::NotFound;
        report.exit = FlashExit::LinkFailed;
        outcome.linkLost = true;
        outcome.linkReason = e.what();
        return outcome;
    }

    if ((m_settings.verify || m_settings.skipCurrent) && AskVersion(report, outcome))
        return outcome;
    if (outcome.interrupted || outcome.linkLost) {
        outcome.end = {UploadResult::Aborted}; // nothing of the upload was sent
    } else {
        Announce();
        Enter(ProgressJson::Phase::Size); // UpdateStart and the size frame go out first
        // Several devices share one line of progress: each tells its bytes instead.
        const bool ownLine = m_lines && !m_job.acknowledged;
        FlashProgress progress(ownLine ? (m_io.terminal ? FlashProgress::Mode::Terminal : FlashProgress::Mode::Plain)
                                       : FlashProgress::Mode::Quiet,
                               m_io.err, report.imageSize);
        progress.Mirror(m_jsonOn ? &m_json : nullptr);
        progress.OnAcknowledged(m_job.acknowledged);
        UploadDriver uploader(link, progress, [this] { return Interrupted(); });
        outcome = uploader.Run(m_job.image, m_timing.limits, m_settings.imagePath, m_job.sha256);
        progress.Done();
    }
    report.text = UploadEndText(outcome.end);
    report.exit = ExitCodeFor(outcome);
    report.bytesSent = outcome.bytesSent;
    report.seconds = outcome.seconds;
    // Reports during the upload still come from the firmware it replaces.
    report.versionBefore = link.Version();
    m_reportsAfterUpload = link.VersionReports();
    ExplainOutcome(m_io, report, outcome, link.HeardFromDevice(), m_peer, m_timing.limits);
    return outcome;
}

bool DeviceAttempts::AskVersion(FlashReport &report, UploadOutcome &outcome)
{
    FlashLink &link = *m_link;
    // The report that answers the ConnectNotice of this very connection:
    // the device serves one client at a time, and a second connection just
    // to ask could find it still busy with the first.
    const VersionSeen first = AwaitFirstVersion(link, m_timing.versionWaitMs, [this] { return Interrupted(); });
    outcome.interrupted = first.end == VersionSeen::End::Interrupted;
    outcome.linkLost = first.end == VersionSeen::End::LinkLost;
    outcome.linkReason = link.LostReason();
    if (m_settings.skipCurrent && first.version && first.version == m_settings.expectVersion) {
        report.skipped = true;
        report.text = "already at version " + VersionText(first.version);
        report.exit = FlashExit::Ok;
        report.versionBefore = first.version;
        return true;
    }
    if (m_settings.skipCurrent && first.end == VersionSeen::End::TimedOut && !m_settings.quiet)
        m_io.Say(m_peer + " reported no version within " + secondsText(m_timing.versionWaitMs) +
                 ", so it may not be current: uploading.");
    return false;
}

bool DeviceAttempts::PauseBefore(int next, const FlashReport &report, const UploadOutcome &outcome)
{
    const int attempts = m_settings.retries + 1;
    const int pause = RetryPauseMs(next - 1, m_timing.retryPauseMs, m_timing.retryPauseMaxMs);
    // The device is free for others meanwhile, and the next attempt starts from nothing.
    m_link->Close();
    m_io.Say("trying again in " + secondsText(pause) + ": attempt " + std::to_string(next) + " of " +
             std::to_string(attempts) + ".");
    if (!SleepUnlessInterrupted(std::chrono::steady_clock::now() + std::chrono::milliseconds(pause),
                                [this] { return Interrupted(); }))
        return false;
    const bool timedOut = report.exit == FlashExit::TimedOut;
    LogUploadRetry(m_job.log, next, attempts, pause, report.text,
                   timedOut ? UploadRetryCause::TimeOut : UploadRetryCause::LinkFailure,
                   timedOut ? std::string() : outcome.linkReason);
    return true;
}

// After "Transfer OK!": the new version, confirmed or not, with the reason.
void DeviceAttempts::Verify(FlashReport &report)
{
    Enter(ProgressJson::Phase::Verify);
    if (m_lines)
        m_io.err("Waiting for the device to report its new version...\n");
    const std::optional<std::uint8_t> expected = m_settings.expectVersion;
    const VersionSeen after =
        AwaitNewVersion(*m_link, m_job.device.host, m_job.device.port, report.versionBefore, m_timing.verifyWaitMs,
                        [this] { return Interrupted(); }, expected);
    report.versionAfter = after.version;
    if (after.end == VersionSeen::End::Interrupted) {
        report.exit = FlashExit::Interrupted;
        m_io.Say(FlashWords::InterruptedClosed);
        return;
    }
    if (!m_settings.quiet && !m_settings.json)
        m_io.out("version " + VersionText(report.versionBefore) + " -> " + VersionText(after.version) + "\n");
    if (after.end == VersionSeen::End::Reported && (expected ? after.version == expected : bool(report.versionBefore)))
        return;
    report.exit = FlashExit::NotConfirmed;
    const std::string why = "the new version was not confirmed: ";
    if (!after.reported)
        m_io.Say(why + "the device reported no version within " + secondsText(m_timing.verifyWaitMs) + ".");
    else if (expected)
        m_io.Say(why + "the device " + (after.version == report.versionBefore ? "still " : "") + "reports version " +
                 VersionText(after.version) + ", not " + VersionText(expected) + " as expected.");
    else if (!report.versionBefore)
        m_io.Say(why + "the device reported no version before the upload, so a change cannot be told.");
    else
        m_io.Say(why + "the device still reports version " + VersionText(after.version) + ".");
}

} // namespace

UploadSettings UploadSettingsOf(const FlashOptions &options)
{
    UploadSettings settings;
    settings.imagePath = options.imagePath;
    settings.verify = options.verify;
    settings.expectVersion = options.expectVersion;
    settings.skipCurrent = options.skipCurrent;
    settings.retries = options.retries;
    settings.quiet = options.quiet;
    settings.json = options.json;
    settings.progressJson = options.progress == FlashOptions::Progress::Json;
    return settings;
}

std::string UploadingLine(const std::string &imagePath, std::size_t size, const std::string &sha256)
{
    return "Uploading " + Printable(std::filesystem::path(imagePath).filename().string()) + " (" +
           std::to_string(size) + " bytes" + (sha256.empty() ? "" : ", SHA-256 " + sha256) + ")";
}

FlashReport UploadToDevice(const DeviceUpload &job, const FlashIo &io, const FlashTiming &timing)
{
    return DeviceAttempts(job, io, timing).Run();
}
