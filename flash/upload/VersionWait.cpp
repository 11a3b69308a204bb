#include "flash/upload/VersionWait.h"

#include "flash/FlashLink.h"
#include "link/LinkUp.h"
#include "link/TcpSettings.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace {

using Clock = FlashLink::Clock;
using std::chrono::milliseconds;

} // namespace

VersionSeen AwaitFirstVersion(FlashLink &link, int ms, const InterruptCheck &interrupted)
{
    VersionSeen seen;
    const auto deadline = Clock::now() + milliseconds(ms);
    for (;;) {
        if (link.VersionReports() > 0) {
            seen.end = VersionSeen::End::Reported;
            seen.reported = true;
            seen.version = link.Version();
            return seen;
        }
        if (Asked(interrupted)) {
            seen.end = VersionSeen::End::Interrupted;
            return seen;
        }
        if (!link.IsUp()) {
            seen.end = VersionSeen::End::LinkLost;
            return seen;
        }
        if (Clock::now() >= deadline)
            return seen;
        link.Poll(deadline);
    }
}

VersionSeen AwaitNewVersion(FlashLink &link, const std::string &host, int port,
                            std::optional<std::uint8_t> before, int ms, const InterruptCheck &interrupted,
                            std::optional<std::uint8_t> expected)
{
    VersionSeen seen;
    const auto deadline = Clock::now() + milliseconds(ms);
    int reports = link.VersionReports();
    std::optional<Clock::time_point> lastAttempt;
    while (Clock::now() < deadline) {
        if (Asked(interrupted)) {
            seen.end = VersionSeen::End::Interrupted;
            return seen;
        }
        if (link.IsUp()) {
            link.Poll(deadline);
            if (link.VersionReports() == reports)
                continue;
            reports = link.VersionReports();
            seen.reported = true;
            seen.version = link.Version();
            // Without a version to compare with, the first one named is all there is to see.
            if (seen.version && (!before || *seen.version != *before || seen.version == expected)) {
                seen.end = VersionSeen::End::Reported;
                return seen;
            }
            continue;
        }
        // The device dropped the link, as one that restarts does: connect
        // again, no sooner than the panel's reader thread would.
        link.Close();
        const auto now = Clock::now();
        const auto pause = milliseconds(ReconnectPauseMs);
        if (lastAttempt && now - *lastAttempt < pause && !SleepUnlessInterrupted(*lastAttempt + pause, interrupted)) {
            seen.end = VersionSeen::End::Interrupted;
            return seen;
        }
        if (Clock::now() >= deadline)
            break;
        lastAttempt = Clock::now();
        // The attempt ends with the wait, not a full connect limit after it.
        const auto left = std::chrono::ceil<milliseconds>(deadline - *lastAttempt).count();
        try {
            link.Connect(host, port, int(std::clamp<long long>(left, 1, ConnectTimeoutMs)));
        } catch (const std::exception &) {
            // Logged by the link; the device may still be starting.
        }
    }
    seen.end = VersionSeen::End::TimedOut;
    return seen;
}

std::string VersionText(std::optional<std::uint8_t> version)
{
    if (!version)
        return "XX";
    char text[3];
    std::snprintf(text, sizeof text, "%02X", unsigned(*version));
    return text;
}
