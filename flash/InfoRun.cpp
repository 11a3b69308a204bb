#include "flash/InfoRun.h"

#include "flash/DeviceInfo.h"
#include "flash/FlashReport.h"
#include "link/TrafficLog.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

std::string peerOf(const DeviceInfo &info)
{
    return info.host + ":" + std::to_string(info.port);
}

// Why a device gave no version, on err before its line. The interruption is
// told once, after all lines.
void Explain(const DeviceInfo &info, int collectMs, const FlashIo &io)
{
    if (InfoExitCode(info) == FlashExit::Ok || info.interrupted)
        return;
    const std::string peer = peerOf(info);
    switch (info.link) {
    case DeviceInfo::Link::Unreachable:
        // Nothing was there to be busy: no hint.
        io.Say("cannot connect to " + peer + ": " + info.reason);
        return;
    case DeviceInfo::Link::Dropped:
        io.Say("the link to " + peer + " failed: " + info.reason);
        break;
    case DeviceInfo::Link::Stayed:
        if (!info.heard)
            io.Say(peer + " sent nothing within " + std::to_string(collectMs) + " ms.");
        else if (info.version)
            io.Say(peer + " reports version 0: it knows none.");
        else
            io.Say(peer + " did not report its version within " + std::to_string(collectMs) + " ms.");
        break;
    }
    // Accepted and then dropped or ignored us: as a device busy with the panel does.
    if (!info.heard)
        HintOneClient(io);
}

} // namespace

int RunInfo(const InfoRequest &request, const FlashIo &io)
{
    TrafficLog log;
    if (!request.logPath.empty() && !log.Open(request.logPath))
        io.Say(log.Error() + "; running without a log.");

    const std::size_t count = request.devices.size();
    std::vector<DeviceInfo> results(count);
    std::vector<char> done(count, 0);
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<std::size_t> next{0};
    const auto ask = [&] {
        for (std::size_t i; (i = next++) < count;) {
            const InfoTarget &target = request.devices[i];
            DeviceInfo info;
            if (io.Interrupted()) {
                info.host = target.host;
                info.port = target.port;
                info.interrupted = true; // not asked at all
            } else {
                info = AskDevice(target.host, target.port, &log, request.collectMs, io.interrupted,
                                 request.connectMs);
            }
            {
                const std::lock_guard<std::mutex> lock(mutex);
                results[i] = std::move(info);
                done[i] = 1;
            }
            finished.notify_all();
        }
    };

    std::vector<std::thread> workers;
    const std::size_t wanted = std::min<std::size_t>(count, std::size_t(std::max(request.atOnce, 1)));
    for (std::size_t k = 0; k < wanted; ++k) {
        try {
            workers.emplace_back(ask);
        } catch (const std::system_error &) {
            break; // fewer at a time; the ones started take all devices
        }
    }
    if (workers.empty())
        ask();

    int worst = 0;
    bool interrupted = false;
    for (std::size_t i = 0; i < count; ++i) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            finished.wait(lock, [&] { return done[i] != 0; });
        }
        const DeviceInfo &info = results[i];
        const int code = ToInt(InfoExitCode(info));
        interrupted = interrupted || code == ToInt(FlashExit::Interrupted);
        if (request.listed && !request.listed(info))
            continue;
        Explain(info, request.collectMs, io);
        io.out((request.json ? InfoJson(info) : InfoLine(info)) + "\n");
        worst = std::max(worst, code);
    }
    for (std::thread &worker : workers)
        worker.join();
    if (interrupted)
        io.Say("interrupted; every link is closed.");
    log.Close();
    return worst;
}
