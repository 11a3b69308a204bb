// The traffic log of the running panel: what a field engineer finds in the
// file after the link came up, carried frames both ways and lost its device;
// and a log file that cannot be opened.
#include "forms/Kelo1.h"
#include "link/LinkState.h"
#include "link/Rethread.h"
#include "link/TrafficLog.h"
#include "support/LoopbackDevice.h"
#include "support/PanelFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString contentsOf(const QString &path)
{
    // A file that cannot be opened reads as an empty string, so the caller fails at its first
    // expected line.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

// The first test runs the panel inside the test process and hands it a log; the second starts the
// real executable and judges it by its error output.
class tst_PanelLog : public QObject
{
    Q_OBJECT
private slots:
    void eachEventHasItsLine();
    void unopenableLogLeavesThePanelRunning();
};

void tst_PanelLog::eachEventHasItsLine()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("traffic.log"));
    // Declared outside the inner block because the panel holds a pointer to it: the panel must be
    // gone before the log is closed and read.
    TrafficLog log;
    QVERIFY(log.Open(QFile::encodeName(path).toStdString()));
    int port;
    {
        LoopbackDevice device;
        port = device.port();
        PanelFixture panel(port, QStringLiteral("127.0.0.1"), 3000, &log);
        QVERIFY(device.waitForBytes(3));
        // Three frames in one send: 13 255 2 is logged as version 2, 13 8 120 as current 120 and
        // 13 9 40 as position 40.
        device.send({13, 255, 2, 13, 8, 120, 13, 9, 40});
        QTRY_COMPARE_WITH_TIMEOUT(F_KELO->L_Current->text(), QStringLiteral("120 mA"), 5000);
        F_KELO->B_Off->click(); // the device reports itself on: switch it off
        // Counts from the start of the connection: the three bytes of the connect notice plus
        // three for the position command.
        QVERIFY(device.waitForBytes(6));
        device.send(LoopbackDevice::reply(4));
        QTRY_COMPARE_WITH_TIMEOUT(ReplyCode.load(), 4, 5000);
        device.send({42, 42});
        // The device goes and does not come back.
        const int attempts = TReThread::ConnectAttempts;
        // The listener goes first; otherwise the panel could reconnect between the two calls and
        // no attempt would be refused.
        device.closeListener();
        device.closeClient();
        // Requires at least two attempts after the snapshot: from 1, the counter must reach 3. The
        // counter is static, so only the difference counts.
        QTRY_VERIFY_WITH_TIMEOUT(TReThread::ConnectAttempts > attempts + 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(F_KELO->LConnect->text(), QStringLiteral("KELO not found!"), 5000);
    }
    QVERIFY(log.Close());

    const QString text = contentsOf(path);
    const QString at = QStringLiteral("127.0.0.1:%1").arg(port);
    const QStringList expected{
        QStringLiteral("CONNECT +%1$").arg(QRegularExpression::escape(at)),
        QStringLiteral("UP +%1$").arg(QRegularExpression::escape(at)),
        QStringLiteral("TX +ConnectNotice$"),
        QStringLiteral("RX +VersionReport 2$"),
        QStringLiteral("RX +CurrentReport 120$"),
        QStringLiteral("RX +PositionReport 40$"),
        QStringLiteral("TX +SetPosition 0$"),
        QStringLiteral("RX +TransferReply 4 \\(Error on data sequence!\\)$"),
        QStringLiteral("CLOSED +"),
        QStringLiteral("FAILED +.*[Rr]efused"),
        QStringLiteral("DOWN +"),
    };
    // Local time with milliseconds, then the kind, then the content.
    const QString stamp = QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} ");
    // Each search starts where the previous match ended, so the entries must appear in this order,
    // while other lines may lie between them.
    qsizetype from = 0;
    for (const QString &line : expected) {
        const QRegularExpression re(stamp + line, QRegularExpression::MultilineOption);
        const auto match = re.match(text, from);
        QVERIFY2(match.hasMatch(), qPrintable(QStringLiteral("no line /%1/ in order in:\n%2").arg(line, text)));
        from = match.capturedEnd();
    }
}

void tst_PanelLog::unopenableLogLeavesThePanelRunning()
{
    const QString panel = QFileInfo(QString::fromLocal8Bit(qgetenv("KELO_SIM"))).dir().filePath(QStringLiteral("kelo"));
    if (!QFileInfo(panel).isExecutable())
        QSKIP("the kelo executable is not built beside kelo-sim");
    QTemporaryDir dir;
    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.start(panel, {QStringLiteral("--log"), dir.filePath(QStringLiteral("no/such/folder/traffic.log"))});
    QVERIFY(process.waitForStarted());
    QByteArray errors;
    // The condition runs again at each poll and appends what has newly arrived, so a message split
    // across reads is still found.
    QTRY_VERIFY_WITH_TIMEOUT((errors += process.readAllStandardError()).contains("running without a log"), 10000);
    QVERIFY2(errors.contains("traffic.log"), errors.constData()); // names the file
    // False here means the 300 ms ran out before the process ended.
    QVERIFY(!process.waitForFinished(300)); // still running
    process.terminate();
    QVERIFY(process.waitForFinished(10000));
}

QTEST_MAIN(tst_PanelLog)
#include "tst_panel_log.moc"
