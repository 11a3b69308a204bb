#include "flash/options/OptionTable.h"

#include "cli/Number.h"
#include "flash/options/FlashDefaults.h"
#include "flash/options/FlashOptions.h"
#include "flash/options/HostList.h"
#include "link/LogFile.h"

#include <algorithm>
#include <cctype>

namespace {

// --expect-version: as versions are shown, one or two hexadecimal digits.
CliOption expectVersionOption(std::optional<std::uint8_t> &target)
{
    return {{"expect-version"},
            "V",
            "With --verify: the version the device must report after the upload, not merely a new one; another "
            "is exit code 5. With --skip-current: the version a device is skipped at. V is written as versions "
            "are shown, in hexadecimal (02, 1a or 1A), from 01 to FF; 00 is what a device reports when it knows "
            "none. Alone, without either, it would check nothing and is refused.",
            [&target](const std::string &text) {
                const auto digit = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
                if (text.empty() || text.size() > 2 || !std::all_of(text.begin(), text.end(), digit))
                    return std::string("one or two hexadecimal digits from 01 to FF");
                const unsigned long value = std::stoul(text, nullptr, 16);
                if (value == 0)
                    return std::string("from 01 to FF: 00 means no version known");
                target = std::uint8_t(value);
                return std::string();
            },
            "The expected version"};
}

// "1 to 64", as the help gives a range.
std::string fromTo(int low, int high)
{
    return std::to_string(low) + " to " + std::to_string(high);
}

// "1 s, 2 s, 4 s": the first pauses of --retries.
std::string retryPauses()
{
    const int first = FlashDefault::RetryPauseMs;
    return DurationText(first) + ", " + DurationText(2 * first) + ", " + DurationText(4 * first);
}

// --sha256: kept in lower case, as the image's own hash is written.
std::string takeSha256(const std::string &text, std::string &target)
{
    const bool hex = text.size() == 64 && std::all_of(text.begin(), text.end(), [](unsigned char c) {
                         return std::isxdigit(c) != 0;
                     });
    if (!hex)
        return "64 hexadecimal digits";
    target.clear();
    for (const unsigned char c : text)
        target += char(std::tolower(c));
    return {};
}

} // namespace

std::vector<CliArgument> ImageArgument()
{
    return {{"FILE", "The firmware image to upload: a regular file, or a link to one."}};
}

std::string ParallelRange()
{
    return NumberRange(1, FlashOptions::MostParallel) + " (with --scan up to " +
           std::to_string(FlashOptions::MostScanParallel) + ")";
}

std::vector<CliOption> OptionTable(FlashOptions &o, Given &given)
{
    return {
        CliSwitch({"h", "help"}, "Show this help.", given.help),
        CliSwitch({"v", "version"}, "Show the version.", given.version),
        CliList({"host"}, "HOST",
                "The device's host name or IPv4 address (default: TOSK.CFG), or HOST:PORT. Given more than "
                "once: every device named, each once.",
                given.hosts, "The host", "a host"),
        CliNumber({"port"}, "PORT", "The device's TCP port (default " + std::to_string(DefaultDevicePort) + ").", 1,
                  65535, o.port, "The port"),
        CliSwitch({"verify"},
                  "Wait up to " + DurationText(FlashDefault::VerifyWaitMs) +
                      " after the upload for the device to report a new firmware version.",
                  o.verify),
        CliSwitch({"json"}, "Print one JSON object at the end instead of the result line.", o.json),
        CliSwitch({"quiet"},
                  "Leave out the progress and the lines that tell how the upload goes (the image's, each device's "
                  "start, --verify's version); the result line, the diagnostics and, with several devices, the "
                  "summary stay.",
                  o.quiet),
        CliText({"log"}, "FILE", LogHelp("FILE"), o.logPath, "The log file name"),
        CliNumber({"log-max-mb"}, "N", LogMaxMbHelp("FILE"), 1, LogMaxMbLargest, given.logMaxMb, "The log size"),
        CliSwitch({"info"},
                  "Upload nothing: ask each device for its version, position and current. Not with --scan, which "
                  "asks each device it finds so already.",
                  given.info),
        CliList({"hosts"}, "-",
                "'-' reads more hosts, one per line, from standard input: a line of at most " +
                    std::to_string(MostHostLineChars) + " characters, at most " + std::to_string(MostDevices) +
                    " devices, each named once. The output is then always the one for several devices.",
                given.hostsFrom),
        {{"parallel"},
         "N",
         "With several devices: how many at once (" + fromTo(1, FlashDefault::MostParallel) + ", default " +
             std::to_string(FlashDefault::Parallel) + "). With --scan: how many addresses are tried at once (" +
             fromTo(1, FlashDefault::MostScanParallel) + ", default " + std::to_string(FlashDefault::ScanParallel) +
             ").",
         [&given](const std::string &text) {
             const std::optional<long long> n = ParseNumber(text, 1, FlashOptions::MostScanParallel);
             if (!n)
                 return ParallelRange();
             given.parallel = int(*n);
             return std::string();
         },
         "The number of devices at once"},
        CliNumber({"max-failures"}, "N", "With several devices: start no more after N have failed.", 1, 1000000,
                  o.maxFailures, "The number of failures"),
        {{"sha256"},
         "HEX",
         "Upload the image only if its SHA-256 is HEX (64 hexadecimal digits, either case); otherwise nothing "
         "is sent and the exit code is 2.",
         [&o](const std::string &text) { return takeSha256(text, o.sha256); },
         "The SHA-256"},
        CliText({"scan"}, "CIDR",
                "Upload nothing: find the devices on the IPv4 network CIDR, such as 192.168.10.0/24 (at most a "
                "/16), and ask each as --info does.",
                given.scan, "The network of --scan", "a network such as 192.168.10.0/24"),
        CliNumber({"connect-ms"}, "MS", "With --scan: how long each connect may take, in ms (default " +
                                                 std::to_string(FlashDefault::ScanConnectMs) + ").",
                  10,
                  5000, given.connectMs, "The connect time of --scan"),
        CliSwitch({"verbose"},
                  "With --scan: tell on standard error each address where no connect succeeded, and how many "
                  "answered. Refused without --scan.",
                  o.verbose),
        expectVersionOption(o.expectVersion),
        CliSwitch({"skip-current"},
                  "Needs --expect-version: first ask the device its version, as --info does, on the upload's own "
                  "connection; at that version it gets no upload, and the result is \"already at version V\" "
                  "(exit code 0).",
                  o.skipCurrent),
        CliNumber({"retries"}, "N",
                  "After a time-out or a link failure (exit codes 3 and 4), start the upload again from the size "
                  "frame on a new connection, up to N times (" + fromTo(0, FlashOptions::MaxRetries) +
                      ", default 0), after a pause of " + retryPauses() + " and so on, at most " +
                      DurationText(FlashDefault::RetryPauseMostMs) +
                      ". A code the device sent, a refused image, Ctrl+C and a failed --verify are never retried.",
                  0, FlashOptions::MaxRetries, o.retries, "The number of retries"),
        CliChoice<FlashOptions::Progress>(
            {"progress"}, "json",
            "Instead of the progress lines, one JSON object per line on standard error for a program to read: "
            "attempt, block, blocks, bytes, bytes_per_second, host, image_size, phase (connect, size, clearing, "
            "blocks, verify, done), port, and in the last one also exit_code and result. One at every change of "
            "phase, at most ten a second in between; also with --quiet. Diagnostics stay.",
            {{"json", FlashOptions::Progress::Json}}, o.progress, "The progress format"),
    };
}
