// The device closes, resets or stops answering at the worst moments: in the
// middle of a status frame, in the middle of a transfer reply, between two
// blocks and while it clears its memory. Every case ends as the link's rules
// say, the link comes back, and the next upload arrives whole.
#include "LinkedPanel.h"

#include <QTest>
#include <QTimer>

using namespace Faults;

namespace {

enum class Gone { Close, Reset, Silent };

} // namespace

Q_DECLARE_METATYPE(Gone)

class tst_FaultsDevice : public QObject
{
    Q_OBJECT
private slots:
    void midStatusFrame_data();
    void midStatusFrame();
    void duringUpload_data();
    void duringUpload();
};

void tst_FaultsDevice::midStatusFrame_data()
{
    QTest::addColumn<Gone>("gone");
    QTest::newRow("closes") << Gone::Close;
    QTest::newRow("resets") << Gone::Reset;
    QTest::newRow("stops answering") << Gone::Silent;
}

// A status frame cut after its type byte. A device that goes leaves two
// bytes that can never be completed: they are dropped and the same client
// connects again, without a teardown (version and alive count stay). A
// device that only pauses finishes the frame later: status frames have no
// time limit.
void tst_FaultsDevice::midStatusFrame()
{
    QFETCH(Gone, gone);
    ExceptionRecorder shown;
    LinkedPanel<LoopbackDevice> rig;
    QVERIFY(rig.waitForLink());
    LoopbackDevice &device = rig.device;
    device.send({13, 255, 3, 13, 9, 40, 13, 8, 77});
    QTRY_COMPARE_WITH_TIMEOUT(F_KELO->L_Current->text(), QStringLiteral("77 mA"), Wait);
    QCOMPARE(F_Setup->LVer->text(), QStringLiteral("03"));
    QCOMPARE(F_Setup->LCnt->text(), QStringLiteral("1"));

    device.send({13, 8});
    switch (gone) {
    case Gone::Close:
    case Gone::Reset:
        gone == Gone::Close ? device.closeClient() : device.resetClient();
        QTRY_COMPARE_WITH_TIMEOUT(device.connections(), 2, Wait);
        QTRY_COMPARE_WITH_TIMEOUT(noticesSeen(device), 2, Wait);
        QVERIFY(!rig.replaced());
        device.send({13, 9, 41});
        QTRY_COMPARE_WITH_TIMEOUT(F_Setup->LCnt->text(), QStringLiteral("2"), Wait);
        QCOMPARE(F_KELO->DialPosition, 41);
        QCOMPARE(F_KELO->L_Current->text(), QStringLiteral("77 mA")); // the cut frame was never applied
        QCOMPARE(F_Setup->LVer->text(), QStringLiteral("03"));
        break;
    case Gone::Silent:
        // Nothing to await: the point is that nothing happens for well over
        // the read time-out.
        QTest::qWait(rig.client()->ReadTimeout.load() * 13 / 10);
        QCOMPARE(F_KELO->L_Current->text(), QStringLiteral("77 mA"));
        device.send({66});
        QTRY_COMPARE_WITH_TIMEOUT(F_KELO->L_Current->text(), QStringLiteral("66 mA"), Wait);
        QCOMPARE(device.connections(), 1);
        QVERIFY(!rig.replaced());
        break;
    }
    QCOMPARE(linkLabel(), QStringLiteral("KELO connected!"));
    QCOMPARE(shown.shown(), QStringList());
}

void tst_FaultsDevice::duringUpload_data()
{
    QTest::addColumn<SimOptions>("options");
    QTest::addColumn<bool>("restartWhileClearing"); // the device reboots in the middle of clearing
    QTest::addColumn<QString>("result");
    QTest::addColumn<bool>("replaced"); // a read failure replaced the link client
    QTest::addColumn<int>("connections");

    auto with = [](const std::function<void(SimOptions &)> &change) {
        return simWith([&change](SimOptions &o) {
            o.faultTimes = 1; // the fault strikes once; the next upload goes through
            change(o);
        });
    };
    constexpr auto close = SimDropMode::Close;
    constexpr auto reset = SimDropMode::Reset;
    // ConnectNotice, UpdateStart, the size frame and two blocks.
    constexpr long long afterTwoBlocks = 3 + 3 + 5 + 2 * 1436;

    // Half a reply, then the device goes: the half is never applied; once
    // the read time-out has passed it is a read failure, and the client is
    // replaced. The upload waits on and ends by its watchdog.
    QTest::newRow("size reply cut, closes")
        << with([&](SimOptions &o) { o.dropMidReplyStep = SimStepSize; o.dropMode = close; }) << false
        << "Cannot load file!" << true << 2;
    QTest::newRow("size reply cut, resets")
        << with([&](SimOptions &o) { o.dropMidReplyStep = SimStepSize; o.dropMode = reset; }) << false
        << "Cannot load file!" << true << 2;
    QTest::newRow("block reply cut, closes")
        << with([&](SimOptions &o) { o.dropMidReplyStep = 2; o.dropMode = close; }) << false << "Timeout1!" << true
        << 2;
    QTest::newRow("block reply cut, resets")
        << with([&](SimOptions &o) { o.dropMidReplyStep = 2; o.dropMode = reset; }) << false << "Timeout1!" << true
        << 2;
    QTest::newRow("reply ending clearing cut, closes")
        << with([&](SimOptions &o) { o.clearingMs = 200; o.dropMidReplyStep = SimStepClearing; o.dropMode = close; })
        << false << "Timeout2!" << true << 2;
    QTest::newRow("reply ending clearing cut, resets")
        << with([&](SimOptions &o) { o.clearingMs = 200; o.dropMidReplyStep = SimStepClearing; o.dropMode = reset; })
        << false << "Timeout2!" << true << 2;
    // Gone between two blocks, before answering the second: a plain close
    // that the link notices and reconnects after, no read failure.
    QTest::newRow("between blocks, closes")
        << with([&](SimOptions &o) { o.dropAfterBytes = afterTwoBlocks; o.dropMode = close; }) << false
        << "Timeout1!" << false << 2;
    QTest::newRow("between blocks, resets")
        << with([&](SimOptions &o) { o.dropAfterBytes = afterTwoBlocks; o.dropMode = reset; }) << false
        << "Timeout1!" << false << 2;
    QTest::newRow("reboots while clearing")
        << with([&](SimOptions &o) { o.clearingMs = 60000; }) << true << "Timeout2!" << false << 2;
    QTest::newRow("stops answering a block")
        << with([&](SimOptions &o) { o.replyFaults = {{2, SimNoReply}}; }) << false << "Timeout1!" << false << 1;
}

void tst_FaultsDevice::duringUpload()
{
    QFETCH(SimOptions, options);
    QFETCH(bool, restartWhileClearing);
    QFETCH(QString, result);
    QFETCH(bool, replaced);
    QFETCH(int, connections);

    ExceptionRecorder shown;
    LinkedPanel<SimDevice> rig(options);
    QVERIFY(rig.waitForLink());
    SimDevice &device = rig.device;
    shortenUploadLimits();
    const QByteArray image = imageOf(4 * 1435 + 17);
    chooseImage(image);

    QTimer reboot; // polls from inside the upload's event processing
    bool rebooted = false;
    if (restartWhileClearing) {
        connect(&reboot, &QTimer::timeout, this, [&] {
            if (F_Update->L_Send->text() != QStringLiteral("Clearing memory:"))
                return;
            reboot.stop();
            SimOptions plain = options;
            plain.clearingMs = 0;
            device.restart(plain);
            rebooted = true;
        });
        reboot.start(10);
    }

    QCOMPARE(upload(), result);
    QVERIFY(!F_Update->Transferring);
    QVERIFY(!F_Update->Timer->Enabled() && !F_Update->Timer1->Enabled() && !F_Update->Timer2->Enabled());
    if (restartWhileClearing) {
        QVERIFY(rebooted);
        QCOMPARE(F_Update->L_Send->text(), QStringLiteral("Bytes sent:"));
    }

    // The link is back, and the status flows again. A cut reply becomes a
    // read failure only once the read time-out has passed, and on a busy
    // machine the upload's watchdog may end the attempt before that: until
    // the new client is in place, the old one still counts as up.
    if (replaced)
        QTRY_VERIFY_WITH_TIMEOUT(rig.replaced(), Wait);
    QTRY_VERIFY_WITH_TIMEOUT(linkUp(), Wait);
    QTRY_COMPARE_WITH_TIMEOUT(linkLabel(), QStringLiteral("KELO connected!"), Wait);
    QCOMPARE(rig.replaced(), replaced);
    if (!restartWhileClearing)
        QTRY_COMPARE_WITH_TIMEOUT(device->counters().connections, connections, Wait);
    QTRY_COMPARE_WITH_TIMEOUT(F_Setup->LVer->text(), QStringLiteral("01"), Wait);

    // Nothing was lost for good: the next upload arrives byte for byte.
    QTRY_VERIFY_WITH_TIMEOUT(device->counters().connectNotices >= 1, Wait);
    QCOMPARE(upload(), QStringLiteral("Transfer OK!"));
    QTRY_COMPARE_WITH_TIMEOUT(device->counters().uploadsCompleted, 1, Wait);
    const SimBytes received = device->lastImage();
    QVERIFY(received == SimBytes(image.begin(), image.end()));
    QCOMPARE(shown.shown(), QStringList());
}

QTEST_MAIN(tst_FaultsDevice)
#include "tst_faults_device.moc"
