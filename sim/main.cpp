// kelo-sim: the simulated device. Options in, server up, until SIGINT/SIGTERM.
#include "sim/SimArgs.h"
#include "sim/SimServer.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <pthread.h>

int main(int argc, char **argv)
{
    SimArgs args = simParseArgs({argv + 1, argv + argc});
    if (!args.error.empty()) {
        std::fprintf(stderr, "kelo-sim: %s. Try 'kelo-sim --help'.\n", args.error.c_str());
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

    // Blocked before the server thread exists, so only the sigwait below takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    SimServer device(std::move(args.options));
    try {
        device.start();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kelo-sim: %s\n", e.what());
        return 1;
    }
    int signal = 0;
    sigwait(&stopSignals, &signal);
    device.stop();
    return 0;
}
