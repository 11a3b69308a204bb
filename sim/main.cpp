// kelo-sim: the simulated device. Options in, server up, until SIGINT/SIGTERM.
#include "sim/SimArgs.h"
#include "sim/SimServer.h"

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
    // Flushed line by line, so a pipe or a file shows each frame as it happens.
    args.options.logSink = [](const std::string &line) {
        std::fputs(line.c_str(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    };

    // Ctrl+C and termination end the program through the same orderly stop,
    // taken here before the server thread exists.
    os::HoldStopRequests();
    os::IgnoreBrokenPipes();

    SimServer device(std::move(args.options));
    try {
        device.start();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kelo-sim: %s\n", e.what());
        return 1;
    }
    os::WaitForStopRequest();
    device.stop();
    return 0;
}
