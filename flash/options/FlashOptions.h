#pragma once

#include "flash/options/DeviceAddress.h"
#include "flash/options/FlashDefaults.h"
#include "flash/options/ScanRange.h"
#include "link/HostFile.h"
#include "link/LogFile.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What kelo-flash's command line asks for.
struct FlashOptions
{
    enum class Action {
        Upload,  // upload the image to the devices
        Info,    // --info: ask the devices what they report
        Scan,    // --scan: find the devices on a network and ask them
        Help,    // print text on standard output, exit 0
        Version, // the same
        Error,   // print text (one line) on standard error, exit 2
    };
    Action action = Action::Upload;
    std::string text; // for Help, Version and Error

    std::string host;
    int port = DefaultDevicePort;
    bool verify = false;
    bool json = false;
    bool quiet = false;
    bool verbose = false; // --scan: a line on standard error for each address where no connect succeeded
    std::string logPath;   // empty: no traffic log
    int logMaxMb = LogMaxMbDefault; // the log file's cap
    std::string imagePath; // FILE, as given
    std::string sha256;    // --sha256: the image's expected SHA-256, lower-case hex; empty: any image

    // The version the device must report: after the upload with --verify,
    // before it with --skip-current (then it is skipped). Never 0, which
    // a device reports when it knows none.
    std::optional<std::uint8_t> expectVersion;
    bool skipCurrent = false;
    int retries = 0; // after a time-out or a link failure, from the size frame on a new connection
    static constexpr int MaxRetries = 10;
    enum class Progress { Human, Json };
    Progress progress = Progress::Human; // Json: one object per line on standard error

    // The devices of --host (HOST or HOST:PORT), or the host file's, and
    // with --hosts - more from standard input. An upload to one device also
    // has it in host and port.
    std::vector<DeviceAddress> targets;
    bool hostsFromInput = false;

    // --scan: the network, each connect's limit there, and how many
    // addresses are tried at once (--parallel with --scan).
    ScanRange scanRange;
    int connectMs = FlashDefault::ScanConnectMs;
    int scanParallel = FlashDefault::ScanParallel;
    static constexpr int MostScanParallel = FlashDefault::MostScanParallel;
    int parallel = FlashDefault::Parallel; // devices at once
    static constexpr int MostParallel = FlashDefault::MostParallel;
    int maxFailures = 0; // an upload starts no more devices after this many failed; 0: no limit
};

// Parses the arguments, the program name first. Without --host the host is
// the first line of hostFile, read as the panel reads it.
FlashOptions ParseFlashOptions(const std::vector<std::string> &arguments,
                               const std::string &hostFile = HostSettingsFile);
