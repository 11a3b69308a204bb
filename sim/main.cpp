// kelo-sim: the simulated device, or several. Options in, servers up, until SIGINT/SIGTERM.
#include "sim/SimArgs.h"
#include "sim/SimFleet.h"

#include "os/StopSignals.h"

#include <cstdio>
#include <exception>

int main(int argc, char **argv)
{
    SimArgs args = simParseArgs({argv + 1, argv + argc});
    if (!args.error.empty()) {
        std::fprintf(stderr, "kelo-sim: %s Try 'kelo-sim --help'.\n", args.error.c_str());
        return 2;
    }
    if (args.help) {
        std::fputs(simUsage().c_str(), stdout);
        return 0;
    }
    if (args.version) {
        std::fputs(simVersionText().c_str(), stdout);
        return 0;
    }
    // Flushed line by line, so a pipe or a file shows each frame as it happens.
    args.options.logSink = [](const std::string &line) {
        const std::string whole = line + '\n';
        std::fwrite(whole.data(), 1, whole.size(), stdout);
        std::fflush(stdout);
    };

    // Ctrl+C and termination end the program through the same orderly stop,
    // taken here before the serving thread exists.
    os::HoldStopRequests();
    os::IgnoreBrokenPipes();

    SimFleet devices(args.options, args.count);
    try {
        // A serving thread that has failed ends the program as a stop request does.
        devices.start(os::RequestStop);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kelo-sim: %s\n", e.what());
        return 1;
    }
    os::WaitForStopRequest();
    devices.stop();
    if (!devices.failure().empty()) {
        std::fprintf(stderr, "kelo-sim: %s\n", devices.failure().c_str());
        return 1;
    }
    return 0;
}
