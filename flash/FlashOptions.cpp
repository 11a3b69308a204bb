#include "flash/FlashOptions.h"

#include "app/Version.h"
#include "flash/CommandLine.h"

#include <charconv>

namespace {

const char *const Description =
    "Upload a firmware image to a KELO device, as the panel's Software Update does.\n"
    "The last line on standard output is the result as the panel shows it, such as\n"
    "\"Transfer OK!\" or \"Error on data sequence!\"; progress and diagnostics go to\n"
    "standard error.";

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
    "  130  interrupted (Ctrl+C): stopped between blocks, the link closed\n";

CommandLine commandLine()
{
    return CommandLine(
        {
            {{"h", "help"}, "", "Show this help."},
            {{"v", "version"}, "", "Show the version."},
            {{"host"}, "host", "The device's host name or IPv4 address (default: TOSK.CFG)."},
            {{"port"}, "port", "The device's TCP port (default 55556)."},
            {{"verify"}, "", "Wait up to 30 s after the upload for the device to report a new firmware version."},
            {{"json"}, "", "Print one JSON object at the end instead of the result line."},
            {{"quiet"}, "", "Print the result line only."},
            {{"log"}, "file", "Append a line for every frame and link event to <file>."},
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

} // namespace

FlashOptions ParseFlashOptions(const std::vector<std::string> &arguments, const std::string &hostFile)
{
    CommandLine parser = commandLine();
    if (!parser.Parse(arguments))
        return failure(parser.ErrorText());
    if (parser.IsSet("help")) {
        FlashOptions options;
        options.action = FlashOptions::Action::Help;
        options.text = parser.HelpText("kelo-flash [options] FILE", Description) + Epilogue;
        return options;
    }
    if (parser.IsSet("version")) {
        FlashOptions options;
        options.action = FlashOptions::Action::Version;
        options.text = "kelo-flash " KELO_VERSION "\n";
        return options;
    }

    FlashOptions options;
    const std::vector<std::string> &files = parser.Positional();
    if (files.empty())
        return failure("No image file given.");
    if (files.size() > 1)
        return failure("Unexpected argument '" + files[1] + "'.");
    options.imagePath = files.front();
    if (options.imagePath.empty())
        return failure("The image file name is empty.");

    if (parser.IsSet("port")) {
        const std::optional<int> value = number(parser.Value("port"));
        if (!value || *value < 1 || *value > 65535)
            return failure("The port must be a number from 1 to 65535, not '" + parser.Value("port") + "'.");
        options.port = *value;
    }
    if (parser.IsSet("host")) {
        if (parser.Value("host").empty())
            return failure("The host is empty.");
        options.host = parser.Value("host");
    } else {
        const std::optional<std::string> line = ReadHostLine(std::filesystem::path(hostFile));
        if (!line || line->empty())
            return failure("No host: give --host HOST, or put the device's host on the first line of " + hostFile +
                           " in the working directory.");
        options.host = *line;
    }
    if (parser.IsSet("log")) {
        options.logPath = parser.Value("log");
        if (options.logPath.empty())
            return failure("The log file name is empty.");
    }
    options.verify = parser.IsSet("verify");
    options.json = parser.IsSet("json");
    options.quiet = parser.IsSet("quiet");
    return options;
}
