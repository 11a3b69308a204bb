#include "flash/query/InfoRun.h"

#include "flash/output/FlashReport.h"
#include "flash/output/FlashWords.h"
#include "flash/output/InOrder.h"
#include "flash/query/DeviceInfo.h"
#include "flash/upload/UploadHints.h"
#include "link/TrafficLog.h"

#include <algorithm>

namespace {

std::string peerOf(const DeviceInfo &info)
{
    return FlashWords::Peer(info.host, info.port);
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
        io.Say(FlashWords::CannotConnect(peer, info.reason));
        return;
    case DeviceInfo::Link::Dropped:
        io.Say(FlashWords::LinkFailed(peer, info.reason));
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
    if (!request.logPath.empty() && !log.Open(request.logPath, TrafficLog::DefaultCapacity, nullptr,
                                                         std::uint64_t(request.logMaxMb) * LogBytesPerMb))
        io.Say(log.Error() + "; running without a log.");

    const std::size_t count = request.devices.size();
    std::vector<DeviceInfo> results(count);
    const auto ask = [&](std::size_t i) {
        const DeviceAddress &target = request.devices[i];
        DeviceInfo &info = results[i];
        if (io.Interrupted()) {
            info.host = target.host;
            info.port = target.port;
            info.interrupted = true; // not asked at all
            return;
        }
        // Several devices' lines interleave in the log: each names its device.
        TrafficLog named(log, count > 1 ? FlashWords::Peer(target.host, target.port) : std::string());
        info = AskDevice(target.host, target.port, &named, request.collectMs, io.interrupted, request.connectMs);
    };

    int worst = 0;
    bool interrupted = false;
    const auto print = [&](std::size_t i) {
        const DeviceInfo &info = results[i];
        const int code = ToInt(InfoExitCode(info));
        interrupted = interrupted || code == ToInt(FlashExit::Interrupted);
        if (request.listed && !request.listed(info))
            return;
        Explain(info, request.collectMs, io);
        io.out((request.json ? InfoJson(info) : InfoLine(info)) + "\n");
        worst = std::max(worst, code);
    };
    RunInOrder(count, request.atOnce, ask, print);
    if (interrupted)
        io.Say("interrupted; every link is closed.");
    log.Close();
    return worst;
}
