// kelo-flash: uploads a firmware image to a KELO device from a script.
#include "flash/ExitCode.h"
#include "flash/FlashOptions.h"
#include "flash/FlashRun.h"
#include "flash/Interrupt.h"
#include "flash/Terminal.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

void write(std::FILE *stream, std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> arguments(argv, argv + argc);
    const FlashOptions options = ParseFlashOptions(arguments);
    switch (options.action) {
    case FlashOptions::Action::Help:
    case FlashOptions::Action::Version:
        write(stdout, options.text);
        return 0;
    case FlashOptions::Action::Error:
        write(stderr, options.text + "\n");
        return ToInt(FlashExit::Usage);
    case FlashOptions::Action::Run:
        break;
    }

    InstallInterruptHandler();
    FlashIo io;
    io.out = [](std::string_view text) { write(stdout, text); };
    io.err = [](std::string_view text) { write(stderr, text); };
    io.terminal = ErrorIsTerminal();
    io.interrupted = InterruptRequested;
    return RunFlash(options, io);
}
