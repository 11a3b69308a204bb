#pragma once

#include "cli/CommandLine.h"

#include <string>
#include <vector>

struct FlashOptions;

// What the command line gives beyond the fields of FlashOptions.
struct Given
{
    bool help = false;
    bool version = false;
    bool info = false;
    std::string scan;  // --scan's network, as given
    int connectMs = 0; // --connect-ms; 0: not given
    int parallel = 0;  // --parallel; 0: not given
    int logMaxMb = 0;  // --log-max-mb; 0: not given
    std::vector<std::string> hosts;     // --host, each one
    std::vector<std::string> hostsFrom; // --hosts, each one
};

// kelo-flash's options: each stores into o or given. The parser and the help
// are both made from this one table.
std::vector<CliOption> OptionTable(FlashOptions &o, Given &given);
// FILE, the image.
std::vector<CliArgument> ImageArgument();
// --parallel's range, as a refusal names it.
std::string ParallelRange();
