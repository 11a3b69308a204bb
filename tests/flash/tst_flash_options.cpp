// kelo-flash's command line, and how its progress shows on a terminal, in a
// log and not at all.
#include "flash/output/ExitCode.h"
#include "flash/upload/UploadExit.h"
#include "flash/options/FlashDefaults.h"
#include "flash/options/FlashHelp.h"
#include "flash/options/FlashOptions.h"
#include "flash/options/HostList.h"
#include "flash/query/ModeRequests.h"
#include "flash/upload/FlashProgress.h"
#include "flash/query/ScanRun.h"
#include "os/DevicePort.h"

#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <sstream>
#include <streambuf>

class tst_FlashOptions : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void parseInfo_data();
    void parseInfo();
    void sha256_data();
    void sha256();
    void uploadChecks_data();
    void uploadChecks();
    void targets_data();
    void targets();
    void endlessList_data();
    void endlessList();
    void exitCodes_data();
    void exitCodes();
    void exitCodeOfOutcome_data();
    void exitCodeOfOutcome();
    void defaultsInDocs_data();
    void defaultsInDocs();
    void progress_data();
    void progress();
    void logCap_data();
    void logCap();
};

void tst_FlashOptions::parse_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("hostFile"); // contents of TOSK.CFG; null: no such file
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("text"); // a part of the help or error text

    using A = FlashOptions::Action;
    const QByteArray none;
    const QStringList image{QStringLiteral("IMAGE.BIN")};
    const auto args = [&image](QStringList more) { return more + image; };
    QTest::newRow("host from TOSK.CFG") << image << QByteArray("10.0.0.7\r\nrest") << int(A::Upload)
                                        << QStringLiteral("10.0.0.7") << 55556 << QString();
    QTest::newRow("TOSK.CFG as the panel reads it: BOM, LF, no trimming")
        << image << QByteArray("\xEF\xBB\xBFkelo.local \nx") << int(A::Upload) << QStringLiteral("kelo.local ")
        << 55556 << QString();
    QTest::newRow("--host wins over TOSK.CFG") << args({QStringLiteral("--host"), QStringLiteral("kelo-2")})
                                               << QByteArray("10.0.0.7\r\n") << int(A::Upload)
                                               << QStringLiteral("kelo-2") << 55556 << QString();
    QTest::newRow("--host with its port") << args({QStringLiteral("--host=h:7000"), QStringLiteral("--port=6000")})
                                          << none << int(A::Upload) << QStringLiteral("h") << 7000 << QString();
    QTest::newRow("--port") << args({QStringLiteral("--host=h"), QStringLiteral("--port=6000")}) << none
                            << int(A::Upload) << QStringLiteral("h") << 6000 << QString();
    QTest::newRow("no host at all") << image << none << int(A::Error) << QString() << 0
                                    << QStringLiteral("No host: give --host HOST");
    QTest::newRow("TOSK.CFG with an empty first line") << image << QByteArray("\r\n10.0.0.7") << int(A::Error)
                                                       << QString() << 0 << QStringLiteral("No host");
    QTest::newRow("empty --host") << args({QStringLiteral("--host=")}) << none << int(A::Error) << QString() << 0
                                  << QStringLiteral("host is empty");
    for (const char *port : {"0", "65536", "abc", "-1"})
        QTest::addRow("port %s", port) << args({QStringLiteral("--host=h"), QStringLiteral("--port"),
                                                QString::fromLatin1(port)})
                                       << none << int(A::Error) << QString() << 0
                                       << QStringLiteral("port must be a number from 1 to 65535");
    QTest::newRow("--port with a sign and spaces, as scripts wrote it")
        << args({QStringLiteral("--host=h"), QStringLiteral("--port= +6000 ")}) << none << int(A::Upload)
        << QStringLiteral("h") << 6000 << QString();
    QTest::newRow("--port without its value") << QStringList{QStringLiteral("--host=h"), QStringLiteral("IMAGE.BIN"),
                                                             QStringLiteral("--port")}
                                              << none << int(A::Error) << QString() << 0
                                              << QStringLiteral("Missing value after '--port'.");
    QTest::newRow("a value for a switch") << args({QStringLiteral("--host=h"), QStringLiteral("--verify=yes")})
                                          << none << int(A::Error) << QString() << 0
                                          << QStringLiteral("Unexpected value after '--verify'.");
    QTest::newRow("one dash takes one letter") << args({QStringLiteral("-help")}) << none << int(A::Error)
                                               << QString() << 0
                                               << QStringLiteral("kelo-flash: Unknown option '-help'. Did you mean "
                                                                 "'--help'? Try 'kelo-flash --help'.");
    QTest::newRow("--help wins over --version") << QStringList{QStringLiteral("-v"), QStringLiteral("-h")} << none
                                                << int(A::Help) << QString() << 0
                                                << QStringLiteral("Usage: kelo-flash [options] FILE");
    QTest::newRow("no FILE") << QStringList{QStringLiteral("--host=h")} << none << int(A::Error) << QString() << 0
                             << QStringLiteral("No image file given");
    QTest::newRow("two FILEs") << args({QStringLiteral("--host=h"), QStringLiteral("OTHER.BIN")}) << none
                               << int(A::Error) << QString() << 0 << QStringLiteral("Unexpected argument");
    QTest::newRow("unknown option") << args({QStringLiteral("--fast")}) << none << int(A::Error) << QString() << 0
                                    << QStringLiteral("kelo-flash: Unknown option '--fast'. Try 'kelo-flash --help'.");
    QTest::newRow("--help, also without a host or FILE")
        << QStringList{QStringLiteral("--help")} << none << int(A::Help) << QString() << 0
        << QStringLiteral("Usage: kelo-flash [options] FILE");
    QTest::newRow("--help lists the exit codes") << QStringList{QStringLiteral("-h")} << none << int(A::Help)
                                                 << QString() << 0 << QStringLiteral("130  interrupted");
    QTest::newRow("--help tells --info's exit codes") << QStringList{QStringLiteral("-h")} << none << int(A::Help)
                                                      << QString() << 0
                                                      << QStringLiteral("0    the device reported its version");
    QTest::newRow("--help tells --scan's exit codes") << QStringList{QStringLiteral("-h")} << none << int(A::Help)
                                                      << QString() << 0 << QStringLiteral("4    no device answered");
    QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << none << int(A::Version) << QString()
                               << 0 << QStringLiteral("kelo-flash ");

    // For --scan the host column holds the network, each connect's limit and how many are tried at once.
    QTest::newRow("--scan, 500 ms each, 256 at once") << QStringList{"--scan", "10.1.0.0/16", "--port=7"} << none
                                                      << int(A::Scan) << QStringLiteral("10.1.0.0/16 500 256") << 7
                                                      << QString();
    QTest::newRow("--scan --connect-ms --verbose, the host file unread")
        << QStringList{"--scan=10.0.0.0/24", "--connect-ms", "10", "--json", "--verbose"} << QByteArray("10.0.0.7")
        << int(A::Scan) << QStringLiteral("10.0.0.0/24 10 256") << 55556 << QString();
    for (const char *parallel : {"1", "256"})
        QTest::addRow("--scan --parallel %s: the scan's width", parallel)
            << QStringList{"--scan", "10.0.0.0/24", "--parallel", parallel} << none << int(A::Scan)
            << QStringLiteral("10.0.0.0/24 500 %1").arg(QLatin1String(parallel)) << 55556 << QString();
    QTest::newRow("--scan --parallel 257") << QStringList{"--scan", "10.0.0.0/24", "--parallel=257"} << none
                                           << int(A::Error) << QString() << 0
                                           << QStringLiteral("must be a number from 1 to 64 (with --scan up to 256), "
                                                             "not '257'.");
    QTest::newRow("--scan with --info") << QStringList{"--info", "--scan=10.0.0.0/24"} << none << int(A::Error)
                                        << QString() << 0
                                        << QStringLiteral("--scan asks each device it finds as --info does");
    QTest::newRow("--verbose with an upload") << args({"--host=a", "--verbose"}) << none << int(A::Error)
                                              << QString() << 0 << QStringLiteral("--verbose belongs to --scan.");
    QTest::newRow("--verbose with --info") << QStringList{"--info", "--host=a", "--verbose"} << none << int(A::Error)
                                           << QString() << 0 << QStringLiteral("--verbose belongs to --scan.");
    QTest::newRow("--scan, a network with host bits") << QStringList{"--scan", "10.0.0.1/24"} << none << int(A::Error)
                                                       << QString() << 0 << QStringLiteral("the network is 10.0.0.0/24.");
    QTest::newRow("--scan, an empty network") << QStringList{"--scan="} << none << int(A::Error) << QString() << 0
                                              << QStringLiteral("The network of --scan is empty.");
    QTest::newRow("--scan with a FILE") << args({"--scan", "10.0.0.0/24"}) << none << int(A::Error) << QString() << 0
                                        << QStringLiteral("--scan uploads nothing: unexpected argument 'IMAGE.BIN'.");
    QTest::newRow("--scan with --host") << QStringList{"--scan", "10.0.0.0/24", "--host=a"} << none << int(A::Error)
                                        << QString() << 0 << QStringLiteral("--host names devices; --scan finds");
    QTest::newRow("--scan with --hosts") << QStringList{"--hosts=-", "--scan", "10.0.0.0/24"} << none
                                         << int(A::Error) << QString() << 0 << QStringLiteral("--hosts names devices");
    QTest::newRow("--scan with --verify") << QStringList{"--scan", "10.0.0.0/24", "--verify"} << none << int(A::Error)
                                          << QString() << 0 << QStringLiteral("--verify belongs to an upload");
    QTest::newRow("--scan with --retries") << QStringList{"--scan", "10.0.0.0/24", "--retries=1"} << none
                                           << int(A::Error) << QString() << 0
                                           << QStringLiteral("--retries belongs to an upload, not to --scan");
    for (const char *ms : {"9", "5001"})
        QTest::addRow("--connect-ms %s", ms) << QStringList{"--scan", "10.0.0.0/24", "--connect-ms", ms} << none
                                             << int(A::Error) << QString() << 0
                                             << QStringLiteral("The connect time of --scan must be a number from 10 "
                                                               "to 5000, not '%1'.").arg(QLatin1String(ms));
    QTest::newRow("--connect-ms without --scan") << QStringList{"--info", "--host=a", "--connect-ms=100"} << none
                                                 << int(A::Error) << QString() << 0
                                                 << QStringLiteral("--connect-ms belongs to --scan.");
}

void tst_FlashOptions::parse()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, hostFile);
    QFETCH(int, action);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, text);

    QTemporaryDir dir;
    const QString cfg = dir.filePath(QStringLiteral("TOSK.CFG"));
    if (!hostFile.isNull()) {
        QFile f(cfg);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(hostFile);
    }

    std::vector<std::string> arguments{"kelo-flash"};
    for (const QString &arg : args)
        arguments.push_back(arg.toStdString());
    const FlashOptions options = ParseFlashOptions(arguments, QFile::encodeName(cfg).toStdString());

    const QString written = QString::fromStdString(options.text);
    QCOMPARE(int(options.action), action);
    QVERIFY2(written.contains(text), qPrintable(written));
    if (options.action == FlashOptions::Action::Error) {
        QVERIFY(!written.contains(QLatin1Char('\n'))); // one line on standard error
        QVERIFY(written.startsWith(QStringLiteral("kelo-flash: ")));
    }
    if (options.action == FlashOptions::Action::Upload) {
        QCOMPARE(QString::fromStdString(options.host), host);
        QCOMPARE(options.port, port);
        QCOMPARE(options.imagePath, std::string("IMAGE.BIN"));
    }
    if (options.action == FlashOptions::Action::Scan) {
        const ScanRequest request = ScanRequestOf(options);
        QCOMPARE(QString::fromStdString(request.range.Text()) + QLatin1Char(' ') + QString::number(request.connectMs) +
                     QLatin1Char(' ') + QString::number(request.atOnce),
                 host);
        QCOMPARE(request.port, port);
        QCOMPARE(request.verbose, args.contains(QStringLiteral("--verbose")));
        QCOMPARE(request.json, args.contains(QStringLiteral("--json")));
    }
}

void tst_FlashOptions::parseInfo_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("hostFile"); // contents of TOSK.CFG; null: no such file
    QTest::addColumn<QString>("input");       // standard input
    QTest::addColumn<QStringList>("devices"); // HOST:PORT in the order asked; empty: an error
    QTest::addColumn<QString>("text");        // a part of the error

    const QByteArray none;
    const QString info = QStringLiteral("--info");
    QTest::newRow("the host file's host, as for an upload")
        << QStringList{info} << QByteArray("10.0.0.7\r\n") << QString() << QStringList{"10.0.0.7:55556"} << QString();
    QTest::newRow("several --host in their order, --port for those without their own")
        << QStringList{info, "--host", "b", "--port", "6000", "--host=a:7000", "--host", "c"} << none << QString()
        << QStringList{"b:6000", "a:7000", "c:6000"} << QString();
    QTest::newRow("--hosts - after the --host ones; the host file unread")
        << QStringList{"--hosts", "-", info, "--host", "a"} << QByteArray("10.0.0.7") << QStringLiteral("b:1\n\nc\n")
        << QStringList{"a:55556", "b:1", "c:55556"} << QString();
    QTest::newRow("--hosts - alone") << QStringList{info, "--hosts=-", "--port=9"} << none
                                     << QStringLiteral("# hall 2\r\nk1\r\nk2:10\r\n") << QStringList{"k1:9", "k2:10"}
                                     << QString();
    QTest::newRow("nothing on standard input") << QStringList{info, "--hosts", "-"} << QByteArray("10.0.0.7")
                                               << QStringLiteral("\n# none\n") << QStringList{}
                                               << QStringLiteral("No host on standard input.");
    QTest::newRow("a bad line on standard input") << QStringList{info, "--hosts", "-"} << none
                                                  << QStringLiteral("a\nb:99999\n") << QStringList{}
                                                  << QStringLiteral("Line 2 of the host list");
    QTest::newRow("--hosts from a file") << QStringList{info, "--hosts", "list.txt"} << none << QString()
                                         << QStringList{} << QStringLiteral("give '-', not 'list.txt'");
    QTest::newRow("a bad port in --host") << QStringList{info, "--host", "a:0"} << none << QString() << QStringList{}
                                          << QStringLiteral("from 1 to 65535");
    QTest::newRow("an empty --host") << QStringList{info, "--host="} << none << QString() << QStringList{}
                                     << QStringLiteral("host is empty");
    QTest::newRow("no host at all") << QStringList{info} << none << QString() << QStringList{}
                                    << QStringLiteral("No host: give --host HOST");
    QTest::newRow("a FILE") << QStringList{info, "--host=a", "IMAGE.BIN"} << none << QString() << QStringList{}
                            << QStringLiteral("unexpected argument 'IMAGE.BIN'");
    QTest::newRow("--verify") << QStringList{info, "--host=a", "--verify"} << none << QString() << QStringList{}
                              << QStringLiteral("--verify belongs to an upload");
    QTest::newRow("--sha256") << QStringList{info, "--host=a", "--sha256", QString(64, QLatin1Char('0'))} << none
                              << QString() << QStringList{} << QStringLiteral("--sha256 belongs to an upload");
    QTest::newRow("--retries") << QStringList{info, "--host=a", "--retries=2"} << none << QString() << QStringList{}
                               << QStringLiteral("--retries belongs to an upload");
    QTest::newRow("--progress json") << QStringList{info, "--host=a", "--progress", "json"} << none << QString()
                                     << QStringList{} << QStringLiteral("--progress belongs to an upload");
    QTest::newRow("--max-failures") << QStringList{info, "--host=a", "--max-failures=1"} << none << QString()
                                    << QStringList{} << QStringLiteral("--max-failures belongs to an upload");
    for (const char *parallel : {"0", "65", "256"})
        QTest::addRow("--parallel %s", parallel) << QStringList{info, "--host=a", "--parallel", parallel} << none
                                                 << QString() << QStringList{}
                                                 << QStringLiteral("must be a number from 1 to 64");
    QTest::newRow("the same device twice by --host")
        << QStringList{info, "--host", "a", "--port=7", "--host=A:7"} << none << QString() << QStringList{}
        << QStringLiteral("--host 'A:7' names the device of --host 'a' again: each device is named once.");
    QTest::newRow("a line of --hosts - names a --host again")
        << QStringList{info, "--host", "10.0.0.1", "--hosts", "-"} << none << QStringLiteral("b\n10.0.0.1:55556\n")
        << QStringList{} << QStringLiteral("Line 2 of the host list names the device of --host '10.0.0.1:55556' again");
    // An upload takes the same device list.
    QTest::newRow("upload: --host repeated, one with its port")
        << QStringList{"--host", "b", "--port", "6000", "--host=a:7000", "IMAGE.BIN"} << QByteArray("10.0.0.7")
        << QString() << QStringList{"b:6000", "a:7000"} << QString();
    QTest::newRow("upload: --hosts - after --host; the host file unread")
        << QStringList{"--hosts", "-", "--host", "a", "IMAGE.BIN"} << QByteArray("10.0.0.7")
        << QStringLiteral("# hall\nb:1\n") << QStringList{"a:55556", "b:1"} << QString();
    QTest::newRow("upload: nothing on standard input") << QStringList{"--hosts", "-", "IMAGE.BIN"} << none
                                                       << QStringLiteral("\n") << QStringList{}
                                                       << QStringLiteral("No host on standard input.");
    QTest::newRow("upload: a bad line on standard input") << QStringList{"--hosts", "-", "IMAGE.BIN"} << none
                                                          << QStringLiteral("a\n:1\n") << QStringList{}
                                                          << QStringLiteral("Line 2 of the host list");
    QTest::newRow("upload: a bad port in --host") << QStringList{"--host", "a:x", "IMAGE.BIN"} << none << QString()
                                                  << QStringList{} << QStringLiteral("from 1 to 65535");
}

void tst_FlashOptions::parseInfo()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, hostFile);
    QFETCH(QString, input);
    QFETCH(QStringList, devices);
    QFETCH(QString, text);

    QTemporaryDir dir;
    const QString cfg = dir.filePath(QStringLiteral("TOSK.CFG"));
    if (!hostFile.isNull()) {
        QFile f(cfg);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(hostFile);
    }
    std::vector<std::string> arguments{"kelo-flash"};
    for (const QString &arg : args)
        arguments.push_back(arg.toStdString());
    const FlashOptions options = ParseFlashOptions(arguments, QFile::encodeName(cfg).toStdString());

    std::string error = options.text;
    std::optional<std::vector<DeviceAddress>> targets;
    std::istringstream in(input.toStdString());
    if (options.action == FlashOptions::Action::Info) {
        if (const std::optional<InfoRequest> request = InfoRequestOf(options, in, error))
            targets = request->devices;
    } else if (options.action == FlashOptions::Action::Upload) {
        FlashOptions upload = options;
        if (ReadUploadTargets(upload, in, error))
            targets = upload.targets;
    } else {
        QCOMPARE(int(options.action), int(FlashOptions::Action::Error));
    }
    QCOMPARE(bool(targets), !devices.isEmpty());
    QVERIFY2(QString::fromStdString(error).contains(text), error.c_str());
    QVERIFY(error.find('\n') == std::string::npos);
    if (!targets)
        return;
    QStringList asked;
    for (const DeviceAddress &target : *targets)
        asked << QString::fromStdString(target.host) + QLatin1Char(':') + QString::number(target.port);
    QCOMPARE(asked, devices);
}

void tst_FlashOptions::sha256_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("kept"); // as the options keep it; empty: refused

    // A valid value has 64 hexadecimal digits; the rows below derive their variants from this one,
    // so its length matters to them.
    const QString hex = QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    QTest::newRow("lower case") << hex << hex;
    // Upper case is accepted but kept in lower case, so the value has one spelling whichever way
    // it was typed.
    QTest::newRow("upper case") << hex.toUpper() << hex;
    QTest::newRow("63 digits") << hex.left(63) << QString();
    QTest::newRow("65 digits") << hex + QLatin1Char('0') << QString();
    // 63 digits and a g make 64 characters: the length is right and only the last character is
    // wrong.
    QTest::newRow("not hexadecimal") << hex.left(63) + QLatin1Char('g') << QString();
    // 32 digits, a blank and the last 31 digits again make 64 characters, so a check of the length
    // alone would let this through.
    QTest::newRow("a blank inside") << hex.left(32) + QLatin1Char(' ') + hex.mid(33) << QString();
    QTest::newRow("empty") << QString() << QString();
}

void tst_FlashOptions::sha256()
{
    QFETCH(QString, value);
    QFETCH(QString, kept);

    const FlashOptions options =
        ParseFlashOptions({"kelo-flash", "--host=h", "--sha256", value.toStdString(), "IMAGE.BIN"});

    if (kept.isEmpty()) {
        QCOMPARE(int(options.action), int(FlashOptions::Action::Error));
        QVERIFY2(options.text.find("SHA-256") != std::string::npos, options.text.c_str());
        QVERIFY(options.text.find('\n') == std::string::npos);
    } else {
        QCOMPARE(int(options.action), int(FlashOptions::Action::Upload));
        QCOMPARE(QString::fromStdString(options.sha256), kept);
    }
}

// --expect-version, --skip-current, --retries and --progress: what each takes, and what they need of each other.
void tst_FlashOptions::uploadChecks_data()
{
    QTest::addColumn<QStringList>("args"); // besides the host and the image
    QTest::addColumn<int>("expected");     // the version kept; -1: none
    QTest::addColumn<int>("retries");
    QTest::addColumn<QString>("error");    // a part of it; empty: no error

    const QString verify = QStringLiteral("--verify");
    const QString expect = QStringLiteral("--expect-version");
    QTest::newRow("none of them") << QStringList{} << -1 << 0 << QString();
    // The version is read as hexadecimal without a prefix: "1A" is kept as 0x1A, which is 26.
    QTest::newRow("a version as --info shows it") << QStringList{verify, expect, "1A"} << 0x1A << 0 << QString();
    QTest::newRow("lower case, one digit") << QStringList{verify, expect + "=f"} << 0x0F << 0 << QString();
    QTest::newRow("the highest") << QStringList{verify, expect, "ff"} << 0xFF << 0 << QString();
    QTest::newRow("with --skip-current alone") << QStringList{"--skip-current", expect, "02"} << 2 << 0 << QString();
    // 00 is well formed but refused, because it stands for an unknown version and so could not
    // confirm anything.
    QTest::newRow("00, none known") << QStringList{verify, expect, "00"} << -1 << 0
                                    << QStringLiteral("00 means no version known, not '00'");
    // Each value is joined with an equals sign, so the empty one and "-1" arrive as values. The
    // empty string gets another message, which the test on its first character selects. Unlike
    // --port, the version takes no blank in front.
    for (const char *bad : {"100", "0x2", "g", "", " 2", "-1"})
        QTest::addRow("not a version: '%s'", bad)
            << QStringList{verify, expect + "=" + QString::fromLatin1(bad)} << -1 << 0
            << (*bad ? QStringLiteral("one or two hexadecimal digits") : QStringLiteral("expected version is empty"));
    QTest::newRow("--expect-version alone checks nothing") << QStringList{expect, "2"} << -1 << 0
                                                           << QStringLiteral("needs --verify or --skip-current");
    QTest::newRow("--skip-current without a version") << QStringList{verify, "--skip-current"} << -1 << 0
                                                      << QStringLiteral("--skip-current needs --expect-version");
    QTest::newRow("--retries at its most") << QStringList{"--retries", "10"} << -1 << 10 << QString();
    QTest::newRow("--retries beyond") << QStringList{"--retries", "11"} << -1 << 0
                                      << QStringLiteral("number of retries must be a number from 0 to 10");
    QTest::newRow("--progress json") << QStringList{"--progress", "json"} << -1 << 0 << QString();
    QTest::newRow("--progress, another format") << QStringList{"--progress", "text"} << -1 << 0
                                                << QStringLiteral("must be 'json', not 'text'");
}

void tst_FlashOptions::uploadChecks()
{
    QFETCH(QStringList, args);
    QFETCH(int, expected);
    QFETCH(int, retries);
    QFETCH(QString, error);

    std::vector<std::string> arguments{"kelo-flash", "--host", "h", "IMAGE.BIN"};
    for (const QString &arg : args)
        arguments.push_back(arg.toStdString());
    const FlashOptions options = ParseFlashOptions(arguments, "NO-SUCH-FILE");

    const QString written = QString::fromStdString(options.text);
    QCOMPARE(options.action, error.isEmpty() ? FlashOptions::Action::Upload : FlashOptions::Action::Error);
    QVERIFY2(written.contains(error), qPrintable(written));
    if (!error.isEmpty())
        return;
    QCOMPARE(options.expectVersion ? int(*options.expectVersion) : -1, expected);
    QCOMPARE(options.skipCurrent, args.contains(QStringLiteral("--skip-current")));
    QCOMPARE(options.retries, retries);
    QCOMPARE(options.progress == FlashOptions::Progress::Json, args.contains(QStringLiteral("json")));
}

void tst_FlashOptions::targets_data()
{
    QTest::addColumn<QString>("list"); // lines of a host list
    QTest::addColumn<QStringList>("targets"); // host:port each; empty with an error
    QTest::addColumn<QString>("error");

    QTest::newRow("hosts take the port") << QStringLiteral("10.0.0.1\nkelo-7\n")
                                         << QStringList{"10.0.0.1:4000", "kelo-7:4000"} << QString();
    QTest::newRow("a host with its own port") << QStringLiteral("10.0.0.1:55556\n10.0.0.2")
                                              << QStringList{"10.0.0.1:55556", "10.0.0.2:4000"} << QString();
    QTest::newRow("blanks, comments, CRLF") << QStringLiteral("\n  # the hall\r\n\t10.0.0.3 \r\n\r\n")
                                            << QStringList{"10.0.0.3:4000"} << QString();
    QTest::newRow("nothing") << QString() << QStringList{} << QString();
    QTest::newRow("port 0") << QStringLiteral("a\nb:0") << QStringList{} << QStringLiteral("Line 2 ");
    QTest::newRow("port too large") << QStringLiteral("b:65536") << QStringList{} << QStringLiteral("'65536'");
    QTest::newRow("port not a number") << QStringLiteral("b:8o") << QStringList{} << QStringLiteral("'8o'");
    QTest::newRow("colon, no port") << QStringLiteral("b:") << QStringList{} << QStringLiteral("from 1 to 65535");
    QTest::newRow("port, no host") << QStringLiteral(":80") << QStringList{} << QStringLiteral("host is empty");
    QTest::newRow("a port by the number rule of the options") << QStringLiteral("b:+6000 ") << QStringList{"b:6000"}
                                                              << QString();
    QTest::newRow("two colons") << QStringLiteral("::1") << QStringList{} << QStringLiteral("Line 1 ");
    QTest::newRow("a control character, shown escaped")
        << QStringLiteral("a\nb\x1b[2Jc") << QStringList{}
        << QStringLiteral("Line 2 of the host list: The host 'b\\x1B[2Jc' holds a blank or a control character.");
    QTest::newRow("a blank inside") << QStringLiteral("kelo 7") << QStringList{} << QStringLiteral("holds a blank");
    QTest::newRow("a UTF-8 byte-order mark first, dropped")
        << QStringLiteral("\uFEFF10.0.0.1\n") << QStringList{"10.0.0.1:4000"} << QString();
    const QString longest = QString(253, QLatin1Char('k')) + QStringLiteral(":65535");
    QTest::newRow("a blank counts, the line end does not")
        << QStringLiteral(" ") + longest + QStringLiteral("\r\n") << QStringList{}
        << QStringLiteral("Line 1 of the host list is longer");
    QTest::newRow("the longest host and port") << longest + QStringLiteral("\r\n") << QStringList{longest}
                                               << QString();
    QTest::newRow("a host name too long") << QStringLiteral("a\n") + QString(254, QLatin1Char('k'))
                                          << QStringList{} << QStringLiteral("Line 2 of the host list: The host 'kkk");
    QTest::newRow("a line too long, named")
        << QStringLiteral("a\n\n") + QString(300, QLatin1Char('k')) << QStringList{}
        << QStringLiteral("Line 3 of the host list is longer than 259 characters, more than a host name and a port "
                          "can be.");
    QTest::newRow("a comment too long") << QStringLiteral("#") + QString(300, QLatin1Char('-')) << QStringList{}
                                        << QStringLiteral("Line 1 of the host list is longer");
    QTest::newRow("the same device twice, both lines named")
        << QStringLiteral("a\n10.0.0.1\n# x\n10.0.0.1:4000\n") << QStringList{}
        << QStringLiteral("Line 4 of the host list names the device of line 2 again (10.0.0.1:4000)");
    QTest::newRow("a name in another case is the same device") << QStringLiteral("Kelo-7\nkelo-7") << QStringList{}
                                                              << QStringLiteral("of line 1 again");
    QTest::newRow("one host on two ports is two devices") << QStringLiteral("a:1\na:2")
                                                         << QStringList{"a:1", "a:2"} << QString();
}

void tst_FlashOptions::targets()
{
    QFETCH(QString, list);
    QFETCH(QStringList, targets);
    QFETCH(QString, error);

    std::istringstream in(list.toStdString());
    std::vector<DeviceAddress> read;
    std::string why;
    const bool ok = ReadDeviceAddresses(in, 4000, read, why);

    QCOMPARE(ok, error.isEmpty());
    QVERIFY2(QString::fromStdString(why).contains(error), why.c_str());
    QStringList got;
    for (const DeviceAddress &target : read)
        got << QString::fromStdString(target.host) + QLatin1Char(':') + QString::number(target.port);
    if (ok)
        QCOMPARE(got, targets);
}

namespace {

// Standard input that never ends: line n is line(n), for ever. Counts what was taken.
class EndlessInput : public std::streambuf
{
public:
    explicit EndlessInput(std::function<std::string(std::size_t)> line)
        : m_line(std::move(line))
    {
    }
    std::size_t taken = 0;

protected:
    int_type underflow() override
    {
        m_text = m_line(++m_number);
        taken += m_text.size();
        setg(m_text.data(), m_text.data(), m_text.data() + m_text.size());
        return traits_type::to_int_type(m_text.front());
    }

private:
    std::function<std::string(std::size_t)> m_line;
    std::size_t m_number = 0;
    std::string m_text;
};

} // namespace

void tst_FlashOptions::endlessList_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("lines"); // at most this many lines are read

    QTest::newRow("zero bytes, no line end") << 0 << QStringLiteral("Line 1 of the host list is longer than 259") << 1;
    QTest::newRow("one device again and again") << 1 << QStringLiteral("Line 2 of the host list names the device of "
                                                                       "line 1 again")
                                                << 2;
    QTest::newRow("new devices without end")
        << 2 << QStringLiteral("Line 65537 of the host list is one device too many: a run takes at most 65536 devices")
        << 65537;
}

// The list is refused as soon as a bound is crossed, not read to its end first.
void tst_FlashOptions::endlessList()
{
    QFETCH(int, kind);
    QFETCH(QString, error);
    QFETCH(int, lines);

    EndlessInput endless([kind](std::size_t n) {
        return kind == 0 ? std::string(4096, '\0')
               : kind == 1 ? std::string("127.0.0.1:40000\n")
                           : "10." + std::to_string(n >> 16) + "." + std::to_string(n >> 8 & 255) + "." +
                                 std::to_string(n & 255) + "\n";
    });
    std::istream in(&endless);
    std::vector<DeviceAddress> read;
    std::string why;

    QVERIFY(!ReadDeviceAddresses(in, 4000, read, why));

    QVERIFY2(QString::fromStdString(why).contains(error), why.c_str());
    QVERIFY2(endless.taken <= std::size_t(lines) * 4096, qPrintable(QString::number(endless.taken)));
}

namespace {

// A text as a reader sees it, whatever the markup: no man-page requests or
// escapes, no Markdown table bars, back quotes or quotes, single spaces, lower case.
QString plainWords(QString text)
{
    // Multiline mode lets the caret match at each line start, not just at the start of the text.
    // The word boundary makes .BR match as a whole; without it .B would match first and leave an R
    // behind.
    static const QRegularExpression requests(QStringLiteral("^\\.(TP|B|BR|PP|RS|RE)\\b"),
                                             QRegularExpression::MultilineOption);
    // Has to come before the white space is simplified: that joins all lines into one, and
    // requests further down would no longer stand at a line start.
    text.remove(requests);
    text.remove(QRegularExpression(QStringLiteral("[|`\"\\\\]")));
    // Joining the lines lets a meaning that a copy wraps over two lines still match, and runs of
    // blanks used for alignment shrink to one.
    return text.simplified().toLower();
}

// Takes the array by reference so that its length is deduced; a row added to a table is checked
// without a change here.
template<std::size_t N>
QStringList rowsOf(const ExitMeaning (&meanings)[N])
{
    QStringList rows;
    // Rows go through the same clean-up as the copies, since otherwise a quote or a capital letter
    // in a meaning would prevent a match.
    for (const ExitMeaning &row : meanings)
        rows << plainWords(QString::number(ToInt(row.code)) + QLatin1Char(' ') + QString::fromUtf8(row.meaning));
    return rows;
}

} // namespace

void tst_FlashOptions::exitCodes_data()
{
    QTest::addColumn<QString>("copy"); // a file of the source tree
    QTest::addColumn<bool>("info");    // also --info's table
    // --scan's table always

    // --help is made from the tables themselves; parse()'s "--help ..." rows check its layout.
    QTest::newRow("README") << QStringLiteral("README.md") << true;
    QTest::newRow("man page") << QStringLiteral("packaging/kelo-flash.1") << true;
    QTest::newRow("Windows read-me") << QStringLiteral("packaging/windows/README-tools.txt") << false;
}

// Every copy of the exit-code tables says what ExitCode.h says, row by row in
// its order; a copy may add words after a row's own.
void tst_FlashOptions::exitCodes()
{
    QFETCH(QString, copy);
    QFETCH(bool, info);

    QFile file(QStringLiteral(KELO_SOURCE_DIR "/") + copy);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const QString words = plainWords(QString::fromUtf8(file.readAll()));
    for (const QStringList &table :
         {rowsOf(UploadExitMeanings), info ? rowsOf(InfoExitMeanings) : QStringList{}, rowsOf(ScanExitMeanings)}) {
        qsizetype from = 0;
        for (const QString &row : table) {
            const qsizetype at = words.indexOf(row, from);
            QVERIFY2(at >= 0, qPrintable(QStringLiteral("not after the row before: ") + row));
            from = at + row.size();
        }
    }
}

void tst_FlashOptions::exitCodeOfOutcome_data()
{
    QTest::addColumn<int>("result"); // UploadResult
    QTest::addColumn<int>("sizeReply");
    QTest::addColumn<bool>("linkLost");
    QTest::addColumn<bool>("interrupted");
    QTest::addColumn<int>("exit");

    using R = UploadResult;
    const int none = Transfer::ReplyPending;
    QTest::newRow("ok") << int(R::Ok) << 0 << false << false << 0;
    QTest::newRow("ok, link lost after") << int(R::Ok) << 0 << true << false << 0;
    QTest::newRow("block refused") << int(R::Refused) << 0 << false << false << 1;
    QTest::newRow("size frame refused") << int(R::CannotLoad) << 4 << false << false << 1;
    QTest::newRow("size frame unanswered") << int(R::CannotLoad) << none << false << false << 3;
    QTest::newRow("Timeout1") << int(R::Timeout1) << 0 << false << false << 3;
    QTest::newRow("Timeout2") << int(R::Timeout2) << 90 << false << false << 3;
    QTest::newRow("a time-out on a lost link") << int(R::Timeout1) << 0 << true << false << 4;
    QTest::newRow("aborted") << int(R::Aborted) << 0 << false << false << 4;
    QTest::newRow("interrupted") << int(R::Aborted) << 0 << false << true << 130;
    QTest::newRow("interrupted on a lost link") << int(R::Aborted) << 0 << true << true << 130;
}

// The exit code comes from how the upload ended, not from its wording.
void tst_FlashOptions::exitCodeOfOutcome()
{
    QFETCH(int, result);
    QFETCH(int, sizeReply);
    QFETCH(bool, linkLost);
    QFETCH(bool, interrupted);
    QFETCH(int, exit);

    UploadOutcome outcome;
    outcome.end = {UploadResult(result), 5};
    outcome.sizeReply = sizeReply;
    outcome.linkLost = linkLost;
    outcome.interrupted = interrupted;
    QCOMPARE(ToInt(ExitCodeFor(outcome)), exit);
}

void tst_FlashOptions::defaultsInDocs_data()
{
    QTest::addColumn<QString>("copy");   // a file of the source tree
    QTest::addColumn<QString>("phrase"); // as it stands there, made from the defaults

    const auto ms = [](int value) { return QString::fromStdString(DurationText(value)); };
    const QString port = QString::number(DefaultDevicePort);
    const QString parallel = QString::number(FlashDefault::Parallel);
    const QString mostParallel = QString::number(FlashDefault::MostParallel);
    const QString scanParallel = QString::number(FlashDefault::ScanParallel);
    const QString mostScan = QString::number(FlashDefault::MostScanParallel);
    const QString collect = ms(FlashDefault::InfoCollectMs);
    const QString connect = ms(FlashDefault::ScanConnectMs);
    const QString verify = ms(FlashDefault::VerifyWaitMs);
    const int first = FlashDefault::RetryPauseMs;
    const QString most = ms(FlashDefault::RetryPauseMostMs);
    const QString pauses =
        QStringLiteral("after a pause of %1, then %2, %3 and so on, at most %4")
            .arg(ms(first), ms(2 * first), ms(4 * first), most);

    const QString readme = QStringLiteral("README.md");
    QTest::newRow("README: host line")
        << readme << QStringLiteral("than %1 characters, its line end aside").arg(MostHostLineChars);
    QTest::newRow("README: host list") << readme << QStringLiteral("past %1 devices (a /16)").arg(MostDevices);
    QTest::newRow("man: host line") << QStringLiteral("packaging/kelo-flash.1")
                                    << QStringLiteral("a line may hold at most %1 characters").arg(MostHostLineChars);
    QTest::newRow("man: host name") << QStringLiteral("packaging/kelo-flash.1")
                                    << QStringLiteral("host name, %1 characters, and :65535); a list at most %2 devices")
                                           .arg(MostHostNameChars)
                                           .arg(MostDevices);
    QTest::newRow("README: port") << readme << QStringLiteral("the port to %1.").arg(port);
    QTest::newRow("README: scan port") << readme << QStringLiteral("--port (default %1)").arg(port);
    QTest::newRow("README: simulator") << readme << QStringLiteral("plays the device on 127.0.0.1:%1").arg(port);
    QTest::newRow("README: version wait")
        << readme << QStringLiteral("waiting up to %1 for it").arg(ms(FlashDefault::VersionWaitMs));
    QTest::newRow("README: verify") << readme << QStringLiteral("waits up to %1 after transfer ok!").arg(verify);
    QTest::newRow("README: retries") << readme << pauses;
    QTest::newRow("README: parallel")
        << readme << QStringLiteral("--parallel n (1 to %1, default %2)").arg(mostParallel, parallel);
    QTest::newRow("README: info wait") << readme << QStringLiteral("for up to %1 (or").arg(collect);
    QTest::newRow("README: info parallel") << readme
        << QStringLiteral("up to %1 devices are asked at a time").arg(parallel);
    QTest::newRow("README: scan parallel")
        << readme
        << QStringLiteral("up to %1 addresses are tried at a time (--parallel n, 1 to %2)").arg(scanParallel, mostScan);
    QTest::newRow("README: scan connect") << readme << QStringLiteral("limited to %1 (--connect-ms").arg(connect);

    const QString man = QStringLiteral("packaging/kelo-flash.1");
    QTest::newRow("man: port") << man << QStringLiteral("the device's tcp port; default %1.").arg(port);
    const QString versionWait = ms(FlashDefault::VersionWaitMs);
    QTest::newRow("man: version wait") << man << QStringLiteral("notice, then up to %1 for the version").arg(versionWait);
    QTest::newRow("man: skip") << man << QStringLiteral("none within %1: the upload goes ahead").arg(versionWait);
    QTest::newRow("man: verify") << man << QStringLiteral("wait up to %1 for it to report a new one").arg(verify);
    QTest::newRow("man: retries")
        << man << QString(pauses).replace(QStringLiteral("after a pause"), QStringLiteral("pause"));
    QTest::newRow("man: parallel") << man
        << QStringLiteral("asked) at once: 1 to %1, default %2.").arg(mostParallel, parallel);
    QTest::newRow("man: scan parallel")
        << man
        << QStringLiteral("how many addresses are tried at once: 1 to %1, default %2.").arg(mostScan, scanParallel);
    QTest::newRow("man: fleet") << man << QStringLiteral("uploaded to up to %1 devices at a time").arg(parallel);
    QTest::newRow("man: info wait") << man << QStringLiteral("for up to %1, or until").arg(collect);
    QTest::newRow("man: info parallel") << man
        << QStringLiteral("up to %1 devices are asked at a time (--parallel)").arg(parallel);
    QTest::newRow("man: scan port") << man << QStringLiteral("(--port, default %1)").arg(port);
    QTest::newRow("man: scan") << man
                               << QStringLiteral("up to %1 addresses are tried at a time (--parallel), each connect "
                                                 "limited to %2 (--connect-ms)")
                                      .arg(scanParallel, connect);

    const QString windows = QStringLiteral("packaging/windows/README-tools.txt");
    QTest::newRow("Windows: port") << windows << QStringLiteral("the default port is %1 (--port)").arg(port);
    QTest::newRow("Windows: retries")
        << windows
        << QStringLiteral("pausing %1, %2, %3 ... at most %4").arg(ms(first), ms(2 * first), ms(4 * first), most);
    QTest::newRow("Windows: parallel") << windows
        << QStringLiteral("(1 to %1, default %2) sets how many").arg(mostParallel, parallel);
    QTest::newRow("Windows: scan")
        << windows
        << QStringLiteral("tries port %1 (--port) on every address of the network (at most a /16), %2 at a time "
                          "(--parallel n, 1 to %3), each within %4 (--connect-ms)")
                          .arg(port, scanParallel, mostScan, connect);

    const QString architecture = QStringLiteral("docs/architecture.md");
    QTest::newRow("architecture: info") << architecture << QStringLiteral("up to %1 at a time (--parallel)").arg(parallel);
    QTest::newRow("architecture: scan")
        << architecture << QStringLiteral("%1 at a time (--parallel), each connect limited to %2").arg(scanParallel, connect);
    const QString protocol = QStringLiteral("docs/protocol.md");
    QTest::newRow("protocol: port") << protocol << QStringLiteral("the device is the server on port **%1**").arg(port);
    QTest::newRow("protocol: verify") << protocol << QStringLiteral("--verify waits up to %1 for a").arg(verify);
    QTest::newRow("protocol: waits")
        << protocol
        << QStringLiteral("waits up to %1 for the version when the link comes up and up to %2 for the new one")
               .arg(ms(FlashDefault::VersionWaitMs), verify);
    QTest::newRow("kelo-sim.1: port")
        << QStringLiteral("packaging/kelo-sim.1") << QStringLiteral("tcp port; default %1.").arg(port);
    QTest::newRow("kelo.1: port") << QStringLiteral("packaging/kelo.1")
                                  << QStringLiteral("connection to the device on port %1").arg(port);
}

// Each default a document names is the one the code has.
void tst_FlashOptions::defaultsInDocs()
{
    QFETCH(QString, copy);
    QFETCH(QString, phrase);

    QFile file(QStringLiteral(KELO_SOURCE_DIR "/") + copy);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    QVERIFY2(plainWords(QString::fromUtf8(file.readAll())).contains(plainWords(phrase)), qPrintable(phrase));
}

void tst_FlashOptions::progress_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("clearing");
    QTest::addColumn<QStringList>("lines"); // what stands on standard error at the end, line by line

    using M = FlashProgress::Mode;
    // The total is 143500, so one percent is 1435 bytes: p = 10 gives "14350 of 143500 (10%)", and
    // p = 100 gives the full count. That makes ten lines.
    QStringList tenths;
    for (int p = 10; p <= 100; p += 10)
        tenths << QStringLiteral("Bytes sent: %1 of 143500 (%2%)").arg(p * 1435).arg(p);
    QTest::newRow("plain: a line per tenth") << int(M::Plain) << false << tenths;
    QTest::newRow("plain: clearing once") << int(M::Plain) << true
                                          << QStringList{QStringLiteral("Clearing memory...")} + tenths;
    QTest::newRow("quiet") << int(M::Quiet) << true << QStringList{};
    // Clearing is on here, but its line is overwritten in place, so only the last byte count still
    // stands at the end.
    QTest::newRow("terminal: one line") << int(M::Terminal) << true
                                        << QStringList{QStringLiteral("Bytes sent: 143500 of 143500 (100%)")};
}

void tst_FlashOptions::progress()
{
    QFETCH(int, mode);
    QFETCH(bool, clearing);
    QFETCH(QStringList, lines);

    QString written;
    FlashProgress progress(FlashProgress::Mode(mode),
                           [&written](std::string_view text) { written += QString::fromUtf8(text.data(), text.size()); },
                           100 * 1435);
    // As the upload shows them: the count before the size frame, clearing, then an acknowledgement per block.
    progress.ClearingCount(0);
    if (clearing) {
        progress.Caption(UploadCaption::Clearing);
        for (int tick = 1; tick <= 5; ++tick)
            progress.ClearingCount(tick);
    }
    progress.Caption(UploadCaption::BytesSent);
    for (int k = 0; k <= 100; ++k)
        progress.BytesSent(k * 1435, float(k));
    progress.Done();

    if (FlashProgress::Mode(mode) == FlashProgress::Mode::Terminal) {
        // Redrawn in place: carriage returns, one line break at the end.
        QCOMPARE(written.count(QLatin1Char('\n')), 1);
        QVERIFY(written.endsWith(QLatin1Char('\n')));
        QVERIFY(written.contains(QStringLiteral("\rClearing memory: 5")));
        const QString shown = written.section(QLatin1Char('\r'), -1).trimmed();
        QVERIFY2(shown.startsWith(lines.constFirst()), qPrintable(shown));
        return;
    }
    QCOMPARE(written.split(QLatin1Char('\n'), Qt::SkipEmptyParts), lines);
}

void tst_FlashOptions::logCap_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("mb");        // the cap taken; 0: refused
    QTest::addColumn<QString>("error"); // a part of the refusal

    const QStringList log{"--host=h", "--log", "t.log"};
    QTest::newRow("the default") << log + QStringList{"IMAGE.BIN"} << 64 << QString();
    QTest::newRow("the smallest") << log + QStringList{"--log-max-mb=1", "IMAGE.BIN"} << 1 << QString();
    QTest::newRow("the largest") << log + QStringList{"--log-max-mb", "1048576", "IMAGE.BIN"} << 1048576 << QString();
    QTest::newRow("with --info") << log + QStringList{"--info", "--log-max-mb=2"} << 2 << QString();
    QTest::newRow("0") << log + QStringList{"--log-max-mb=0", "IMAGE.BIN"} << 0 << "from 1 to 1048576, not '0'";
    QTest::newRow("too large") << log + QStringList{"--log-max-mb=1048577", "IMAGE.BIN"} << 0 << "not '1048577'";
    QTest::newRow("a unit") << log + QStringList{"--log-max-mb=64M", "IMAGE.BIN"} << 0 << "not '64M'";
    QTest::newRow("without --log") << QStringList{"--host=h", "--log-max-mb=8", "IMAGE.BIN"} << 0
                                   << "--log-max-mb needs --log FILE.";
}

void tst_FlashOptions::logCap()
{
    QFETCH(QStringList, args);
    QFETCH(int, mb);
    QFETCH(QString, error);

    std::vector<std::string> arguments{"kelo-flash"};
    for (const QString &arg : args)
        arguments.push_back(arg.toStdString());
    const FlashOptions options = ParseFlashOptions(arguments, "/no/such/TOSK.CFG");
    if (mb == 0) {
        QCOMPARE(int(options.action), int(FlashOptions::Action::Error));
        QVERIFY2(QString::fromStdString(options.text).contains(error), options.text.c_str());
        return;
    }
    QVERIFY2(options.action != FlashOptions::Action::Error, options.text.c_str());
    QCOMPARE(options.logMaxMb, mb);
    std::string why;
    std::istringstream none;
    if (options.action == FlashOptions::Action::Info)
        QCOMPARE(InfoRequestOf(options, none, why)->logMaxMb, mb);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_FlashOptions)
#include "tst_flash_options.moc"
