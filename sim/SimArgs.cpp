#include "sim/SimArgs.h"

#include "cli/CommandLine.h"
#include "os/Address.h"
#include "os/DevicePort.h"
#include "sim/SimFrames.h"

#include <cstdio>
#include <filesystem>
#include <limits>

namespace {

// One hour, 3,600,000 ms: the ceiling of the options that take milliseconds.
constexpr long long HourMs = 3600 * 1000;
// Bounds block numbers so that the int cast in toStep() cannot cut one off; --fault-times shares
// the limit.
constexpr long long IntMax = std::numeric_limits<int>::max();

// The byte --garbage sends, as the help names it: 0x2A.
std::string garbageByteText()
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", unsigned(SimFrame::GarbageByte));
    return text;
}

const char *const Usage = "kelo-sim [OPTION]...";
const char *const Description =
    "Simulated KELO device: a TCP server that answers the panel's control and firmware\n"
    "frames, one panel at a time, and prints a line for every frame (RX from the panel,\n"
    "TX to it). Runs until interrupted (Ctrl+C) or terminated.";
const char *const Epilogue =
    "\nA value may also follow an '=' (--port=0). A bad option ends the program with\n"
    "exit code 2; a port that cannot be listened on, with exit code 1 (with --count,\n"
    "none of the devices is left listening then). When the wait that serves the\n"
    "devices fails, the program ends with exit code 1, naming the reason.\n"
    "\n"
    "With --count N, every device has its own state, version and faults (--fault-times\n"
    "counts for each device apart). With N above 1, each line starts with its\n"
    "device's ADDRESS:PORT, and --save FILE saves each device's image under its port:\n"
    "FILE-PORT.EXT (RECEIVED.BIN becomes RECEIVED-55557.BIN).\n";

// Turns a step name into the number that replies are matched by: 'size' and 'clearing' give their
// constants, '3' gives 3 for that block. On false, step keeps its old value, so a refused option
// changes nothing.
bool toStep(const std::string &text, int &step)
{
    if (text == "size")
        step = SimStepSize;
    else if (text == "clearing")
        step = SimStepClearing;
    else if (const std::optional<long long> block = ParseNumber(text, 1, IntMax))
        step = int(*block);
    else
        return false;
    return true;
}

// Why --save's FILE cannot be written to, found before anything is served:
// an upload that the device acknowledged would otherwise go nowhere.
std::string saveRefusal(const std::string &path)
{
    namespace fs = std::filesystem;
    if (path.empty())
        return {};
    std::error_code error;
    const fs::path file(path);
    if (fs::is_directory(file, error))
        return "--save needs a file name, and '" + path + "' is a folder.";
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    if (!fs::is_directory(folder, error))
        return "--save cannot write '" + path + "': there is no folder '" + folder.string() + "'.";
    return {};
}

// One row per option; each stores into o.
std::vector<CliOption> table(SimOptions &o, int &count, bool &help, bool &version)
{
    return {
        {{"address"}, "ADDR", "IPv4 address to listen on (default 127.0.0.1)",
         [&o](const std::string &v) -> std::string {
             if (std::uint32_t address = 0; !os::ParseIPv4(v, address))
                 return "an IPv4 address such as 127.0.0.1";
             o.address = v;
             return {};
         }},
        CliNumber({"port"}, "PORT",
                  "TCP port (default " + std::to_string(DefaultDevicePort) +
                      "; 0 picks a free one, shown in the first line)",
                  0, 65535,
                  o.port),
        CliNumber({"count"}, "N",
                  "serve N independent devices (1 to 128), on ports PORT to PORT+N-1 (default 1; with --port 0 "
                  "each picks a free port, shown in its 'listening on' line)",
                  1, SimMaxCount, count),
        CliNumber({"status-ms"}, "MS",
                  "PositionReport + CurrentReport every MS after ConnectNotice (default 250; 0 = none)", 0, HourMs,
                  o.statusMs),
        CliSwitch({"quiet-status"}, "do not print the periodic status frames", o.quietStatus),
        CliSwitch({"quiet-frames"}, "print no frame at all, only events (connections, uploads, faults): for many "
                  "devices at once", o.quietFrames),
        {{"firmware-version"}, "V",
         "firmware version byte at start (default 1); each completed upload adds 1; 'none': never send a "
         "VersionReport",
         [&o](const std::string &v) -> std::string {
             if (v == "none")
                 o.reportVersion = false;
             else if (const std::optional<long long> n = ParseNumber(v, 0, 255))
                 o.version = std::uint8_t(*n);
             else
                 return NumberRange(0, 255) + " or 'none'";
             return {};
         }},
        CliNumber({"ramp-rate"}, "N", "positions per second the device moves (default 300; 0 = jumps at once)", 0,
                  100000, o.rampRate),
        CliNumber({"clearing-ms"}, "MS",
                  "answer the size frame with 90, clear for MS, then answer 0 (default 0: answer 0 at once)", 0,
                  HourMs, o.clearingMs),
        CliText({"save"}, "FILE",
                "write each completely received image to FILE; its folder must exist when the simulator starts",
                o.saveImagePath),
        {{"reply"}, "STEP:CODE",
         "fault: answer STEP with CODE (0..255) or with nothing ('none'); STEP is 'size', 'clearing' (the answer "
         "that ends clearing) or a block number from 1; may be given more than once",
         [&o](const std::string &v) -> std::string {
             const std::size_t colon = v.find(':');
             SimReplyFault fault;
             if (colon == std::string::npos || !toStep(v.substr(0, colon), fault.step))
                 return "STEP:CODE with STEP 'size', 'clearing' or a block number from 1";
             const std::string code = v.substr(colon + 1);
             if (code == "none")
                 fault.code = SimNoReply;
             else if (const std::optional<long long> n = ParseNumber(code, 0, 255))
                 fault.code = int(*n);
             else
                 return "a CODE from 0 to 255 or 'none'";
             o.replyFaults.push_back(fault);
             return {};
         }},
        CliNumber({"reply-delay-ms"}, "MS", "fault: send every transfer reply MS late", 0, HourMs, o.replyDelayMs),
        CliNumber({"split-reply"}, "BYTES", "fault: send transfer replies in pieces of BYTES", 0,
                  (long long)SimFrame::ReplySize,
                  o.splitReplyBytes),
        CliNumber({"split-delay-ms"}, "MS", "pause between those pieces (default 20)", 0, HourMs, o.splitDelayMs),
        CliNumber({"drop-after"}, "BYTES", "fault: drop the connection once BYTES have been received on it", 0,
                  std::numeric_limits<long long>::max(), o.dropAfterBytes),
        {{"drop-mid-reply"}, "STEP", "fault: drop the connection halfway through the reply to STEP (as for --reply)",
         [&o](const std::string &v) -> std::string {
             if (!toStep(v, o.dropMidReplyStep))
                 return "'size', 'clearing' or a block number from 1";
             return {};
         }},
        CliChoice<SimDropMode>({"drop-mode"}, "close|reset",
                               "how a fault drops the connection: FIN (close, default) or RST (reset)",
                               {{"close", SimDropMode::Close}, {"reset", SimDropMode::Reset}}, o.dropMode),
        CliNumber({"garbage"}, "N",
                  "fault: send N bytes of " + garbageByteText() + " (no frame start) before every write", 0, 65536,
                  o.garbageBytes),
        CliNumber({"refuse-start-ms"}, "MS", "fault: refuse connections for MS after start", 0, HourMs,
                  o.refuseStartMs),
        CliNumber({"refuse-ms"}, "MS", "fault: refuse connections for MS each time a panel has gone", 0, HourMs,
                  o.refuseMs),
        CliNumber({"mute-after"}, "MS",
                  "fault: MS after ConnectNotice stop sending and reading, leave the connection open (no FIN, no "
                  "RST) and refuse new ones, as a device that loses its power or its cable",
                  1, HourMs, o.muteAfterMs),
        CliNumber({"reboot-after"}, "MS",
                  "fault: as --mute-after, then accept a new connection and serve it; the old one stays open and "
                  "unserved, as a device that restarted (not with --mute-after)",
                  1, HourMs, o.rebootAfterMs),
        CliNumber({"fault-times"}, "N",
                  "each --reply, --drop-*, --refuse-ms, --mute-after and --reboot-after fault fires at most N times "
                  "(default 0 = always)",
                  0, IntMax, o.faultTimes),
        CliSwitch({"h", "help"}, "this text", help),
        CliSwitch({"v", "version"}, "show the program's version", version),
    };
}

} // namespace

SimArgs simParseArgs(const std::vector<std::string> &args)
{
    SimArgs result;
    std::vector<std::string> all{"kelo-sim"};
    all.insert(all.end(), args.begin(), args.end());
    CommandLine parser(table(result.options, result.count, result.help, result.version));
    if (!parser.Parse(all)) {
        result.error = parser.ErrorText();
    } else if (result.help || result.version) {
        // nothing is served: the rest need not fit together
    } else if (result.options.muteAfterMs > 0 && result.options.rebootAfterMs > 0) {
        result.error = "--mute-after and --reboot-after each decide what the device does once it falls silent: "
                       "give one of them.";
    } else if (const std::string why = saveRefusal(result.options.saveImagePath); !why.empty()) {
        result.error = why;
    } else if (const int last = result.options.port + result.count - 1; result.options.port != 0 && last > 65535) {
        result.error = "--count " + std::to_string(result.count) + " from --port " + std::to_string(result.options.port)
                       + " needs ports up to " + std::to_string(last) + ", past 65535.";
    }
    return result;
}

std::string simUsage()
{
    SimOptions unused;
    int count = 1;
    bool help = false;
    bool version = false;
    return CommandLine(table(unused, count, help, version)).HelpText(Usage, Description) + Epilogue;
}

std::string simVersionText()
{
    return "kelo-sim " KELO_VERSION "\n";
}
