// What the panel and kelo-flash say when a link cannot be had or is lost:
// a reset told from a close, no host, a port or an IPv6 address where a
// host belongs, bytes from files kept off the terminal raw, and a device's
// address named once in a fleet's log.
#include "flash/upload/DeviceUpload.h"
#include "flash/FlashLink.h"
#include "flash/options/FlashOptions.h"
#include "flash/upload/UploadRun.h"
#include "link/LinkWords.h"
#include "link/TcpClient.h"
#include "link/TrafficLog.h"
#include "support/LogEvents.h"
#include "support/LoopbackDevice.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// What a connect to host fails with; noHost as the panel sets it, or none as kelo-flash leaves it.
QString connectFailure(const std::string &host, bool panel)
{
    TcpClient client;
    client.SetHost(host);
    client.Port = 55556;
    client.ConnectTimeout = 3000;
    if (panel)
        client.NoHostText = PanelNoHostText();
    try {
        client.Connect();
    } catch (const std::exception &e) {
        return QString::fromStdString(e.what());
    }
    return QStringLiteral("connected");
}

// Why kelo-flash refuses its command line, with hostFile as TOSK.CFG.
QString refusal(const QStringList &args, const QByteArray &hostFile)
{
    QTemporaryDir dir;
    const QString cfg = dir.filePath(QStringLiteral("TOSK.CFG"));
    QFile file(cfg);
    if (!file.open(QIODevice::WriteOnly) || file.write(hostFile) != hostFile.size())
        return QStringLiteral("no TOSK.CFG");
    file.close();
    std::vector<std::string> arguments{"kelo-flash"};
    for (const QString &arg : args)
        arguments.push_back(arg.toStdString());
    const FlashOptions options = ParseFlashOptions(arguments, cfg.toStdString());
    return QString::fromStdString(options.text);
}

// Why kelo-flash's link to a device is lost when the device ends it.
QString lostLink(bool reset)
{
    LoopbackDevice device;
    FlashLink link(nullptr);
    link.Connect("127.0.0.1", device.port());
    if (!device.waitForBytes(3))
        return QStringLiteral("no ConnectNotice");
    reset ? device.resetClient() : device.closeClient();
    const auto until = FlashLink::Clock::now() + std::chrono::seconds(10);
    while (link.IsUp() && FlashLink::Clock::now() < until)
        link.Poll(until);
    return QString::fromStdString(link.LostReason());
}

// What kelo-flash says on standard error about an image that is not there.
QString missingImage(const std::string &name)
{
    QTemporaryDir dir;
    FlashOptions options;
    options.host = "127.0.0.1";
    options.imagePath = QDir(dir.path()).filePath(QString::fromStdString(name)).toStdString();
    std::string err;
    FlashIo io;
    io.out = [](std::string_view) {};
    io.err = [&err](std::string_view text) { err += text; };
    RunUpload(options, io);
    return QString::fromStdString(err.substr(0, err.find('\n') + 1));
}

// The lines a device's named view writes for its connect and link-up.
QString fleetLines()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fleet.log"));
    TrafficLog log;
    if (!log.Open(path.toStdString()))
        return QStringLiteral("no log");
    {
        TrafficLog named(log, "10.0.0.7:55556");
        named.Line(TrafficKind::Connect, "10.0.0.7:55556");
        named.Line(TrafficKind::Up, "10.0.0.7:55556");
        named.Line(TrafficKind::Failed, "Write failed");
    }
    log.Close();
    return LogEvents(path).mid(1).join(QLatin1Char('|'));
}

} // namespace

class tst_FlashWords : public QObject
{
    Q_OBJECT
private slots:
    void words_data();
    void words();
};

void tst_FlashWords::words_data()
{
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("expected");

    const QString tosk = QStringLiteral("put the device's host on the first line of TOSK.CFG in the working directory.");
    const QStringList upload{QStringLiteral("IMAGE.BIN")};
    const QString tryHelp = QStringLiteral(" Try 'kelo-flash --help'.");

    QTest::newRow("the device resets the link") << lostLink(true) << "The device reset the link.";
    QTest::newRow("the device closes the link") << lostLink(false) << "The device closed the connection.";
    QTest::newRow("panel, no TOSK.CFG: the design host")
        << connectFailure("0.0.0.0", true) << QStringLiteral("No host: name it in the setup dialog, or ") + tosk;
    QTest::newRow("panel, an empty first line") << connectFailure("", true)
                                                << QStringLiteral("No host: name it in the setup dialog, or ") + tosk;
    QTest::newRow("kelo-flash, no TOSK.CFG") << refusal(upload, {})
                                             << QStringLiteral("kelo-flash: No host: give --host HOST, or ") + tosk +
                                                    tryHelp;
    QTest::newRow("kelo-flash, --host 0.0.0.0") << connectFailure("0.0.0.0", false)
                                               << "Host 0.0.0.0 is not a device address.";
    QTest::newRow("panel, TOSK.CFG with HOST:PORT")
        << connectFailure("127.0.1.7:55556", true)
        << "TOSK.CFG holds a host only, not '127.0.1.7:55556': the port is 55556.";
    QTest::newRow("kelo-flash, TOSK.CFG with HOST:PORT")
        << refusal(upload, "127.0.1.7:55556\r\n")
        << "kelo-flash: TOSK.CFG holds a host only, not '127.0.1.7:55556': the port is 55556." + tryHelp;
    QTest::newRow("kelo-flash --info, TOSK.CFG with HOST:PORT and --port")
        << refusal({QStringLiteral("--info"), QStringLiteral("--port=7000")}, "h:7\n")
        << "kelo-flash: TOSK.CFG holds a host only, not 'h:7': the port is 7000." + tryHelp;
    QTest::newRow("panel, an IPv6 address") << connectFailure("::1", true)
                                            << "Host ::1 is an IPv6 address: the link is IPv4.";
    QTest::newRow("panel, an IPv6 address in brackets with a zone")
        << connectFailure("[fe80::1%eth0]:55556", true)
        << "Host [fe80::1%eth0]:55556 is an IPv6 address: the link is IPv4.";
    QTest::newRow("kelo-flash --host, an IPv6 address")
        << refusal({QStringLiteral("--host=fe80::1"), QStringLiteral("IMAGE.BIN")}, {})
        << "kelo-flash: Host fe80::1 is an IPv6 address: the link is IPv4." + tryHelp;
    QTest::newRow("kelo-flash, a binary TOSK.CFG")
        << refusal(upload, QByteArray("\x1b[31m\x07\x9b" "2J\n", 9))
        << "kelo-flash: The first line of TOSK.CFG, '\\x1B[31m\\x07\\xC2\\x9B2J', holds a control character: it is "
           "no host." + tryHelp;
    QTest::newRow("kelo-flash, an image named with ESC and a line break")
        << missingImage("\x1b[2Jx\ny.BIN") << "...\\x1B[2Jx\\x0Ay.BIN...";
    QTest::newRow("a fleet's log names each device once")
        << fleetLines() << "CONNECT 10.0.0.7:55556|UP 10.0.0.7:55556|FAILED 10.0.0.7:55556 Write failed";
}

void tst_FlashWords::words()
{
    QFETCH(QString, said);
    QFETCH(QString, expected);
    // "...x..." asks for x somewhere in what was said, on one line.
    if (expected.startsWith(QLatin1String("...")) && expected.endsWith(QLatin1String("..."))) {
        QVERIFY2(said.contains(expected.mid(3, expected.size() - 6)), qPrintable(said));
        QCOMPARE(said.count(QLatin1Char('\n')), 1);
        QVERIFY(!said.contains(QLatin1Char('\x1b')));
        return;
    }
    QCOMPARE(said, expected);
}

QTEST_GUILESS_MAIN(tst_FlashWords)
#include "tst_flash_words.moc"
