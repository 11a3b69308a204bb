#include "flash/options/FlashHelp.h"

#include "cli/CommandLine.h"
#include "flash/options/FlashDefaults.h"
#include "flash/options/FlashOptions.h"
#include "flash/options/OptionTable.h"
#include "flash/output/ExitCode.h"
#include "os/DevicePort.h"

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

// The defaults the notes name, as they are written there.
const std::string Port = std::to_string(DefaultDevicePort);

std::string hostFileNote()
{
    return "\nWithout --host the device's host is the first line of TOSK.CFG in the working\n"
           "directory, as for the panel; it holds a host only, without a port. The link\n"
           "is IPv4. The device serves one client at a time: take the panel's link down\n"
           "before uploading.\n"
           "\nWith several devices (--host more than once, or --hosts -) one line per\n"
           "device on standard output, in the order given, such as\n"
           "  10.0.0.7:" +
           Port +
           " Transfer OK!\n"
           "(with --json one object per line); on standard error each device's\n"
           "messages with its name, and a summary of how many were OK, failed, skipped\n"
           "and not started. The exit code is the highest of the devices'.\n";
}

std::string infoNote()
{
    return "\nWith --info each device gets the panel's connect and notice, then up to " +
           DurationText(FlashDefault::InfoCollectMs) +
           "\n"
           "to report; up to " +
           std::to_string(FlashDefault::Parallel) +
           " devices are asked at a time (--parallel). One line per\n"
           "device on standard output, in the order given:\n"
           "  127.0.0.1:" +
           Port +
           " version 02 position 117 (91\u00B0) current 120 mA\n"
           "(XX: no version known; -: never reported), or with --json one object per line\n"
           "with host, port, version, position, degrees, current, seconds and exit_code\n"
           "(null for a value never reported). A HOST may end in :PORT; --port applies to\n"
           "the others. The exit code is the highest of the devices':\n";
}

std::string scanNote()
{
    return "\nWith --scan every address of the network (but its own address and its\n"
           "broadcast address, up to a /30) is tried on --port, up to " +
           std::to_string(FlashDefault::ScanParallel) +
           " at a time\n"
           "(--parallel), each connect within " +
           DurationText(FlashDefault::ScanConnectMs) +
           " (--connect-ms). Each address that\n"
           "accepts is asked as --info asks, and gets its --info line or JSON object, in\n"
           "address order.\n"
           "Addresses that refuse or do not accept in time are left out; --verbose tells\n"
           "them on standard error. A device answered when it reported its version, its\n"
           "position or its current. The exit code of --scan:\n";
}

template<std::size_t N>
std::string exitRows(const ExitMeaning (&meanings)[N])
{
    std::string text;
    for (const ExitMeaning &row : meanings)
        text += CommandLine::HelpRow(std::to_string(ToInt(row.code)), 7, row.meaning);
    return text;
}

} // namespace

std::string FlashHelpText()
{
    FlashOptions unused;
    Given given;
    return CommandLine(OptionTable(unused, given), ImageArgument()).HelpText(Usage, Description) +
           hostFileNote() + "\nExit codes:\n" + exitRows(UploadExitMeanings) + infoNote() +
           exitRows(InfoExitMeanings) + scanNote() + exitRows(ScanExitMeanings);
}
