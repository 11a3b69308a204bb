#include "flash/options/DeviceAddress.h"

#include "cli/Number.h"
#include "core/Printable.h"
#include "flash/output/FlashWords.h"
#include "link/LinkWords.h"

#include <algorithm>
#include <cctype>

std::optional<DeviceAddress> ParseDeviceAddress(const std::string &text, int port, std::string &error)
{
    DeviceAddress target{text, port};
    if (IsIPv6Host(text)) {
        error = IPv6HostText(text);
        return std::nullopt;
    }
    const std::size_t colon = text.find(':');
    if (colon != std::string::npos) {
        target.host = text.substr(0, colon);
        const std::string digits = text.substr(colon + 1);
        const std::optional<long long> value = ParseNumber(digits, 1, 65535);
        if (!value) {
            error = "The port must be " + NumberRange(1, 65535) + ", not '" + digits + "' in '" + text + "'.";
            return std::nullopt;
        }
        target.port = int(*value);
    }
    if (target.host.empty()) {
        error = "The host is empty in '" + text + "'.";
        return std::nullopt;
    }
    if (target.host.size() > MostHostNameChars) {
        error = "The host '" + Printable(target.host.substr(0, 32)) + "...' is longer than " +
                std::to_string(MostHostNameChars) + " characters, more than a host name can be.";
        return std::nullopt;
    }
    // A list read from a file may hold anything; what no host name has would
    // only come back in messages, where a control character can upset the terminal.
    const auto unfit = [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == '\x7f'; };
    if (std::any_of(target.host.begin(), target.host.end(), unfit)) {
        error = "The host '" + Printable(target.host) + "' holds a blank or a control character.";
        return std::nullopt;
    }
    return target;
}

// What tells one device from another: the host as written, in lower case
// (names are alike in any case; a dotted IPv4 address has one spelling), and
// the port. Names that a lookup would make one address stay apart: nothing
// is looked up before the run.
std::string DeviceKey(const DeviceAddress &target)
{
    std::string host = target.host;
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return FlashWords::Peer(host, target.port);
}
