#include "app/Options.h"

#include "core/Version.h"
#include "app/WorkFolder.h"

#include <QCommandLineParser>

namespace {

constexpr int MaxSilenceLimitMs = 3600 * 1000;

// The parser names the program only when an application object exists.
QString usage(const QCommandLineParser &parser)
{
    // The parser's own first line is dropped up to its newline and replaced by a fixed one, so the
    // program name does not depend on an application object.
    const QString text = parser.helpText();
    return QStringLiteral("Usage: kelo [options]") + text.mid(text.indexOf(QLatin1Char('\n'))) +
           QStringLiteral("\nThe panel reads the device's host from TOSK.CFG and firmware images (*.BIN)\n"
                          "from its working directory: the current one, or ~/KELO with --desktop.\n"
                          "\nExit codes: 0 once the panel has closed; 1 without a display, or when the\n"
                          "--desktop folder cannot be made; 2 for a bad command line.\n");
}

PanelOptions failure(const QString &why)
{
    return {PanelOptions::Action::Error, QStringLiteral("kelo: %1 Try 'kelo --help'.").arg(why), {}};
}

} // namespace

PanelOptions ParseOptions(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("KELO Control: switch and turn a KELO device on the network, watch what it reports\n"
                       "and upload its firmware."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version."));
    const QCommandLineOption log(QStringLiteral("log"),
                                 QString::fromStdString(LogHelp("<file>")),
                                 QStringLiteral("file"));
    const QCommandLineOption logMax(QStringLiteral("log-max-mb"),
                                    QString::fromStdString(LogMaxMbHelp("<file>")),
                                    QStringLiteral("N"));
    const QCommandLineOption desktop(
        QStringLiteral("desktop"),
        QStringLiteral("Work in the folder KELO of the home folder, made if need be (as the desktop entry does)."));
    const QCommandLineOption silence(
        QStringLiteral("silence-ms"),
        QStringLiteral("Count the link as lost when the device sends nothing for <ms> milliseconds "
                       "(%2 to %3, default %1; 0: never), for a device that reports less often.")
            .arg(SilenceLimitMs)
            .arg(MinSilenceLimitMs)
            .arg(MaxSilenceLimitMs),
        QStringLiteral("ms"));
    parser.addOptions({help, version, log, logMax, desktop, silence});

    if (!parser.parse(arguments))
        return failure(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return failure(QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().constFirst()));
    if (parser.isSet(help))
        return {PanelOptions::Action::Help, usage(parser), {}};
    if (parser.isSet(version))
        return {PanelOptions::Action::Version, QStringLiteral("kelo " KELO_VERSION "\n"), {}};
    PanelOptions options;
    if (parser.isSet(log)) {
        options.logPath = parser.value(log);
        if (options.logPath.isEmpty())
            return failure(QStringLiteral("The log file name is empty."));
    }
    if (parser.isSet(logMax)) {
        bool ok = false;
        const int mb = parser.value(logMax).toInt(&ok);
        if (!ok || mb < 1 || mb > LogMaxMbLargest)
            return failure(QStringLiteral("--log-max-mb needs a number of megabytes from 1 to %1, got '%2'.")
                               .arg(LogMaxMbLargest)
                               .arg(parser.value(logMax)));
        if (options.logPath.isEmpty())
            return failure(QStringLiteral("--log-max-mb needs --log <file>."));
        options.logMaxMb = mb;
    }
    if (parser.isSet(silence)) {
        bool ok = false;
        const int ms = parser.value(silence).toInt(&ok);
        if (!ok || (ms != 0 && ms < MinSilenceLimitMs) || ms < 0 || ms > MaxSilenceLimitMs)
            return failure(QStringLiteral("--silence-ms needs 0 (no watch) or a number of milliseconds from %1 to "
                                          "%2, got '%3'.")
                               .arg(MinSilenceLimitMs)
                               .arg(MaxSilenceLimitMs)
                               .arg(parser.value(silence)));
        options.silenceLimitMs = ms;
    }
    if (parser.isSet(desktop))
        options.folder = DesktopWorkFolder();
    return options;
}
