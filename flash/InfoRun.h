#pragma once

#include "flash/FlashIo.h"

#include <string>
#include <vector>

// One device to ask.
struct InfoTarget
{
    std::string host;
    int port = 55556;
};

// What --info asks of whom.
struct InfoRequest
{
    std::vector<InfoTarget> devices; // answered in this order
    bool json = false;
    std::string logPath; // empty: no traffic log
    int collectMs = 1500; // how long each device has to report
    int atOnce = 8;       // devices asked at the same time
};

// Asks every device what it reports, up to request.atOnce of them at a time.
// Prints one line, or one JSON object on a line, per device on out in the
// order given, each as soon as it and all before it are done; diagnostics go
// to err. Returns the highest of the devices' exit codes.
int RunInfo(const InfoRequest &request, const FlashIo &io);
