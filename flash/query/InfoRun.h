#pragma once

#include "flash/options/DeviceAddress.h"
#include "flash/options/FlashDefaults.h"
#include "flash/output/FlashIo.h"
#include "link/LogFile.h"

#include <functional>
#include <string>
#include <vector>

struct DeviceInfo;

// What --info asks of whom.
struct InfoRequest
{
    std::vector<DeviceAddress> devices; // answered in this order
    bool json = false;
    std::string logPath; // empty: no traffic log
    int logMaxMb = LogMaxMbDefault;
    int collectMs = FlashDefault::InfoCollectMs; // how long each device has to report
    int atOnce = FlashDefault::Parallel;         // devices asked at the same time
    int connectMs = 0;    // each connect's limit; 0: the panel's connect time-out
    // Called for each device in the order given, on the caller's thread, as
    // its turn to be printed comes; false leaves the device out: no line, no
    // diagnostic, and no part in the exit code. None: every device is listed.
    std::function<bool(const DeviceInfo &info)> listed;
};

// Asks every device what it reports, up to request.atOnce of them at a time.
// Prints one line, or one JSON object on a line, per device on out in the
// order given, each as soon as it and all before it are done; diagnostics go
// to err. Returns the highest of the devices' exit codes.
int RunInfo(const InfoRequest &request, const FlashIo &io);
