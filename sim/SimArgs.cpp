#include "sim/SimArgs.h"

#include "os/Address.h"

#include <charconv>
#include <functional>
#include <limits>
#include <sstream>

namespace {

constexpr long long HourMs = 3600 * 1000;

struct Option
{
    std::string name;  // without the leading --
    std::string value; // empty: a flag
    std::string help;
    // Stores the value; returns an error text, empty when fine.
    std::function<std::string(const std::string &, SimOptions &)> apply;
};

bool toNumber(const std::string &text, long long low, long long high, long long &out)
{
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end && !text.empty() && out >= low && out <= high;
}

std::string range(long long low, long long high)
{
    return "a number from " + std::to_string(low) + " to " + std::to_string(high);
}

// An option whose value is a whole number in [low, high], stored by `store`.
template<typename Store>
Option number(std::string name, std::string value, std::string help, long long low, long long high, Store store)
{
    return {std::move(name), std::move(value), std::move(help),
            [low, high, store](const std::string &text, SimOptions &o) -> std::string {
                long long n = 0;
                if (!toNumber(text, low, high, n))
                    return "needs " + range(low, high);
                store(o, n);
                return {};
            }};
}

bool toStep(const std::string &text, int &step)
{
    if (text == "size") {
        step = SimStepSize;
        return true;
    }
    if (text == "clearing") {
        step = SimStepClearing;
        return true;
    }
    long long n = 0;
    if (!toNumber(text, 1, std::numeric_limits<int>::max(), n))
        return false;
    step = int(n);
    return true;
}

const std::vector<Option> &options()
{
    static const std::vector<Option> table = {
        {"address", "ADDR", "IPv4 address to listen on (default 127.0.0.1)",
         [](const std::string &v, SimOptions &o) -> std::string {
             if (std::uint32_t address = 0; !os::ParseIPv4(v, address))
                 return "needs an IPv4 address such as 127.0.0.1";
             o.address = v;
             return {};
         }},
        number("port", "PORT", "TCP port (default 55556; 0 picks a free one, shown in the first line)", 0, 65535,
               [](SimOptions &o, long long n) { o.port = std::uint16_t(n); }),
        number("status-ms", "MS", "PositionReport + CurrentReport every MS after ConnectNotice (default 250; 0 = none)",
               0, HourMs, [](SimOptions &o, long long n) { o.statusMs = int(n); }),
        {"quiet-status", "", "do not print the periodic status frames",
         [](const std::string &, SimOptions &o) -> std::string {
             o.quietStatus = true;
             return {};
         }},
        {"version", "V", "firmware version byte at start (default 1); each completed upload adds 1; 'none': "
         "never send a VersionReport",
         [](const std::string &v, SimOptions &o) -> std::string {
             long long n = 0;
             if (v == "none")
                 o.reportVersion = false;
             else if (toNumber(v, 0, 255, n))
                 o.version = std::uint8_t(n);
             else
                 return "needs " + range(0, 255) + " or 'none'";
             return {};
         }},
        number("ramp-rate", "N", "positions per second the device moves (default 300; 0 = jumps at once)", 0, 100000,
               [](SimOptions &o, long long n) { o.rampRate = int(n); }),
        number("clearing-ms", "MS", "answer the size frame with 90, clear for MS, then answer 0 (default 0: answer 0 at once)",
               0, HourMs, [](SimOptions &o, long long n) { o.clearingMs = int(n); }),
        {"save", "FILE", "write each completely received image to FILE",
         [](const std::string &v, SimOptions &o) -> std::string {
             if (v.empty())
                 return "needs a file name";
             o.saveImagePath = v;
             return {};
         }},
        {"reply", "STEP:CODE",
         "fault: answer STEP with CODE (0..255) or with nothing ('none'); STEP is 'size', 'clearing' (the answer "
         "that ends clearing) or a block number from 1; may be given more than once",
         [](const std::string &v, SimOptions &o) -> std::string {
             const std::size_t colon = v.find(':');
             SimReplyFault fault;
             if (colon == std::string::npos || !toStep(v.substr(0, colon), fault.step))
                 return "needs STEP:CODE with STEP 'size', 'clearing' or a block number from 1";
             const std::string code = v.substr(colon + 1);
             long long n = 0;
             if (code == "none")
                 fault.code = SimNoReply;
             else if (toNumber(code, 0, 255, n))
                 fault.code = int(n);
             else
                 return "needs a CODE from 0 to 255 or 'none'";
             o.replyFaults.push_back(fault);
             return {};
         }},
        number("reply-delay-ms", "MS", "fault: send every transfer reply MS late", 0, HourMs,
               [](SimOptions &o, long long n) { o.replyDelayMs = int(n); }),
        number("split-reply", "BYTES", "fault: send transfer replies in pieces of BYTES", 0, 1436,
               [](SimOptions &o, long long n) { o.splitReplyBytes = int(n); }),
        number("split-delay-ms", "MS", "pause between those pieces (default 20)", 0, HourMs,
               [](SimOptions &o, long long n) { o.splitDelayMs = int(n); }),
        number("drop-after", "BYTES", "fault: drop the connection once BYTES have been received on it", 0,
               std::numeric_limits<long long>::max(), [](SimOptions &o, long long n) { o.dropAfterBytes = n; }),
        {"drop-mid-reply", "STEP", "fault: drop the connection halfway through the reply to STEP (as for --reply)",
         [](const std::string &v, SimOptions &o) -> std::string {
             if (!toStep(v, o.dropMidReplyStep))
                 return "needs 'size', 'clearing' or a block number from 1";
             return {};
         }},
        {"drop-mode", "close|reset", "how a fault drops the connection: FIN (close, default) or RST (reset)",
         [](const std::string &v, SimOptions &o) -> std::string {
             if (v == "close")
                 o.dropMode = SimDropMode::Close;
             else if (v == "reset")
                 o.dropMode = SimDropMode::Reset;
             else
                 return "needs 'close' or 'reset'";
             return {};
         }},
        number("garbage", "N", "fault: send N bytes of 0x2A (no frame start) before every write", 0, 65536,
               [](SimOptions &o, long long n) { o.garbageBytes = int(n); }),
        number("refuse-start-ms", "MS", "fault: refuse connections for MS after start", 0, HourMs,
               [](SimOptions &o, long long n) { o.refuseStartMs = int(n); }),
        number("refuse-ms", "MS", "fault: refuse connections for MS each time a panel has gone", 0, HourMs,
               [](SimOptions &o, long long n) { o.refuseMs = int(n); }),
        number("fault-times", "N", "each --reply, --drop-* and --refuse-ms fault fires at most N times (default 0 = always)",
               0, std::numeric_limits<int>::max(), [](SimOptions &o, long long n) { o.faultTimes = int(n); }),
    };
    return table;
}

} // namespace

SimArgs simParseArgs(const std::vector<std::string> &args)
{
    SimArgs result;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "-h" || arg == "--help") {
            result.help = true;
            continue;
        }
        if (arg.rfind("--", 0) != 0) {
            result.error = "unexpected argument '" + arg + "'";
            return result;
        }
        const std::size_t eq = arg.find('=');
        const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        const Option *option = nullptr;
        for (const Option &candidate : options())
            if (candidate.name == name)
                option = &candidate;
        if (!option) {
            result.error = "unknown option '--" + name + "'";
            return result;
        }
        std::string value;
        if (option->value.empty()) {
            if (eq != std::string::npos) {
                result.error = "--" + name + " takes no value";
                return result;
            }
        } else if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            result.error = "--" + name + " needs a value (" + option->value + ")";
            return result;
        }
        const std::string problem = option->apply(value, result.options);
        if (!problem.empty()) {
            result.error = "--" + name + " " + problem + ", got '" + value + "'";
            return result;
        }
    }
    return result;
}

std::string simUsage()
{
    constexpr std::size_t HelpColumn = 28;
    constexpr std::size_t Width = 80;
    std::ostringstream out;
    out << "Usage: kelo-sim [OPTION]...\n"
           "Simulated KELO device: a TCP server that answers the panel's control and firmware\n"
           "frames, one panel at a time, and prints a line for every frame (RX from the panel,\n"
           "TX to it). Runs until interrupted (Ctrl+C) or terminated.\n\nOptions:\n";
    const auto entry = [&](const std::string &head, const std::string &help) {
        std::string line = head;
        if (line.size() + 1 >= HelpColumn) {
            out << line << "\n";
            line.clear();
        }
        std::istringstream words(help);
        std::string word;
        bool first = true;
        while (words >> word) {
            if (!first && line.size() + 1 + word.size() > Width) {
                out << line << "\n";
                line.clear();
                first = true;
            }
            if (first)
                line.resize(HelpColumn, ' ');
            else
                line += ' ';
            line += word;
            first = false;
        }
        out << line << "\n";
    };
    for (const Option &o : options())
        entry("  --" + o.name + (o.value.empty() ? "" : " " + o.value), o.help);
    entry("  -h, --help", "this text");
    out << "\nA value may also follow an '=' (--port=0). A bad option ends the program with\n"
           "exit code 2; a port that cannot be listened on, with exit code 1.\n";
    return out.str();
}
