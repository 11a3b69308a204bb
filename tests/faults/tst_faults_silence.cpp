// The device stops talking without closing the link: it lost its power or
// its cable, or it restarted and forgot the connection. After the silence
// limit the link counts as lost, as after a read failure, and the next pass
// connects again. A device that keeps reporting keeps its one link, and so
// does one that stays silent while an upload keeps it busy or while the
// operator has turned the watch off. Where a row is about seconds of silence
// and not about the panel's own pace, the reader thread runs on a faster clock.
#include "FaultRig.h"
#include "link/runtime/AliveWatch.h"
#include "link/runtime/Rethread.h"
#include "link/TrafficLog.h"
#include "platform/Controls.h"
#include "support/FastClock.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>

using namespace Faults;

namespace {

QString contentsOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

int linesWith(const QString &text, const QString &pattern)
{
    return int(text.count(QRegularExpression(pattern, QRegularExpression::MultilineOption)));
}

// How many frames received the log counts whose text begins with name: the
// lines, and the repeats of each REPEATED line naming them.
qint64 framesLogged(const QString &text, const QString &name)
{
    qint64 count = linesWith(text, QStringLiteral(" RX +") + name);
    static const QRegularExpression repeated(QStringLiteral(R"( REPEATED +(\d+) more times in [^:]*:(.*)$)"),
                                             QRegularExpression::MultilineOption);
    for (auto it = repeated.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        count += m.captured(1).toLongLong() * m.captured(2).count(QStringLiteral(" RX ") + name);
    }
    return count;
}

// The panel on a device, its reader thread on clock, logging to a file of its own.
struct SilenceRig
{
    SilenceRig(const SimOptions &options, FastClock clock, int silenceLimitMs)
        : device(options)
    {
        path = dir.filePath(QStringLiteral("traffic.log"));
        log.Open(QFile::encodeName(path).toStdString());
        panel = std::make_unique<PanelFixture>(device.port(), QStringLiteral("127.0.0.1"), 3000, &log,
                                               [clock, silenceLimitMs](TF_KELO *form) {
                                                   form->LinkClock = clock;
                                                   form->TCPC.SilenceLimit = silenceLimitMs;
                                               });
    }
    // What the log holds once the panel has gone.
    QString finish()
    {
        panel.reset();
        log.Close();
        return contentsOf(path);
    }

    QTemporaryDir dir;
    QString path;
    TrafficLog log;
    SimDevice device;
    std::unique_ptr<PanelFixture> panel;
};

bool reportsLive()
{
    return !HasStaleLook(F_KELO->L_Current) && !HasStaleLook(F_KELO->B_Off);
}

} // namespace

class tst_FaultsSilence : public QObject
{
    Q_OBJECT
private slots:
    void lostAndFoundAgain_data();
    void lostAndFoundAgain();
    void keptWhileNothingIsWrong_data();
    void keptWhileNothingIsWrong();
    void silentClearingEndsInTransferOk();
};

void tst_FaultsSilence::lostAndFoundAgain_data()
{
    QTest::addColumn<bool>("reboot");
    QTest::addColumn<int>("clockFactor");
    // The real clock: this row also checks when the link is given up.
    QTest::newRow("device falls silent") << false << 1;
    QTest::newRow("device restarts") << true << 4;
}

void tst_FaultsSilence::lostAndFoundAgain()
{
    QFETCH(bool, reboot);
    QFETCH(int, clockFactor);

    ExceptionRecorder shown;
    const FastClock clock(clockFactor);
    SilenceRig rig(simWith([reboot](SimOptions &o) {
                       o.statusMs = 100;
                       (reboot ? o.rebootAfterMs : o.muteAfterMs) = 500;
                       o.faultTimes = 1;
                   }),
                   clock, SilenceLimitMs);
    SimDevice &device = rig.device;
    QTRY_COMPARE_WITH_TIMEOUT(linkLabel(), QStringLiteral("KELO connected!"), Wait);
    QTRY_VERIFY_WITH_TIMEOUT(reportsLive(), Wait);
    QTRY_COMPARE_WITH_TIMEOUT(F_Setup->LVer->text(), QStringLiteral("01"), Wait);
    const auto first = LinkClient.get();

    QTRY_COMPARE_WITH_TIMEOUT(device->counters().silences, 1, Wait);
    QElapsedTimer silent;
    silent.start();
    const int attempts = TReThread::ConnectAttempts;
    if (!reboot) {
        // Lost as after a failed read: link-down, readings stale, version gone.
        QTRY_COMPARE_WITH_TIMEOUT(linkLabel(), QStringLiteral("KELO not found!"), Wait);
        const qint64 after = silent.elapsed();
        const int limit = clock.realMs(SilenceLimitMs);
        // The last report came up to one period before the device fell silent;
        // the watch looks once a pass.
        QVERIFY2(after >= limit - 300 && after <= limit + TReThread::InputWaitMs + 1500,
                 qPrintable(QStringLiteral("given up after %1 ms").arg(after)));
        QVERIFY(HasStaleLook(F_KELO->L_Current));
        QVERIFY(HasStaleLook(F_KELO->B_Off));
        QCOMPARE(F_Setup->LVer->text(), QStringLiteral("XX"));
        QTRY_COMPARE_WITH_TIMEOUT(F_Setup->LCnt->text(), QStringLiteral("0"), Wait);
        // The next pass tries again, on a new client; the device without
        // power refuses it.
        QTRY_VERIFY_WITH_TIMEOUT(TReThread::ConnectAttempts > attempts, Wait);
        QVERIFY(LinkClient.get() != first);
        QCOMPARE(linkLabel(), QStringLiteral("KELO not found!"));
        // Power back: the panel finds it by itself.
        device.restart(simWith([](SimOptions &o) { o.statusMs = 100; }));
        QTRY_COMPARE_WITH_TIMEOUT(device->counters().connectNotices, 1, Wait);
        QTRY_COMPARE_WITH_TIMEOUT(linkLabel(), QStringLiteral("KELO connected!"), Wait);
        QTRY_VERIFY_WITH_TIMEOUT(reportsLive(), Wait);
    } else {
        // The restarted device serves the new connection as any other.
        QTRY_COMPARE_WITH_TIMEOUT(device->counters().connectNotices, 2, Wait);
        QCOMPARE(device->counters().connections, 2);
        QTRY_COMPARE_WITH_TIMEOUT(linkLabel(), QStringLiteral("KELO connected!"), Wait);
        QTRY_VERIFY_WITH_TIMEOUT(reportsLive(), Wait);
        QTRY_COMPARE_WITH_TIMEOUT(F_Setup->LVer->text(), QStringLiteral("01"), Wait);
        QVERIFY(LinkClient.get() != first);
    }
    QCOMPARE(shown.shown(), QStringList());

    const QString text = rig.finish();
    const QRegularExpression order(QStringLiteral("^\\S+ \\S+ SILENT +no frame for %1 ms\\n"
                                                  "\\S+ \\S+ DOWN +.*\\n"
                                                  "\\S+ \\S+ REPLACED +.*\\n"
                                                  "\\S+ \\S+ CONNECT +")
                                       .arg(SilenceLimitMs),
                                   QRegularExpression::MultilineOption);
    QVERIFY2(order.match(text).hasMatch(), qPrintable(text));
}

void tst_FaultsSilence::keptWhileNothingIsWrong_data()
{
    QTest::addColumn<int>("statusMs");
    QTest::addColumn<int>("muteAfterMs"); // 0: never
    QTest::addColumn<int>("silenceLimitMs");
    QTest::addColumn<int>("clockFactor");
    QTest::addColumn<int>("watchedMs"); // real time

    // The real clock: the margin between a report's pace and the limit is the point.
    QTest::newRow("reports once a second") << 1000 << 0 << SilenceLimitMs << 1 << 12000;
    QTest::newRow("silent, the watch turned off") << 100 << 300 << 0 << 4 << 3000;
}

void tst_FaultsSilence::keptWhileNothingIsWrong()
{
    QFETCH(int, statusMs);
    QFETCH(int, muteAfterMs);
    QFETCH(int, silenceLimitMs);
    QFETCH(int, clockFactor);
    QFETCH(int, watchedMs);

    ExceptionRecorder shown;
    SilenceRig rig(simWith([=](SimOptions &o) {
                       o.statusMs = statusMs;
                       o.muteAfterMs = muteAfterMs;
                   }),
                   FastClock(clockFactor), silenceLimitMs);
    QTRY_COMPARE_WITH_TIMEOUT(linkLabel(), QStringLiteral("KELO connected!"), Wait);
    const auto client = LinkClient.get();
    const int attempts = TReThread::ConnectAttempts;
    if (muteAfterMs > 0)
        QTRY_COMPARE_WITH_TIMEOUT(rig.device->counters().silences, 1, Wait);

    // Nothing is meant to happen: only time can show that it does not.
    QTest::qWait(watchedMs);
    QCOMPARE(linkLabel(), QStringLiteral("KELO connected!"));
    QCOMPARE(LinkClient.get(), client);
    QCOMPARE(int(TReThread::ConnectAttempts), attempts);
    QCOMPARE(rig.device->counters().connections, 1);
    if (muteAfterMs == 0)
        QVERIFY(reportsLive());
    QCOMPARE(shown.shown(), QStringList());

    const QString text = rig.finish();
    QCOMPARE(linesWith(text, QStringLiteral(" SILENT ")), 0);
    QCOMPARE(linesWith(text, QStringLiteral(" UP ")), 1);
    if (muteAfterMs == 0) // every report over the time counted
        QVERIFY2(framesLogged(text, QStringLiteral("PositionReport")) >= watchedMs / statusMs - 1, qPrintable(text));
}

// The device clears its memory for longer than the limit and says nothing
// meanwhile: the upload's own limits decide, and the watch starts again from
// zero when the upload has ended.
void tst_FaultsSilence::silentClearingEndsInTransferOk()
{
    ExceptionRecorder shown;
    const FastClock clock(4);
    const int clearingMs = 2500; // 10 s on the reader thread's clock
    SilenceRig rig(simWith([=](SimOptions &o) {
                       o.statusMs = 100;
                       o.clearingMs = clearingMs;
                   }),
                   clock, SilenceLimitMs);
    QTRY_COMPARE_WITH_TIMEOUT(linkLabel(), QStringLiteral("KELO connected!"), Wait);
    const auto client = LinkClient.get();
    chooseImage(imageOf(5000));

    QElapsedTimer took;
    took.start();
    QCOMPARE(upload(), QStringLiteral("Transfer OK!"));
    QVERIFY(took.elapsed() >= clearingMs);
    QVERIFY(!UploadRunning);

    // Longer than the limit after the upload: the device's reports keep the link.
    QTest::qWait(clock.realMs(2 * SilenceLimitMs));
    QCOMPARE(linkLabel(), QStringLiteral("KELO connected!"));
    QCOMPARE(LinkClient.get(), client);
    QCOMPARE(rig.device->counters().connections, 1);
    QCOMPARE(rig.device->counters().uploadsCompleted, 1);
    QCOMPARE(shown.shown(), QStringList());
    QCOMPARE(linesWith(rig.finish(), QStringLiteral(" SILENT ")), 0);
}

QTEST_MAIN(tst_FaultsSilence)
#include "tst_faults_silence.moc"
