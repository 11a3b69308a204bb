#include "link/LinkWords.h"

#include "core/Printable.h"
#include "link/HostFile.h"
#include "os/Address.h"

std::string NoHostText(const std::string &otherWay)
{
    return "No host: " + otherWay + ", or put the device's host on the first line of " +
           std::string(HostSettingsFile) + " in the working directory.";
}

std::string PanelNoHostText()
{
    return NoHostText("name it in the setup dialog");
}

std::string HostWithPortText(const std::string &host, int port)
{
    return std::string(HostSettingsFile) + " holds a host only, not '" + Printable(host) + "': the port is " +
           std::to_string(port) + ".";
}

std::string IPv6HostText(const std::string &host)
{
    return "Host " + Printable(host) + " is an IPv6 address: the link is IPv4.";
}

bool IsIPv6Host(const std::string &host)
{
    // Also written in brackets, as in a URL, with or without a port.
    std::string inner = host;
    if (!inner.empty() && inner.front() == '[') {
        const std::size_t close = inner.find(']');
        if (close == std::string::npos)
            return false;
        inner = inner.substr(1, close - 1);
    }
    inner = inner.substr(0, inner.find('%')); // a zone, as in fe80::1%eth0
    return os::ParseIPv6(inner);
}

bool NamesPort(const std::string &host)
{
    return host.find(':') != std::string::npos && !IsIPv6Host(host);
}
