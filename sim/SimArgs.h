#pragma once

#include "sim/SimOptions.h"

#include <string>
#include <vector>

struct SimArgs
{
    SimOptions options;
    int count = 1; // devices, on consecutive ports from options.port
    bool help = false;
    bool version = false; // --version: print simVersionText()
    std::string error; // not empty: the command line is wrong, and this one sentence says why
};

// The command line without the program name.
SimArgs simParseArgs(const std::vector<std::string> &args);
std::string simUsage();
std::string simVersionText(); // "kelo-sim 1.2.3\n", as kelo and kelo-flash print theirs

constexpr int SimMaxCount = 128; // four descriptors each stay well below the usual 1024 per process
