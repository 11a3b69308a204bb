#include "flash/options/FlashOptions.h"

#include "cli/CommandLine.h"
#include "core/Printable.h"
#include "core/Version.h"
#include "flash/options/FlashHelp.h"
#include "flash/options/OptionTable.h"
#include "flash/output/FlashWords.h"
#include "link/LinkWords.h"

#include <algorithm>
#include <map>

namespace {

// kelo-flash words a refused value as a sentence about the thing it names.
std::string refusal(const CommandLine::Refusal &refused)
{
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
        const auto [earlier, first] = named.emplace(DeviceKey(*target), value);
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

} // namespace

FlashOptions ParseFlashOptions(const std::vector<std::string> &arguments, const std::string &hostFile)
{
    FlashOptions options;
    Given given;
    CommandLine parser(OptionTable(options, given), ImageArgument(), refusal);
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
        return failure("The number of devices at once must be " + ParallelRange() + ", not '" +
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
