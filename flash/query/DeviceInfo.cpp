#include "flash/query/DeviceInfo.h"

#include "core/DialMath.h"
#include "flash/FlashLink.h"
#include "flash/output/FlashWords.h"
#include "flash/output/JsonWriter.h"
#include "flash/upload/VersionWait.h"
#include "link/Frames.h"
#include "os/InterruptCheck.h"

#include <chrono>

namespace {

using Clock = FlashLink::Clock;

bool complete(const FlashLink &link)
{
    const StatusValues &status = link.Status();
    return link.VersionReports() > 0 && status.PositionReported && status.CurrentReported;
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

DeviceInfo AskDevice(const std::string &host, int port, TrafficLog *log, int collectMs,
                     const std::function<bool()> &interrupted, int connectMs)
{
    DeviceInfo info;
    info.host = host;
    info.port = port;
    const auto start = Clock::now();
    FlashLink link(log);
    try {
        link.Connect(host, port, connectMs);
    } catch (const std::exception &e) {
        info.reason = e.what();
        info.seconds = secondsSince(start);
        return info;
    }
    info.link = DeviceInfo::Link::Stayed;
    // The device's time starts once it has the notice, as for the upload's replies.
    const auto deadline = Clock::now() + std::chrono::milliseconds(collectMs);
    while (!complete(link)) {
        if (!link.IsUp()) {
            info.link = DeviceInfo::Link::Dropped;
            info.reason = link.LostReason();
            break;
        }
        if (Asked(interrupted)) {
            info.interrupted = true;
            break;
        }
        if (Clock::now() >= deadline)
            break;
        link.Poll(deadline);
    }
    // The panel's own close: what arrived last is still taken.
    link.Close();
    info.seconds = secondsSince(start);

    const StatusValues &status = link.Status();
    info.heard = link.HeardFromDevice();
    if (link.VersionReports() > 0)
        info.version = status.Version;
    if (status.PositionReported)
        info.position = status.Position;
    if (status.CurrentReported)
        info.current = status.Current;
    return info;
}

FlashExit InfoExitCode(const DeviceInfo &info)
{
    if (info.version && *info.version != 0)
        return FlashExit::Ok;
    if (info.interrupted)
        return FlashExit::Interrupted;
    if (info.link != DeviceInfo::Link::Stayed)
        return FlashExit::LinkFailed;
    return FlashExit::TimedOut;
}

std::string InfoLine(const DeviceInfo &info)
{
    std::string line = FlashWords::Peer(info.host, info.port);
    // The setup dialog's text: a version of 0 is none known.
    line += " version " + VersionText(info.version && *info.version != 0 ? info.version : std::nullopt);
    line += " position ";
    if (!info.position)
        line += "-";
    else if (*info.position == 0)
        line += "0 (off)";
    else
        line += std::to_string(*info.position) + " (" + std::to_string(Dial::DegreesOf(*info.position)) + "\u00B0)";
    line += " current " + (info.current ? std::to_string(*info.current) + " mA" : std::string("-"));
    return line;
}

std::string InfoJson(const DeviceInfo &info)
{
    const std::optional<std::int64_t> degrees =
        info.position ? std::optional<std::int64_t>(Dial::DegreesOf(*info.position)) : std::nullopt;
    return JsonObject()
        .Text("host", info.host)
        .Integer("port", info.port)
        .Integer("version", info.version)
        .Integer("position", info.position)
        .Integer("degrees", degrees)
        .Integer("current", info.current)
        .Fixed("seconds", info.seconds, 3)
        .Integer("exit_code", ToInt(InfoExitCode(info)))
        .Json();
}
