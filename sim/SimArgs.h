#pragma once

#include "sim/SimOptions.h"

#include <string>
#include <vector>

struct SimArgs
{
    SimOptions options;
    bool help = false;
    std::string error; // not empty: the command line is wrong, and this one sentence says why
};

// The command line without the program name.
SimArgs simParseArgs(const std::vector<std::string> &args);
std::string simUsage();
