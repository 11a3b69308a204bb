// The panel ended from outside, as at logout or shutdown or by a service
// manager (SIGTERM): it ends as its Close button does. The link is closed the
// way Close closes it, the traffic log keeps the count of the lines it was
// folding, TOSK.CFG stays as it was, and the exit code is 0. The real program
// runs in a network namespace of the test's own, so that it finds the device
// on its fixed port.
#include "sim/SimServer.h"
#include "support/OwnNetwork.h"
#include "support/PacketFilter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <mutex>

namespace {

const QString AttemptsTable = QStringLiteral("kelo_attempts");

QByteArray contentsOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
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
    QTest::addColumn<bool>("deviceThere");
    QTest::newRow("link up") << true;
    QTest::newRow("device off, connect attempts folding") << false;
}

void tst_PanelTerminated::endsAsCloseDoes()
{
    KELO_IN_OWN_NETWORK();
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
    if (!deviceThere) {
        if (QStandardPaths::findExecutable(QStringLiteral("nft")).isEmpty())
            KELO_SKIP_MISSING("nft (nftables) is not installed: nothing counts the panel's connect attempts");
        // One SYN per attempt: each is refused at once, none is sent again.
        const QString failed = PacketFilter::run(
            QStringLiteral("table inet %1 {\n"
                           "  chain out { type filter hook output priority 0; tcp dport 55556 tcp flags syn counter; }\n"
                           "}\n")
                .arg(AttemptsTable));
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }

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
        // The attempts go on, refused at once; from here on they only fold
        // into the count, which nothing outside the panel can see yet but the
        // packet filter: a few more of them, and several cycles are held back.
        const qint64 seen = PacketFilter::counted(AttemptsTable);
        QVERIFY(seen >= 1);
        QTRY_VERIFY_WITH_TIMEOUT(PacketFilter::counted(AttemptsTable) >= seen + 4, 20000);
    }

    panel.terminate(); // SIGTERM
    if (!panel.waitForFinished(10000)) {
        panel.kill();
        panel.waitForFinished();
        QFAIL("the panel did not end on SIGTERM");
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
