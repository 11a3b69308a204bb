// kelo-flash: uploads a firmware image to a KELO device from a script.
#include "flash/ExitCode.h"
#include "flash/FlashOptions.h"
#include "flash/FlashRun.h"
#include "flash/Interrupt.h"

#include <cstdio>
#include <unistd.h>

namespace {

void write(std::FILE *stream, std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const FlashOptions options = ParseFlashOptions(arguments);
    switch (options.action) {
    case FlashOptions::Action::Help:
    case FlashOptions::Action::Version:
        std::fputs(qPrintable(options.text), stdout);
        return 0;
    case FlashOptions::Action::Error:
        std::fprintf(stderr, "%s\n", qPrintable(options.text));
        return ToInt(FlashExit::Usage);
    case FlashOptions::Action::Run:
        break;
    }

    InstallInterruptHandler();
    FlashIo io;
    io.out = [](std::string_view text) { write(stdout, text); };
    io.err = [](std::string_view text) { write(stderr, text); };
    io.terminal = ::isatty(STDERR_FILENO) == 1;
    io.interrupted = InterruptRequested;
    return RunFlash(options, io);
}
