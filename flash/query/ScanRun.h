#pragma once

#include "flash/options/FlashDefaults.h"
#include "flash/options/ScanRange.h"
#include "flash/output/FlashIo.h"
#include "link/LogFile.h"
#include "os/DevicePort.h"

#include <string>

// What --scan looks for, and where.
struct ScanRequest
{
    ScanRange range;
    int port = DefaultDevicePort;
    bool json = false;
    bool verbose = false; // a line on err for each address where nothing was reached
    std::string logPath;  // empty: no traffic log
    int logMaxMb = LogMaxMbDefault;
    int connectMs = FlashDefault::ScanConnectMs; // each connect's limit
    int collectMs = FlashDefault::InfoCollectMs; // how long each device has to report, as for --info
    int atOnce = FlashDefault::ScanParallel;     // addresses tried at the same time
};

// Connects to port on every address of the range, up to request.atOnce at a
// time, and asks each that accepts as --info asks. Prints the --info line or
// JSON object of each of those on out, in address order; an address that
// refuses or does not accept in time is left out, and with verbose told on
// err. Returns 0 when at least one device answered (reported its version,
// position or current), 4 when none did, 130 when interrupted.
int RunScan(const ScanRequest &request, const FlashIo &io);
