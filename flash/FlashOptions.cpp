#include "flash/FlashOptions.h"

#include "app/Version.h"

#include <QCommandLineParser>

namespace {

const char *const Description =
    "Upload a firmware image to a KELO device, as the panel's Software Update does.\n"
    "The last line on standard output is the result as the panel shows it, such as\n"
    "\"Transfer OK!\" or \"Error on data sequence!\"; progress and diagnostics go to\n"
    "standard error.";

const char *const Epilogue =
    "\nWithout --host the device's host is the first line of TOSK.CFG in the working\n"
    "directory, as for the panel. The device serves one client at a time: take the\n"
    "panel's link down before uploading.\n"
    "\nExit codes:\n"
    "  0    Transfer OK! (and, with --verify, the new version confirmed)\n"
    "  1    the device answered with a code other than 0 or 90, shown as its text\n"
    "  2    bad command line, or an image that is missing, unreadable, empty or too\n"
    "       large; nothing was sent\n"
    "  3    a time-out (Timeout1!, Timeout2!, or no answer to the size frame)\n"
    "  4    link failure: cannot connect, or the link dropped during the upload\n"
    "  5    --verify: the new version was not confirmed\n"
    "  130  interrupted (Ctrl+C): stopped between blocks, the link closed\n";

// The parser names the program only when an application object exists.
QString usage(const QCommandLineParser &parser)
{
    const QString text = parser.helpText();
    return QStringLiteral("Usage: kelo-flash [options] FILE") + text.mid(text.indexOf(QLatin1Char('\n'))) +
           QString::fromLatin1(Epilogue);
}

FlashOptions failure(const QString &why)
{
    FlashOptions options;
    options.action = FlashOptions::Action::Error;
    options.text = QStringLiteral("kelo-flash: %1 Try 'kelo-flash --help'.").arg(why);
    return options;
}

} // namespace

FlashOptions ParseFlashOptions(const QStringList &arguments, const QString &hostFile)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(Description));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version."));
    const QCommandLineOption host(QStringLiteral("host"),
                                  QStringLiteral("The device's host name or IPv4 address (default: TOSK.CFG)."),
                                  QStringLiteral("host"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("The device's TCP port (default 55556)."),
                                  QStringLiteral("port"));
    const QCommandLineOption verify(QStringLiteral("verify"),
                                    QStringLiteral("Wait up to 30 s after the upload for the device to report a "
                                                   "new firmware version."));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("Print one JSON object at the end instead of the result line."));
    const QCommandLineOption quiet(QStringLiteral("quiet"), QStringLiteral("Print the result line only."));
    const QCommandLineOption log(QStringLiteral("log"),
                                 QStringLiteral("Append a line for every frame and link event to <file>."),
                                 QStringLiteral("file"));
    parser.addOptions({help, version, host, port, verify, json, quiet, log});
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The firmware image to upload."));

    if (!parser.parse(arguments))
        return failure(parser.errorText());
    if (parser.isSet(help)) {
        FlashOptions options;
        options.action = FlashOptions::Action::Help;
        options.text = usage(parser);
        return options;
    }
    if (parser.isSet(version)) {
        FlashOptions options;
        options.action = FlashOptions::Action::Version;
        options.text = QStringLiteral("kelo-flash " KELO_VERSION "\n");
        return options;
    }

    FlashOptions options;
    const QStringList files = parser.positionalArguments();
    if (files.isEmpty())
        return failure(QStringLiteral("No image file given."));
    if (files.size() > 1)
        return failure(QStringLiteral("Unexpected argument '%1'.").arg(files.at(1)));
    options.imagePath = files.constFirst();
    if (options.imagePath.isEmpty())
        return failure(QStringLiteral("The image file name is empty."));

    if (parser.isSet(port)) {
        bool ok = false;
        const int value = parser.value(port).toInt(&ok);
        if (!ok || value < 1 || value > 65535)
            return failure(QStringLiteral("The port must be a number from 1 to 65535, not '%1'.")
                               .arg(parser.value(port)));
        options.port = value;
    }
    if (parser.isSet(host)) {
        if (parser.value(host).isEmpty())
            return failure(QStringLiteral("The host is empty."));
        options.host = parser.value(host).toStdString();
    } else {
        const std::optional<QString> line = ReadHostLine(hostFile);
        if (!line || line->isEmpty())
            return failure(QStringLiteral("No host: give --host HOST, or put the device's host on the first "
                                          "line of %1 in the working directory.")
                               .arg(hostFile));
        options.host = line->toStdString();
    }
    if (parser.isSet(log)) {
        options.logPath = parser.value(log);
        if (options.logPath.isEmpty())
            return failure(QStringLiteral("The log file name is empty."));
    }
    options.verify = parser.isSet(verify);
    options.json = parser.isSet(json);
    options.quiet = parser.isSet(quiet);
    return options;
}
