#include "flash/query/ScanRun.h"

#include "flash/options/FlashOptions.h"
#include "flash/output/ExitCode.h"
#include "flash/output/FlashWords.h"
#include "flash/query/DeviceInfo.h"
#include "flash/query/InfoRun.h"

namespace {

// Anything the decoder understood: a KELO device, even one that knows no version.
bool answered(const DeviceInfo &info)
{
    return info.version || info.position || info.current;
}

std::string count(std::size_t n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

int RunScan(const ScanRequest &request, const FlashIo &io)
{
    InfoRequest info;
    for (std::string &address : request.range.Addresses())
        info.devices.push_back({std::move(address), request.port});
    info.json = request.json;
    info.logPath = request.logPath;
    info.logMaxMb = request.logMaxMb;
    info.collectMs = request.collectMs;
    info.atOnce = request.atOnce;
    info.connectMs = request.connectMs;

    std::size_t accepted = 0;
    std::size_t untried = 0;
    std::size_t found = 0;
    bool interrupted = false;
    // Called in address order on this thread, so the counts need no lock.
    info.listed = [&](const DeviceInfo &device) {
        interrupted = interrupted || device.interrupted;
        if (device.link == DeviceInfo::Link::Unreachable) {
            // Not tried at all after Ctrl+C: nothing to tell.
            untried += device.interrupted ? 1 : 0;
            if (request.verbose && !device.interrupted)
                io.Say(FlashWords::CannotConnect(FlashWords::Peer(device.host, device.port), device.reason));
            return false;
        }
        ++accepted;
        found += answered(device) ? 1 : 0;
        return true;
    };
    RunInfo(info, io);

    if (request.verbose || found == 0) {
        std::string summary = found == 0 ? "no device answered" : count(found, "device answered", "devices answered");
        summary += " on port " + std::to_string(request.port) + " in " + request.range.Text();
        summary += " (" + std::to_string(accepted) + " of " + count(info.devices.size(), "address", "addresses") +
                   " accepted the connection";
        if (untried > 0)
            summary += "; " + std::to_string(untried) + " not tried";
        io.Say(summary + ").");
    }
    if (interrupted)
        return ToInt(FlashExit::Interrupted);
    return ToInt(found > 0 ? FlashExit::Ok : FlashExit::LinkFailed);
}
