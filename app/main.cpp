#include "app/Display.h"
#include "app/Options.h"
#include "app/Startup.h"
#include "app/WorkFolder.h"
#include "link/TrafficLog.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    PanelOptions options = ParseOptions(arguments);
    switch (options.action) {
    case PanelOptions::Action::Help:
    case PanelOptions::Action::Version:
        std::fputs(qPrintable(options.text), stdout);
        return 0;
    case PanelOptions::Action::Error:
        std::fprintf(stderr, "%s\n", qPrintable(options.text));
        return 2;
    case PanelOptions::Action::Run:
        break;
    }

    const QString noDisplay = MissingDisplay();
    if (!noDisplay.isEmpty()) {
        std::fprintf(stderr, "kelo: %s\n", qPrintable(noDisplay));
        return 1;
    }
    if (!options.folder.isEmpty()) {
        // A log named on the command line is where the shell was, not in the folder.
        if (!options.logPath.isEmpty())
            options.logPath = QFileInfo(options.logPath).absoluteFilePath();
        // A panel in some other folder would offer the wrong images and may not
        // keep its host: better to say so and stop.
        const QString why = EnterWorkFolder(options.folder);
        if (!why.isEmpty()) {
            std::fprintf(stderr, "kelo: %s\n", qPrintable(why));
            ShowStartupFailure(argc, argv, why);
            return 1;
        }
    }

    // Outlives the link's threads, which log to it.
    TrafficLog log;
    if (!options.logPath.isEmpty() && !log.Open(QFile::encodeName(options.logPath).toStdString(), TrafficLog::DefaultCapacity,
                                                    nullptr, std::uint64_t(options.logMaxMb) * LogBytesPerMb))
        std::fprintf(stderr, "kelo: %s; running without a log.\n", log.Error().c_str());
    // A log that is not open is left out: the link then does no logging work at all.
    const int exitCode = RunApplication(argc, argv, {}, log.IsOpen() ? &log : nullptr, options.silenceLimitMs);
    // The link threads have ended: nothing logs any more.
    log.Close();
    return exitCode;
}
