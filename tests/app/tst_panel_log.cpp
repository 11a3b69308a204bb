// The traffic log of the running panel: what a field engineer finds in the
// file after the link came up, carried frames both ways and lost its device;
// a device that floods the link, which neither fills the disk nor leaves the
// last of its frames out; and a log file that cannot be opened.
#include "forms/Kelo1.h"
#include "link/runtime/LinkState.h"
#include "link/runtime/Rethread.h"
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

#include <atomic>
#include <thread>
#include "support/LogEvents.h"

namespace {

QString contentsOf(const QString &path)
{
    // A file that cannot be opened reads as an empty string, so the caller fails at its first
    // expected line.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

class tst_PanelLog : public QObject
{
    Q_OBJECT
private slots:
    void eachEventHasItsLine();
    void floodingDevice_data();
    void floodingDevice();
    void noHostSaysWhereOneGoes_data();
    void noHostSaysWhereOneGoes();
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

void tst_PanelLog::floodingDevice_data()
{
    QTest::addColumn<bool>("changing"); // each frame another position, or one frame again and again
    QTest::newRow("one frame again and again") << false;
    QTest::newRow("a new value in every frame") << true;
}

// Megabytes of status frames, as fast as the link takes them, into a log
// capped at 64 KiB: neither the file nor FILE.1 grows past the cap, and the
// frames that end the flood are in the file.
void tst_PanelLog::floodingDevice()
{
    QFETCH(bool, changing);

    constexpr std::uint64_t Cap = 64 * 1024;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("flood.log"));
    const QString older = path + QStringLiteral(".1");
    TrafficLog log;
    QVERIFY(log.Open(QFile::encodeName(path).toStdString(), TrafficLog::DefaultCapacity, nullptr, Cap));
    {
        LoopbackDevice device;
        PanelFixture panel(device.port(), QStringLiteral("127.0.0.1"), 3000, &log);
        QVERIFY(device.waitForBytes(3));
        TBytes chunk;
        // No value is a frame's start byte, so a frame the decoder's cut
        // leaves misaligned is skipped, not taken for a transfer reply.
        for (int i = 0; i < 20000; ++i)
            chunk.insert(chunk.end(), {13, 9, std::uint8_t(changing ? 16 + i % 200 : 40)});
        // 30 chunks: 1.8 MB, 600,000 frames, far more than the log may hold.
        // Sent from a thread of its own: the UI thread serves the panel's
        // status hand-over.
        std::atomic<bool> flooded{false};
        std::thread flood([&device, &chunk, &flooded] {
            for (int i = 0; i < 30; ++i)
                device.send(chunk);
            flooded = true;
        });
        // The flood's end, sent until it is in the file: while the writer
        // catches up, lines that find the queue full are dropped (and counted).
        const bool ended = QTest::qWaitFor(
            [&] {
                if (!flooded)
                    return false;
                device.send({13, 255, 7, 13, 8, 99});
                return LogEvents(path).contains(QStringLiteral("RX CurrentReport 99"));
            },
            120000);
        flood.join();
        QVERIFY(ended);
    }
    QVERIFY(log.Close());

    QVERIFY2(QFileInfo(path).size() <= qint64(Cap), qPrintable(QString::number(QFileInfo(path).size())));
    QVERIFY(QFileInfo(older).size() <= qint64(Cap));
    // The two files read as one: a rotation may fall between the flood's last two lines.
    QStringList events = LogEvents(older);
    for (const QString &event : LogEvents(path))
        if (!event.startsWith(QLatin1String("LOG log continued")))
            events << event;
    const qsizetype version = events.indexOf(QStringLiteral("RX VersionReport 7"));
    QVERIFY2(version >= 0 && events.value(version + 1) == QLatin1String("RX CurrentReport 99"),
             qPrintable(events.mid(version - 3).join(QLatin1Char('\n'))));
    if (!changing) {
        // Folded into counts of thousands. (Reads that end inside a frame
        // make the decoder skip bytes, so not every frame is counted.)
        static const QRegularExpression repeated(QStringLiteral("^REPEATED (\\d+) more times in .*RX PositionReport 40"));
        qint64 most = 0;
        for (const QString &event : events)
            if (const auto m = repeated.match(event); m.hasMatch())
                most = std::max(most, m.captured(1).toLongLong());
        QVERIFY2(most >= 1000, qPrintable(events.join(QLatin1Char('\n'))));
    } else {
        QVERIFY(QFile::exists(older));
    }
}

void tst_PanelLog::noHostSaysWhereOneGoes_data()
{
    QTest::addColumn<bool>("file"); // a TOSK.CFG with an empty first line, or none
    QTest::newRow("no TOSK.CFG") << false;
    QTest::newRow("an empty first line") << true;
}

// The panel's connect attempts without a host say where one goes, in the
// words kelo-flash uses, not that 0.0.0.0 is no device address.
void tst_PanelLog::noHostSaysWhereOneGoes()
{
    QFETCH(bool, file);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("nohost.log"));
    TrafficLog log;
    QVERIFY(log.Open(QFile::encodeName(path).toStdString()));
    {
        PanelFixture panel(1, file ? std::optional<QString>(QString()) : std::nullopt, 3000, &log);
        QTRY_VERIFY_WITH_TIMEOUT(LogEvents(path).size() >= 3, 10000);
    }
    QVERIFY(log.Close());
    const QStringList events = LogEvents(path);
    QCOMPARE(events.value(2), QStringLiteral("FAILED No host: name it in the setup dialog, or put the device's host on "
                                             "the first line of TOSK.CFG in the working directory."));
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
