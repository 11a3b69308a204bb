// kelo-sim: the simulated device. Options in, server up, until SIGINT/SIGTERM.
#include "sim/SimArgs.h"
#include "sim/SimServer.h"

#include <csignal>
#include <cstdio>
#include <exception>

#ifdef _WIN32
#include <windows.h>

#include <condition_variable>
#include <mutex>
#else
#include <pthread.h>
#endif

namespace {

// Ctrl+C and termination end the program through the same orderly stop.
#ifdef _WIN32
std::mutex stopMutex;
std::condition_variable stopAsked;
bool stopping = false;

// Runs on a thread of its own that the console starts for each event.
BOOL WINAPI onConsoleEvent(DWORD)
{
    {
        std::lock_guard lock(stopMutex);
        stopping = true;
    }
    stopAsked.notify_all();
    return TRUE;
}

void catchStopSignals()
{
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void waitForStopSignal()
{
    std::unique_lock lock(stopMutex);
    stopAsked.wait(lock, [] { return stopping; });
}
#else
sigset_t stopSignals;

// Blocked before the server thread exists, so only the sigwait below takes them.
void catchStopSignals()
{
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

void waitForStopSignal()
{
    int signal = 0;
    sigwait(&stopSignals, &signal);
}
#endif

} // namespace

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

    catchStopSignals();

    SimServer device(std::move(args.options));
    try {
        device.start();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kelo-sim: %s\n", e.what());
        return 1;
    }
    waitForStopSignal();
    device.stop();
    return 0;
}
