// An upload from the update dialog to the device simulator arrives byte for
// byte: plain, after clearing, between frequent status frames, with replies
// that come in pieces, and with replies a millisecond late, whose waits
// sleep on a timer until the reply is nearly due.
#include "UpdateRig.h"

#include <QtTest>

#if __has_include("sim/SimServer.h")
#include "sim/SimServer.h"
#define KELO_HAVE_SIM 1
#endif

class tst_UpdateSim : public QObject
{
    Q_OBJECT
private slots:
    void arrivesWhole_data();
    void arrivesWhole();
};

void tst_UpdateSim::arrivesWhole_data()
{
    QTest::addColumn<int>("clearingMs");
    QTest::addColumn<int>("statusMs");
    QTest::addColumn<int>("splitReplyBytes");
    QTest::addColumn<int>("replyDelayMs");

    QTest::newRow("plain") << 0 << 250 << 0 << 0;
    QTest::newRow("clearing first") << 200 << 250 << 0 << 0;
    QTest::newRow("status frames in between") << 0 << 2 << 0 << 0;
    QTest::newRow("replies in pieces") << 0 << 250 << 500 << 0;
    QTest::newRow("replies a millisecond late") << 0 << 250 << 0 << 1;
}

void tst_UpdateSim::arrivesWhole()
{
#ifndef KELO_HAVE_SIM
    QSKIP("no device simulator in this tree");
#else
    QFETCH(int, clearingMs);
    QFETCH(int, statusMs);
    QFETCH(int, splitReplyBytes);
    QFETCH(int, replyDelayMs);

    SimOptions options;
    options.port = 0;
    options.clearingMs = clearingMs;
    options.statusMs = statusMs;
    options.splitReplyBytes = splitReplyBytes;
    options.splitDelayMs = 1;
    options.replyDelayMs = replyDelayMs;
    SimServer device(options);
    device.start();
    PanelFixture panel(device.port());
    // Up means the device has the link-up's ConnectNotice too.
    QVERIFY(QTest::qWaitFor([&] { return device.counters().connectNotices >= 1; }, 5000));

    // Ends in 0xFF like the padding: only the announced size tells them apart.
    QByteArray image = ImageOf(20000);
    image.append(3, char(0xFF));
    QFile f(panel.path(QStringLiteral("IMAGE.BIN")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(image);
    f.close();
    F_Update->RB_FirmwareClick(F_Update->RB_Firmware);

    F_Update->B_StartClick(F_Update->B_Start);

    QCOMPARE(F_Update->L_Bytes->text(), QStringLiteral("Transfer OK!"));
    // Held back during the fast upload, the count's paint is not held past its end.
    QVERIFY(F_Update->L_Bytes->updatesEnabled() && F_Update->PB_Sent->updatesEnabled());
    QVERIFY(QTest::qWaitFor([&] { return device.counters().uploadsCompleted == 1; }, 5000));
    const SimBytes received = device.lastImage();
    QVERIFY(received == SimBytes(image.begin(), image.end()));
    QCOMPARE(device.counters().sequenceErrors, 0);
    QCOMPARE(device.counters().repeats, 1);
#endif
}

QTEST_MAIN(tst_UpdateSim)
#include "tst_update_sim.moc"
