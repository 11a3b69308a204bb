#include "flash/FlashOptions.h"

#include "core/Version.h"
#include "flash/CommandLine.h"

#include <charconv>

namespace {

const char *const Description =
    "Upload a firmware image to a KELO device, as the panel's Software Update does.\n"
    "The last line on standard output is the result as the panel shows it, such as\n"
    "\"Transfer OK!\" or \"Error on data sequence!\"; progress and diagnostics go to\n"
    "standard error. With --info it uploads nothing and asks devices what they report.";

const char *const Epilogue =
    "\nWithout --host the device's host is the first line of TOSK.CFG in the working\n"
    "directory, as for the panel. The device serves one client at a time: take the\n"
    "panel's link down before uploading.\n"
    "\nExit codes:\n"
    "  0    Transfer OK! (and, with --verify, the new version confirmed)\n"
    "  1    the device answered with a code other than 0 or 90, shown as its text\n"
    "  2    bad command line, or an image that is missing, unreadable, empty or too\n"
    "       large; nothing was sent\n"
    "  3    a time-out (Timeout1!, Timeout2!, or no answer to the size frame)\n"
    "  4    link failure: cannot connect, or the link dropped during the upload\n"
    "  5    --verify: the new version was not confirmed\n"
    "  130  interrupted (Ctrl+C): stopped between blocks, the link closed\n"
    "\nWith --info each device gets the panel's connect and notice, then up to 1.5 s\n"
    "to report; up to 8 devices are asked at a time. One line per device on\n"
    "standard output, in the order given:\n"
    "  127.0.0.1:55556 version 02 position 117 (91\u00B0) current 120 mA\n"
    "(XX: no version known; -: never reported), or with --json one object per line\n"
    "with host, port, version, position, degrees, current, seconds and exit_code\n"
    "(null for a value never reported). A HOST may end in :PORT; --port applies to\n"
    "the others. The exit code is the highest of the devices':\n"
    "  0    the device reported its version\n"
    "  2    bad command line, or a line of the host list that is no host\n"
    "  3    the link stayed up, but no version came within 1.5 s, or the device\n"
    "       reports version 0 (none known)\n"
    "  4    the device cannot be reached, or dropped the link before its version\n"
    "  130  interrupted (Ctrl+C): the links closed\n";

CommandLine commandLine()
{
    return CommandLine(
        {
            {{"h", "help"}, "", "Show this help."},
            {{"v", "version"}, "", "Show the version."},
            {{"host"}, "host",
             "The device's host name or IPv4 address (default: TOSK.CFG). With --info: HOST or HOST:PORT, "
             "and may be given more than once."},
            {{"port"}, "port", "The device's TCP port (default 55556)."},
            {{"verify"}, "", "Wait up to 30 s after the upload for the device to report a new firmware version."},
            {{"json"}, "", "Print one JSON object at the end instead of the result line."},
            {{"quiet"}, "", "Print the result line only."},
            {{"log"}, "file", "Append a line for every frame and link event to <file>."},
            {{"info"}, "", "Upload nothing: ask each device for its version, position and current."},
            {{"hosts"}, "from", "With --info: '-' reads more hosts, one per line, from standard input."},
        },
        {{"FILE", "The firmware image to upload."}});
}

FlashOptions failure(const std::string &why)
{
    FlashOptions options;
    options.action = FlashOptions::Action::Error;
    options.text = "kelo-flash: " + why + " Try 'kelo-flash --help'.";
    return options;
}

// A decimal number with optional sign, spaces around it allowed, as scripts
// have written it so far.
std::optional<int> number(std::string text)
{
    const char *const spaces = " \t\n\v\f\r";
    text.erase(0, text.find_first_not_of(spaces));
    text.erase(text.find_last_not_of(spaces) + 1);
    if (text.size() > 1 && text[0] == '+' && text[1] != '-')
        text.erase(0, 1);
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The options an upload and --info share; an error text, empty when fine.
std::string readPort(const CommandLine &parser, FlashOptions &options)
{
    if (parser.IsSet("port")) {
        const std::optional<int> value = number(parser.Value("port"));
        if (!value || *value < 1 || *value > 65535)
            return "The port must be a number from 1 to 65535, not '" + parser.Value("port") + "'.";
        options.port = *value;
    }
    return {};
}

std::string readHostFile(const std::string &hostFile, FlashOptions &options)
{
    const std::optional<std::string> line = ReadHostLine(std::filesystem::path(hostFile));
    if (!line || line->empty())
        return "No host: give --host HOST, or put the device's host on the first line of " + hostFile +
               " in the working directory.";
    options.host = *line;
    return {};
}

std::string readOutput(const CommandLine &parser, FlashOptions &options)
{
    if (parser.IsSet("log")) {
        options.logPath = parser.Value("log");
        if (options.logPath.empty())
            return "The log file name is empty.";
    }
    options.json = parser.IsSet("json");
    return {};
}

// --info: the devices to ask, each HOST[:PORT] of --host in order, or the
// host file's host as for an upload unless --hosts - brings them.
FlashOptions infoOptions(const CommandLine &parser, const std::string &hostFile)
{
    FlashOptions options;
    options.action = FlashOptions::Action::Info;
    if (!parser.Positional().empty())
        return failure("--info uploads nothing: unexpected argument '" + parser.Positional().front() + "'.");
    if (parser.IsSet("verify") || parser.IsSet("quiet"))
        return failure(std::string(parser.IsSet("verify") ? "--verify" : "--quiet") + " belongs to an upload, not to --info.");
    if (const std::string why = readPort(parser, options); !why.empty())
        return failure(why);
    for (const std::string &value : parser.Values("hosts")) {
        if (value != "-")
            return failure("--hosts reads standard input only: give '-', not '" + value + "'.");
        options.hostsFromInput = true;
    }
    for (const std::string &value : parser.Values("host")) {
        std::string why;
        const std::optional<InfoTarget> target = ParseInfoTarget(value, options.port, why);
        if (!target)
            return failure(why);
        options.targets.push_back(*target);
    }
    if (options.targets.empty() && !options.hostsFromInput) {
        // The panel's host, as the panel reads it: the whole line is the host.
        if (const std::string why = readHostFile(hostFile, options); !why.empty())
            return failure(why);
        options.targets.push_back({options.host, options.port});
    }
    if (const std::string why = readOutput(parser, options); !why.empty())
        return failure(why);
    return options;
}

} // namespace

FlashOptions ParseFlashOptions(const std::vector<std::string> &arguments, const std::string &hostFile)
{
    CommandLine parser = commandLine();
    if (!parser.Parse(arguments))
        return failure(parser.ErrorText());
    if (parser.IsSet("help")) {
        FlashOptions options;
        options.action = FlashOptions::Action::Help;
        options.text = parser.HelpText("kelo-flash [options] FILE\n"
                                       "       kelo-flash --info [--host HOST]... [--hosts -] [options]",
                                       Description) +
                       Epilogue;
        return options;
    }
    if (parser.IsSet("version")) {
        FlashOptions options;
        options.action = FlashOptions::Action::Version;
        options.text = "kelo-flash " KELO_VERSION "\n";
        return options;
    }

    if (parser.IsSet("info"))
        return infoOptions(parser, hostFile);
    if (parser.IsSet("hosts"))
        return failure("--hosts belongs to --info.");

    FlashOptions options;
    const std::vector<std::string> &files = parser.Positional();
    if (files.empty())
        return failure("No image file given.");
    if (files.size() > 1)
        return failure("Unexpected argument '" + files[1] + "'.");
    options.imagePath = files.front();
    if (options.imagePath.empty())
        return failure("The image file name is empty.");

    if (const std::string why = readPort(parser, options); !why.empty())
        return failure(why);
    if (parser.IsSet("host")) {
        if (parser.Value("host").empty())
            return failure("The host is empty.");
        options.host = parser.Value("host");
    } else if (const std::string why = readHostFile(hostFile, options); !why.empty()) {
        return failure(why);
    }
    if (const std::string why = readOutput(parser, options); !why.empty())
        return failure(why);
    options.verify = parser.IsSet("verify");
    options.quiet = parser.IsSet("quiet");
    return options;
}

std::optional<InfoRequest> InfoRequestOf(const FlashOptions &options, std::istream &input, std::string &error)
{
    InfoRequest request;
    request.devices = options.targets;
    request.json = options.json;
    request.logPath = options.logPath;
    if (options.hostsFromInput) {
        if (!ReadInfoTargets(input, options.port, request.devices, error))
            return std::nullopt;
        if (request.devices.empty()) {
            error = "No host on standard input.";
            return std::nullopt;
        }
    }
    return request;
}
