#pragma once

#include "flash/query/InfoRun.h"
#include "flash/query/ScanRun.h"

#include <iosfwd>
#include <optional>
#include <string>

struct FlashOptions;

// What each mode that uploads nothing asks, taken from the command line.

// The devices and the output of an --info run: options.targets, then with
// --hosts - those read from input. None, with error set to one line, for a
// line of input that is no host, or when no host is given at all.
std::optional<InfoRequest> InfoRequestOf(const FlashOptions &options, std::istream &input, std::string &error);

// The --scan of a command line.
ScanRequest ScanRequestOf(const FlashOptions &options);
