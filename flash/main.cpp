// kelo-flash: uploads a firmware image to a KELO device from a script, or
// asks devices what they report, or finds them on a network.
#include "flash/Interrupt.h"
#include "flash/options/FlashOptions.h"
#include "flash/options/HostList.h"
#include "flash/output/ExitCode.h"
#include "flash/output/FlashWords.h"
#include "flash/query/ModeRequests.h"
#include "flash/query/ScanRun.h"
#include "flash/upload/UploadRun.h"

#include "os/Terminal.h"

#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

// Several devices' threads write: a text goes out whole, never cut by another.
void write(std::FILE *stream, std::string_view text)
{
    static std::mutex mutex;
    const std::lock_guard<std::mutex> lock(mutex);
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> arguments(argv, argv + argc);
    FlashOptions options = ParseFlashOptions(arguments);
    switch (options.action) {
    case FlashOptions::Action::Help:
    case FlashOptions::Action::Version:
        write(stdout, options.text);
        return 0;
    case FlashOptions::Action::Error:
        write(stderr, options.text + "\n");
        return ToInt(FlashExit::Usage);
    case FlashOptions::Action::Upload:
    case FlashOptions::Action::Info:
    case FlashOptions::Action::Scan:
        break;
    }
    std::optional<InfoRequest> info;
    if (options.action == FlashOptions::Action::Info) {
        // Read whole before the first device is asked; Ctrl+C still ends the read.
        std::string error;
        info = InfoRequestOf(options, std::cin, error);
        if (!info) {
            write(stderr, FlashWords::Program + error + "\n");
            return ToInt(FlashExit::Usage);
        }
    } else if (std::string error; !ReadUploadTargets(options, std::cin, error)) {
        write(stderr, FlashWords::Program + error + "\n");
        return ToInt(FlashExit::Usage);
    }

    InstallInterruptHandler();
    FlashIo io;
    io.out = [](std::string_view text) { write(stdout, text); };
    io.err = [](std::string_view text) { write(stderr, text); };
    io.terminal = os::ErrorIsTerminal();
    io.interrupted = InterruptRequested;
    if (options.action == FlashOptions::Action::Scan)
        return RunScan(ScanRequestOf(options), io);
    return info ? RunInfo(*info, io) : RunUpload(options, io);
}
