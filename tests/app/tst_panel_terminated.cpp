// The panel ended from outside: at logout or shutdown or by a service manager
// (SIGTERM), by the terminal it was started from closing (SIGHUP) or by
// Ctrl+C there (SIGINT). It ends as its Close button does. The link is closed the
// way Close closes it, the traffic log keeps the count of the lines it was
// folding, TOSK.CFG stays as it was, and the exit code is 0. The real program
// runs in a network namespace of the test's own, so that it finds the device
// on its fixed port.
#include "sim/SimServer.h"
#include "support/OwnNetwork.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <mutex>

namespace {

QByteArray contentsOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// TCP connects begun in this network namespace, the test's own: the panel's
// attempts. -1 when the system's counters cannot be read.
long connectsBegun()
{
    const QList<QByteArray> lines = contentsOf(QStringLiteral("/proc/net/snmp")).split('\n');
    for (int i = 0; i + 1 < lines.size(); ++i) {
        if (!lines[i].startsWith("Tcp:") || !lines[i + 1].startsWith("Tcp:"))
            continue;
        const int at = lines[i].simplified().split(' ').indexOf("ActiveOpens");
        const QList<QByteArray> values = lines[i + 1].simplified().split(' ');
        return at > 0 && at < values.size() ? values[at].toLong() : -1;
    }
    return -1;
}

// What the device printed, collected from its own thread.
struct DeviceLines
{
    bool saw(const QString &text)
    {
        std::lock_guard lock(mutex);
        return lines.filter(text).size() > 0;
    }
    std::mutex mutex;
    QStringList lines;
};

} // namespace

class tst_PanelTerminated : public QObject
{
    Q_OBJECT
private slots:
    void endsAsCloseDoes_data();
    void endsAsCloseDoes();
};

void tst_PanelTerminated::endsAsCloseDoes_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("deviceThere");
    const struct
    {
        const char *name;
        int number;
    } sent[] = {{"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}, {"SIGINT", SIGINT}};
    for (const auto &each : sent) {
        QTest::addRow("%s, link up", each.name) << each.number << true;
        QTest::addRow("%s, device off, connect attempts folding", each.name) << each.number << false;
    }
}

void tst_PanelTerminated::endsAsCloseDoes()
{
    KELO_IN_OWN_NETWORK();
    QFETCH(int, signalNumber);
    QFETCH(bool, deviceThere);

    const QString program = qEnvironmentVariable("KELO_PANEL");
    QVERIFY2(QFileInfo(program).isExecutable(), "KELO_PANEL names no program");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString hostFile = dir.filePath(QStringLiteral("TOSK.CFG"));
    const QByteArray host("127.0.0.1\r\nsecond line kept\r\n");
    QFile f(hostFile);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(host) == host.size());
    f.close();
    const QDateTime hostWritten = QFileInfo(hostFile).lastModified();
    const QString logPath = dir.filePath(QStringLiteral("traffic.log"));

    DeviceLines printed;
    std::unique_ptr<SimServer> device;
    if (deviceThere) {
        SimOptions o;
        o.port = 55556;
        o.statusMs = 100;
        o.logSink = [&printed](const std::string &line) {
            std::lock_guard lock(printed.mutex);
            printed.lines << QString::fromStdString(line);
        };
        device = std::make_unique<SimServer>(o);
        device->start();
    }

    QProcess panel;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    panel.setProcessEnvironment(env);
    panel.setWorkingDirectory(dir.path());
    panel.start(program, {QStringLiteral("--log"), logPath});
    QVERIFY(panel.waitForStarted(30000));
    if (deviceThere) {
        QTRY_COMPARE_WITH_TIMEOUT(device->counters().connectNotices, 1, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(device->counters().statusFramesSent >= 3, 20000);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(contentsOf(logPath).contains(" FAILED "), 20000);
        // The attempts go on, refused at once, and fold into the count, which
        // nothing outside the panel can see yet: once the third has begun,
        // the second has been counted whole.
        QVERIFY2(connectsBegun() >= 1, "no TCP counters in /proc/net/snmp");
        QTRY_VERIFY_WITH_TIMEOUT(connectsBegun() >= 3, 20000);
    }

    QVERIFY(::kill(pid_t(panel.processId()), signalNumber) == 0);
    if (!panel.waitForFinished(10000)) {
        panel.kill();
        panel.waitForFinished();
        QFAIL("the panel did not end on the signal");
    }
    QCOMPARE(panel.exitStatus(), QProcess::NormalExit);
    QCOMPARE(panel.exitCode(), 0);

    const QString log = QString::fromUtf8(contentsOf(logPath));
    if (deviceThere) {
        // Taken down from the panel's side, and the device saw it go.
        QVERIFY2(log.contains(QRegularExpression(QStringLiteral(" DOWN +link taken down\\n$"))), qPrintable(log));
        QTRY_VERIFY_WITH_TIMEOUT(printed.saw(QStringLiteral("panel disconnected")), 10000);
    } else {
        QVERIFY2(log.contains(QRegularExpression(QStringLiteral(" REPEATED +\\d+ more times in [\\d.]+ s: CONNECT "))),
                 qPrintable(log));
    }
    QCOMPARE(contentsOf(hostFile), host);
    QCOMPARE(QFileInfo(hostFile).lastModified(), hostWritten);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList({QStringLiteral("TOSK.CFG"), QStringLiteral("traffic.log")}));
}

QTEST_MAIN(tst_PanelTerminated)
#include "tst_panel_terminated.moc"
