#pragma once

#include "flash/options/DeviceAddress.h"

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

struct FlashOptions;

// The most devices one run takes, as many as a /16 has addresses.
inline constexpr std::size_t MostDevices = 65536;
// The longest line of a host list, its line end aside: the longest host
// name and ":65535".
inline constexpr std::size_t MostHostLineChars = MostHostNameChars + 6;

// Hosts one per line, as ParseDeviceAddress reads them, appended to targets; a
// UTF-8 byte-order mark at the start is dropped, blanks around a host,
// empty lines and lines beginning with '#' are ignored. False, with error
// naming the line, for a line that is no host or longer than
// MostHostLineChars, a device named before (in targets or on an earlier
// line: both are named), or more than MostDevices in all. Reading stops at
// the first of these, so an endless input is never read to its end.
bool ReadDeviceAddresses(std::istream &in, int port, std::vector<DeviceAddress> &targets, std::string &error);

// The devices of an upload: options.targets, then with --hosts - those read
// from input; host and port name the device when there is one. False, with
// error set to one line, for a line of input that is no host or none at all.
bool ReadUploadTargets(FlashOptions &options, std::istream &input, std::string &error);
