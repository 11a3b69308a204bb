#include "flash/query/ModeRequests.h"

#include "flash/options/FlashOptions.h"
#include "flash/options/HostList.h"

std::optional<InfoRequest> InfoRequestOf(const FlashOptions &options, std::istream &input, std::string &error)
{
    InfoRequest request;
    request.devices = options.targets;
    request.json = options.json;
    request.logPath = options.logPath;
    request.logMaxMb = options.logMaxMb;
    request.atOnce = options.parallel;
    if (options.hostsFromInput) {
        if (!ReadDeviceAddresses(input, options.port, request.devices, error))
            return std::nullopt;
        if (request.devices.empty()) {
            error = "No host on standard input.";
            return std::nullopt;
        }
    }
    return request;
}

ScanRequest ScanRequestOf(const FlashOptions &options)
{
    ScanRequest request;
    request.range = options.scanRange;
    request.port = options.port;
    request.json = options.json;
    request.verbose = options.verbose;
    request.logPath = options.logPath;
    request.logMaxMb = options.logMaxMb;
    request.connectMs = options.connectMs;
    request.atOnce = options.scanParallel;
    return request;
}
