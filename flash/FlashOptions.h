#pragma once

#include "flash/FlashDefaults.h"
#include "flash/InfoRun.h"
#include "flash/ScanRange.h"
#include "link/HostFile.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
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
FlashOptions ParseFlashOptions(const std::vector<std::string> &arguments, const std::string &hostFile = HostSettingsFile);

// kelo-flash --help: the options, then the exit codes of an upload and of --info.
std::string FlashHelpText();

// The devices and the output of an --info run: options.targets, then with
// --hosts - those read from input. None, with error set to one line, for a
// line of input that is no host, or when no host is given at all.
std::optional<InfoRequest> InfoRequestOf(const FlashOptions &options, std::istream &input, std::string &error);

// The devices of an upload: options.targets, then with --hosts - those read
// from input; host and port name the device when there is one. False, with
// error set to one line, for a line of input that is no host or none at all.
bool ReadUploadTargets(FlashOptions &options, std::istream &input, std::string &error);

// "HOST" or "HOST:PORT" (PORT 1 to 65535); a HOST alone takes port. None,
// with error set, for an IPv6 address, an empty host, one longer than
// MostHostNameChars, one holding a blank or a control character, or a PORT
// that is no port number.
std::optional<DeviceAddress> ParseDeviceAddress(const std::string &text, int port, std::string &error);

// The most devices one run takes, as many as a /16 has addresses.
inline constexpr std::size_t MostDevices = 65536;
// The longest line of a host list, its line end aside: the longest host
// name (253 characters) and ":65535".
inline constexpr std::size_t MostHostNameChars = 253;
inline constexpr std::size_t MostHostLineChars = MostHostNameChars + 6;

// Hosts one per line, as ParseDeviceAddress reads them, appended to targets; a
// UTF-8 byte-order mark at the start is dropped, blanks around a host,
// empty lines and lines beginning with '#' are ignored. False, with error
// naming the line, for a line that is no host or longer than
// MostHostLineChars, a device named before (in targets or on an earlier
// line: both are named), or more than MostDevices in all. Reading stops at
// the first of these, so an endless input is never read to its end.
bool ReadDeviceAddresses(std::istream &in, int port, std::vector<DeviceAddress> &targets, std::string &error);
