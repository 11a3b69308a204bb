#include "flash/FlashOptions.h"

#include "core/Printable.h"
#include "core/Version.h"
#include "cli/CommandLine.h"
#include "flash/ExitCode.h"
#include "flash/FlashDefaults.h"
#include "flash/FlashWords.h"
#include "link/LinkWords.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <istream>
#include <map>

namespace {

const char *const Usage = "kelo-flash [options] FILE\n"
                          "       kelo-flash --info [--host HOST]... [--hosts -] [options]\n"
                          "       kelo-flash --scan CIDR [options]";

const char *const Description =
    "Upload a firmware image to a KELO device, as the panel's Software Update does.\n"
    "The last line on standard output is the result as the panel shows it, such as\n"
    "\"Transfer OK!\" or \"Error on data sequence!\"; progress and diagnostics go to\n"
    "standard error. With --info it uploads nothing and asks devices what they\n"
    "report; with --scan it finds the devices on a network and asks them.";

std::string hostFileNote()
{
    return "\nWithout --host the device's host is the first line of TOSK.CFG in the working\n"
    "directory, as for the panel; it holds a host only, without a port. The link\n"
    "is IPv4. The device serves one client at a time: take the panel's link down\n"
    "before uploading.\n"
    "\nWith several devices (--host more than once, or --hosts -) one line per\n"
    "device on standard output, in the order given, such as\n"
    "  10.0.0.7:" + std::to_string(DefaultDevicePort) + " Transfer OK!\n"
    "(with --json one object per line); on standard error each device's\n"
    "messages with its name, and a summary of how many were OK, failed, skipped\n"
    "and not started. The exit code is the highest of the devices'.\n";
}

std::string infoNote()
{
    return "\nWith --info each device gets the panel's connect and notice, then up to " +
    DurationText(FlashDefault::InfoCollectMs) + "\n"
    "to report; up to " + std::to_string(FlashDefault::Parallel) + " devices are asked at a time (--parallel). One line per\n"
    "device on standard output, in the order given:\n"
    "  127.0.0.1:" + std::to_string(DefaultDevicePort) + " version 02 position 117 (91\u00B0) current 120 mA\n"
    "(XX: no version known; -: never reported), or with --json one object per line\n"
    "with host, port, version, position, degrees, current, seconds and exit_code\n"
    "(null for a value never reported). A HOST may end in :PORT; --port applies to\n"
    "the others. The exit code is the highest of the devices':\n";
}

std::string scanNote()
{
    return "\nWith --scan every address of the network (but its own address and its\n"
    "broadcast address, up to a /30) is tried on --port, up to " + std::to_string(FlashDefault::ScanParallel) +
    " at a time\n"
    "(--parallel), each connect within " + DurationText(FlashDefault::ScanConnectMs) +
    " (--connect-ms). Each address that\n"
    "accepts is asked as --info asks, and gets its --info line or JSON object, in\n"
    "address order.\n"
    "Addresses that refuse or do not accept in time are left out; --verbose tells\n"
    "them on standard error. A device answered when it reported its version, its\n"
    "position or its current. The exit code of --scan:\n";
}

// --expect-version: as versions are shown, one or two hexadecimal digits.
CliOption expectVersionOption(std::optional<std::uint8_t> &target)
{
    // The lambda keeps a reference to target, so the FlashOptions behind it must outlive the
    // option. It returns an empty string to accept a value, otherwise the words that say what was
    // expected.
    return {{"expect-version"},
            "V",
            "With --verify: the version the device must report after the upload, not merely a new one; another "
            "is exit code 5. With --skip-current: the version a device is skipped at. V is written as versions "
            "are shown, in hexadecimal (02, 1a or 1A), from 01 to FF; 00 is what a device reports when it knows "
            "none. Alone, without either, it would check nothing and is refused.",
            [&target](const std::string &text) {
                const auto digit = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
                // Checking each character first keeps out what std::stoul would take or throw on,
                // such as "-1", "0x" or a blank. Two digits at most also mean the value is no
                // higher than FF, so the cast to eight bits loses nothing: "1A" gives 26.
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

std::vector<CliArgument> imageArgument()
{
    return {{"FILE", "The firmware image to upload: a regular file, or a link to one."}};
}

std::string parallelRange()
{
    return NumberRange(1, FlashOptions::MostParallel) + " (with --scan up to " +
           std::to_string(FlashOptions::MostScanParallel) + ")";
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

// N is deduced from the array, so a row added to one of the tables in ExitCode.h appears in the
// help without a change here.
template<std::size_t N>
std::string exitRows(const ExitMeaning (&meanings)[N])
{
    std::string text;
    for (const ExitMeaning &row : meanings)
        text += CommandLine::HelpRow(std::to_string(ToInt(row.code)), 7, row.meaning);
    return text;
}

// --sha256: kept in lower case, as the image's own hash is written.
std::string takeSha256(const std::string &text, std::string &target)
{
    // The length is tested as well as the digits, so a hash cut short when copied is refused here
    // instead of failing later as a mismatch. target is changed only once the whole text has
    // passed.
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

std::vector<CliOption> table(FlashOptions &o, Given &given)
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
                "'-' reads more hosts, one per line, from standard input: a line of at most 259 characters, at "
                "most 65536 devices, each named once. The output is then always the one for several devices.",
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
                 return parallelRange();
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
                      DurationText(FlashDefault::RetryPauseMostMs) + ". A code the device sent, a refused image, Ctrl+C and a failed --verify "
                  "are never retried.",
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

// kelo-flash words a refused value as a sentence about the thing it names.
std::string refusal(const CommandLine::Refusal &refused)
{
    // Falls back to the option's own name when the table gives no noun for it. With a noun, a bad
    // hash reads "The SHA-256 must be 64 hexadecimal digits, not 'abc'."
    const std::string what = refused.what.empty() ? refused.option : refused.what;
    if (refused.value.empty())
        return what + " is empty.";
    return what + " must be " + refused.expected + ", not '" + refused.value + "'.";
}

FlashOptions failure(const std::string &why)
{
    FlashOptions options;
    options.action = FlashOptions::Action::Error;
    options.text = FlashWords::Program + why + " Try 'kelo-flash --help'.";
    return options;
}

std::string readHostFile(const std::string &hostFile, FlashOptions &options)
{
    const std::optional<std::string> line = ReadHostLine(std::filesystem::path(hostFile));
    if (!line || line->empty())
        return NoHostText("give --host HOST");
    // Whole, as the panel takes it; but what can name no host is said here,
    // and a file's bytes never reach the terminal raw.
    const auto control = [](unsigned char c) { return c < ' ' || c == 0x7f; };
    if (std::any_of(line->begin(), line->end(), control))
        return "The first line of " + std::string(HostSettingsFile) + ", '" + Printable(*line) +
               "', holds a control character: it is no host.";
    if (NamesPort(*line))
        return HostWithPortText(*line, options.port);
    options.host = *line;
    return {};
}

// The first option given that only an upload takes; none when there is none.
const char *uploadOnly(const FlashOptions &options)
{
    // Judges by values that differ from their defaults, not by what was typed, so --retries 0 does
    // not count as given. The order only decides which option the message names when there are
    // several. An option added for uploads alone needs a line here, or --info and --scan will
    // accept it silently.
    return options.verify                                     ? "--verify"
           : options.quiet                                    ? "--quiet"
           : !options.sha256.empty()                          ? "--sha256"
           : options.expectVersion                            ? "--expect-version"
           : options.skipCurrent                              ? "--skip-current"
           : options.retries > 0                              ? "--retries"
           : options.maxFailures > 0                          ? "--max-failures"
           : options.progress != FlashOptions::Progress::Human ? "--progress"
                                                              : nullptr;
}

// What tells one device from another: the host as written, in lower case
// (names are alike in any case; a dotted IPv4 address has one spelling), and
// the port. Names that a lookup would make one address stay apart: nothing
// is looked up before the run.
std::string deviceKey(const DeviceAddress &target)
{
    std::string host = target.host;
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return FlashWords::Peer(host, target.port);
}

// The devices of --host and whether --hosts - brings more; a refusal, or empty.
std::string takeDevices(FlashOptions &options, const Given &given)
{
    for (const std::string &value : given.hostsFrom) {
        if (value != "-")
            return "--hosts reads standard input only: give '-', not '" + value + "'.";
        options.hostsFromInput = true;
    }
    std::map<std::string, std::string> named; // device key: the --host that named it
    for (const std::string &value : given.hosts) {
        std::string why;
        const std::optional<DeviceAddress> target = ParseDeviceAddress(value, options.port, why);
        if (!target)
            return why;
        const auto [earlier, first] = named.emplace(deviceKey(*target), value);
        if (!first)
            return "--host '" + value + "' names the device of --host '" + earlier->second +
                   "' again: each device is named once.";
        options.targets.push_back(*target);
    }
    return {};
}

// --info: the devices to ask, each HOST[:PORT] of --host in order, or the
// host file's host as for an upload unless --hosts - brings them.
FlashOptions infoOptions(FlashOptions options, const Given &given, const std::vector<std::string> &files,
                         const std::string &hostFile)
{
    options.action = FlashOptions::Action::Info;
    if (!files.empty())
        return failure("--info uploads nothing: unexpected argument '" + files.front() + "'.");
    if (const char *upload = uploadOnly(options))
        return failure(std::string(upload) + " belongs to an upload, not to --info.");
    if (const std::string why = takeDevices(options, given); !why.empty())
        return failure(why);
    // The host file is a last resort: it is read only when neither --host nor --hosts - names a
    // device, so a missing file does no harm otherwise.
    if (options.targets.empty() && !options.hostsFromInput) {
        // The panel's host, as the panel reads it: the whole line is the host.
        if (const std::string why = readHostFile(hostFile, options); !why.empty())
            return failure(why);
        options.targets.push_back({options.host, options.port});
    }
    return options;
}

// --scan: the devices are the network's addresses, each on --port.
FlashOptions scanOptions(FlashOptions options, const Given &given, const std::vector<std::string> &files)
{
    options.action = FlashOptions::Action::Scan;
    if (!files.empty())
        return failure("--scan uploads nothing: unexpected argument '" + files.front() + "'.");
    if (const char *upload = uploadOnly(options))
        return failure(std::string(upload) + " belongs to an upload, not to --scan.");
    if (!given.hosts.empty() || !given.hostsFrom.empty())
        return failure(std::string(given.hosts.empty() ? "--hosts" : "--host") +
                       " names devices; --scan finds them on its network.");
    if (given.info)
        return failure("--scan asks each device it finds as --info does: give one of the two.");
    std::string why;
    const std::optional<ScanRange> range = ParseScanRange(given.scan, why);
    if (!range)
        return failure(why);
    options.scanRange = *range;
    if (given.connectMs != 0)
        options.connectMs = given.connectMs;
    if (given.parallel != 0)
        options.scanParallel = given.parallel;
    return options;
}

std::string trimmed(const std::string &text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    const auto first = std::find_if_not(text.begin(), text.end(), blank);
    // The reverse search's base() is one past the last character that is not blank. For text of
    // blanks alone, first is the end and last the beginning, so the comparison below fails and the
    // result is empty. Counting '\r' as blank lets lists with Windows line ends work.
    const auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
    return first < last ? std::string(first, last) : std::string();
}

enum class LineRead { Line, TooLong, End };

// One line of in without its LF, at most bound characters: TooLong when more
// come before its end, which are left unread. End when nothing is left.
LineRead readLine(std::istream &in, std::string &line, std::size_t bound)
{
    line.clear();
    std::streambuf *buffer = in.rdbuf();
    using Traits = std::streambuf::traits_type;
    for (;;) {
        const Traits::int_type c = buffer ? buffer->sbumpc() : Traits::eof();
        if (Traits::eq_int_type(c, Traits::eof())) {
            in.setstate(std::ios::eofbit);
            return line.empty() ? LineRead::End : LineRead::Line;
        }
        if (Traits::to_char_type(c) == '\n')
            return LineRead::Line;
        if (line.size() == bound)
            return LineRead::TooLong;
        line += Traits::to_char_type(c);
    }
}

} // namespace

std::string FlashHelpText()
{
    FlashOptions unused;
    Given given;
    return CommandLine(table(unused, given), imageArgument()).HelpText(Usage, Description) +
           hostFileNote() + "\nExit codes:\n" + exitRows(UploadExitMeanings) + infoNote() +
           exitRows(InfoExitMeanings) + scanNote() + exitRows(ScanExitMeanings);
}

FlashOptions ParseFlashOptions(const std::vector<std::string> &arguments, const std::string &hostFile)
{
    FlashOptions options;
    Given given;
    CommandLine parser(table(options, given), imageArgument(), refusal);
    if (!parser.Parse(arguments))
        return failure(parser.ErrorText());
    if (given.help) {
        FlashOptions help;
        help.action = FlashOptions::Action::Help;
        help.text = FlashHelpText();
        return help;
    }
    if (given.version) {
        FlashOptions version;
        version.action = FlashOptions::Action::Version;
        version.text = "kelo-flash " KELO_VERSION "\n";
        return version;
    }

    if (given.logMaxMb != 0) {
        if (options.logPath.empty())
            return failure("--log-max-mb needs --log FILE.");
        options.logMaxMb = given.logMaxMb;
    }
    const std::vector<std::string> &files = parser.Positional();
    if (!given.scan.empty())
        return scanOptions(std::move(options), given, files);
    if (given.connectMs != 0)
        return failure("--connect-ms belongs to --scan.");
    if (options.verbose)
        return failure("--verbose belongs to --scan.");
    if (given.parallel > FlashOptions::MostParallel)
        return failure("The number of devices at once must be " + parallelRange() + ", not '" +
                       std::to_string(given.parallel) + "'.");
    if (given.parallel != 0)
        options.parallel = given.parallel;
    if (given.info)
        return infoOptions(std::move(options), given, files, hostFile);
    if (options.skipCurrent && !options.expectVersion)
        return failure("--skip-current needs --expect-version V, the version at which a device is current.");
    if (options.expectVersion && !options.verify && !options.skipCurrent)
        return failure("--expect-version needs --verify or --skip-current: alone it checks nothing.");

    if (files.empty())
        return failure("No image file given.");
    if (files.size() > 1)
        return failure("Unexpected argument '" + files[1] + "'.");
    options.imagePath = files.front();
    if (options.imagePath.empty())
        return failure("The image file name is empty.");
    if (const std::string why = takeDevices(options, given); !why.empty())
        return failure(why);
    if (options.targets.size() == 1) {
        options.host = options.targets.front().host;
        options.port = options.targets.front().port;
    } else if (options.targets.empty() && !options.hostsFromInput) {
        if (const std::string why = readHostFile(hostFile, options); !why.empty())
            return failure(why);
        options.targets.push_back({options.host, options.port});
    }
    return options;
}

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

bool ReadUploadTargets(FlashOptions &options, std::istream &input, std::string &error)
{
    if (options.hostsFromInput) {
        if (!ReadDeviceAddresses(input, options.port, options.targets, error))
            return false;
        if (options.targets.empty()) {
            error = "No host on standard input.";
            return false;
        }
    }
    if (options.targets.size() == 1) {
        options.host = options.targets.front().host;
        options.port = options.targets.front().port;
    }
    return true;
}

std::optional<DeviceAddress> ParseDeviceAddress(const std::string &text, int port, std::string &error)
{
    DeviceAddress target{text, port};
    if (IsIPv6Host(text)) {
        error = IPv6HostText(text);
        return std::nullopt;
    }
    const std::size_t colon = text.find(':');
    if (colon != std::string::npos) {
        target.host = text.substr(0, colon);
        const std::string digits = text.substr(colon + 1);
        const std::optional<long long> value = ParseNumber(digits, 1, 65535);
        if (!value) {
            error = "The port must be " + NumberRange(1, 65535) + ", not '" + digits + "' in '" + text + "'.";
            return std::nullopt;
        }
        target.port = int(*value);
    }
    if (target.host.empty()) {
        error = "The host is empty in '" + text + "'.";
        return std::nullopt;
    }
    if (target.host.size() > MostHostNameChars) {
        error = "The host '" + Printable(target.host.substr(0, 32)) + "...' is longer than " +
                std::to_string(MostHostNameChars) + " characters, more than a host name can be.";
        return std::nullopt;
    }
    // A list read from a file may hold anything; what no host name has would
    // only come back in messages, where a control character can upset the terminal.
    const auto unfit = [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == '\x7f'; };
    if (std::any_of(target.host.begin(), target.host.end(), unfit)) {
        error = "The host '" + Printable(target.host) + "' holds a blank or a control character.";
        return std::nullopt;
    }
    return target;
}

bool ReadDeviceAddresses(std::istream &in, int port, std::vector<DeviceAddress> &targets, std::string &error)
{
    std::map<std::string, std::string> named; // device key: where it was named first
    for (const DeviceAddress &target : targets)
        named.emplace(deviceKey(target), "--host '" + FlashWords::Peer(target.host, target.port) + "'");
    std::string line;
    for (std::size_t number = 1;; ++number) {
        const std::string where = "Line " + std::to_string(number) + " of the host list";
        // One line end more (a CR before the LF), and the first line's mark.
        const std::size_t bound = MostHostLineChars + 1 + (number == 1 ? Utf8MarkSize : 0);
        const LineRead read = readLine(in, line, bound);
        if (read == LineRead::End)
            return true;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (number == 1)
            line = std::string(WithoutUtf8Mark(line));
        if (read == LineRead::TooLong || line.size() > MostHostLineChars) {
            error = where + " is longer than " + std::to_string(MostHostLineChars) +
                    " characters, more than a host name and a port can be.";
            return false;
        }
        const std::string host = trimmed(line);
        if (host.empty() || host.front() == '#')
            continue;
        std::string why;
        std::optional<DeviceAddress> target = ParseDeviceAddress(host, port, why);
        if (!target) {
            error = where + ": " + why;
            return false;
        }
        const auto [earlier, first] = named.emplace(deviceKey(*target), "line " + std::to_string(number));
        if (!first) {
            error = where + " names the device of " + earlier->second + " again (" + Printable(host) +
                    "): each device is listed once.";
            return false;
        }
        if (targets.size() == MostDevices) {
            error = where + " is one device too many: a run takes at most " + std::to_string(MostDevices) +
                    " devices, as many as a /16 has addresses.";
            return false;
        }
        targets.push_back(std::move(*target));
    }
}
