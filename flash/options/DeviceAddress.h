#pragma once

#include "os/DevicePort.h"

#include <cstddef>
#include <optional>
#include <string>

// A device's address, in every mode: the host as given, and its port.
struct DeviceAddress
{
    std::string host;
    int port = DefaultDevicePort;
};

// The longest host name there can be.
inline constexpr std::size_t MostHostNameChars = 253;

// "HOST" or "HOST:PORT" (PORT 1 to 65535); a HOST alone takes port. None,
// with error set, for an IPv6 address, an empty host, one longer than
// MostHostNameChars, one holding a blank or a control character, or a PORT
// that is no port number.
std::optional<DeviceAddress> ParseDeviceAddress(const std::string &text, int port, std::string &error);

// What tells one device from another: the host as written, in lower case
// (names are alike in any case; a dotted IPv4 address has one spelling), and
// the port. Names that a lookup would make one address stay apart: nothing
// is looked up before the run.
std::string DeviceKey(const DeviceAddress &address);
