#include "flash/fleet/FleetUpload.h"

#include "flash/fleet/FleetProgress.h"
#include "flash/output/FlashReport.h"
#include "flash/output/FlashWords.h"
#include "flash/output/InOrder.h"
#include "flash/output/ResultTexts.h"
#include "link/TrafficLog.h"
#include "link/UploadStepper.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

namespace {

const std::string Program = FlashWords::Program;

std::string peerOf(const DeviceAddress &device)
{
    return FlashWords::Peer(device.host, device.port);
}

// One device's text on err, a whole line at a time, each naming the device:
// after the program's name in a diagnostic, in front of any other line.
class DeviceText
{
public:
    DeviceText(std::string peer, FleetProgress &progress, const FleetProgress::Write &err)
        : m_peer(std::move(peer) + ": "), m_progress(progress), m_err(err)
    {
    }
    ~DeviceText()
    {
        if (!m_pending.empty())
            Emit(m_pending);
    }

    void operator()(std::string_view text)
    {
        m_pending += text;
        std::size_t from = 0;
        for (std::size_t end; (end = m_pending.find('\n', from)) != std::string::npos; from = end + 1)
            Emit(std::string_view(m_pending).substr(from, end - from));
        m_pending.erase(0, from);
    }

private:
    void Emit(std::string_view line)
    {
        std::string named;
        if (line.substr(0, Program.size()) == Program)
            named = Program + m_peer + std::string(line.substr(Program.size()));
        else
            named = m_peer + std::string(line);
        m_progress.Print(m_err, named + "\n");
    }

    const std::string m_peer;
    FleetProgress &m_progress;
    const FleetProgress::Write &m_err;
    std::string m_pending; // a line not yet ended
};

} // namespace

int UploadToFleet(const FlashOptions &options, std::span<const std::uint8_t> image, const std::string &sha256,
             TrafficLog &log, const FlashIo &io, const FlashTiming &timing)
{
    const std::vector<DeviceAddress> &devices = options.targets;
    const UploadSettings settings = UploadSettingsOf(options);
    const std::size_t count = devices.size();
    std::vector<FlashReport> reports(count);
    std::vector<char> started(count, 0);
    std::atomic<int> failures{0};
    // --progress json writes each device's objects in place of the line.
    const bool line = io.terminal && !options.quiet && options.progress == FlashOptions::Progress::Human;
    FleetProgress progress(io.err, line, count, std::int64_t(image.size()));
    if (!options.quiet && options.progress == FlashOptions::Progress::Human)
        io.err(UploadingLine(settings.imagePath, image.size(), sha256) + " to " + std::to_string(count) +
               " devices, " + std::to_string(std::min<std::size_t>(count, std::size_t(options.parallel))) +
               " at a time\n");

    const auto upload = [&](std::size_t i) {
        const DeviceAddress &device = devices[i];
        FlashReport &report = reports[i];
        report.host = device.host;
        report.port = device.port;
        report.imageSize = std::int64_t(image.size());
        report.sha256 = sha256;
        if (io.Interrupted()) {
            report.text = UploadEndText({UploadResult::Aborted});
            report.exit = FlashExit::Interrupted;
            return;
        }
        if (options.maxFailures > 0 && failures.load() >= options.maxFailures) {
            report.text = FlashText::NotStarted;
            report.exit = FlashExit::NotStarted;
            return;
        }
        started[i] = 1;
        progress.Started(i);
        const std::string peer = peerOf(device);
        {
            DeviceText text(peer, progress, io.err);
            FlashIo own;
            // What a device alone would print on out (--verify's versions) is
            // its own text here: out holds one line per device.
            own.out = own.err = [&text](std::string_view part) { text(part); };
            own.interrupted = io.interrupted;
            own.progress = [&progress, &io](std::string_view object) { progress.Print(io.err, object); };
            TrafficLog named(log, peer);
            const DeviceUpload job{settings, device, image, &named, sha256,
                                   [&progress, i](std::int64_t bytes) { progress.Acknowledged(i, bytes); }};
            report = UploadToDevice(job, own, timing);
        }
        const bool failed = report.exit != FlashExit::Ok;
        if (failed)
            ++failures;
        progress.Finished(i, failed);
    };

    int worst = 0;
    FlashIo printer = io;
    printer.out = [&](std::string_view text) { progress.Print(io.out, text); };
    const auto print = [&](std::size_t i) {
        const FlashReport &report = reports[i];
        if (options.json)
            PrintReport(report, true, printer);
        else
            printer.out(peerOf(devices[i]) + " " + report.text + "\n");
        worst = std::max(worst, ToInt(report.exit));
        progress.Redraw();
    };
    RunInOrder(count, options.parallel, upload, print, [&progress] { progress.Redraw(); });
    progress.Done();

    std::size_t ok = 0, failed = 0, skipped = 0, notStarted = 0;
    bool interrupted = false;
    for (std::size_t i = 0; i < count; ++i) {
        const FlashReport &report = reports[i];
        interrupted = interrupted || report.exit == FlashExit::Interrupted;
        if (!started[i])
            ++notStarted;
        else if (report.skipped)
            ++skipped;
        else if (report.exit == FlashExit::Ok)
            ++ok;
        else
            ++failed;
    }
    if (interrupted)
        io.Say("interrupted; every link is closed.");
    io.Say(std::to_string(count) + " devices: " + std::to_string(ok) + " OK, " + std::to_string(failed) +
           " failed, " + std::to_string(skipped) + " skipped, " + std::to_string(notStarted) + " not started.");
    return worst;
}
