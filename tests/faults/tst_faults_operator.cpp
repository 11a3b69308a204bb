// The operator presses Connect, Disconnect, Setup, Close and On/Off in quick
// succession while the device keeps dropping, resetting, restarting or
// refusing the link. Nothing crashes or hangs, no thread or descriptor is
// left behind, the link can be brought back, and Close ends it all in time.
#include "FaultRig.h"
#include "link/runtime/Rethread.h"
#include "support/ProcessFigures.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>
#include <QTimer>

using namespace Faults;

namespace {

enum class Flap { Drops, Resets, Restarts, Refuses };

SimOptions flapping(Flap flap)
{
    SimOptions o;
    o.statusMs = 10;
    switch (flap) {
    case Flap::Drops:
        o.dropAfterBytes = 12; // ConnectNotice and three commands
        break;
    case Flap::Resets:
        o.dropAfterBytes = 12;
        o.dropMode = SimDropMode::Reset;
        break;
    case Flap::Restarts:
        break; // the test restarts it
    case Flap::Refuses:
        o.dropAfterBytes = 6;
        o.refuseMs = 300;
        break;
    }
    return o;
}

SimOptions steady()
{
    SimOptions o;
    o.statusMs = 10;
    return o;
}

} // namespace

Q_DECLARE_METATYPE(Flap)

class tst_FaultsOperator : public QObject
{
    Q_OBJECT
private slots:
    void buttonsWhileTheLinkFlaps_data();
    void buttonsWhileTheLinkFlaps();
    void deviceGoneAndBack();
};

void tst_FaultsOperator::buttonsWhileTheLinkFlaps_data()
{
    QTest::addColumn<Flap>("flap");
    QTest::addColumn<quint32>("seed");
    QTest::newRow("device drops the link") << Flap::Drops << 7u;
    QTest::newRow("device resets the link") << Flap::Resets << 11u;
    QTest::newRow("device restarts") << Flap::Restarts << 13u;
    QTest::newRow("device refuses for a while") << Flap::Refuses << 17u;
}

void tst_FaultsOperator::buttonsWhileTheLinkFlaps()
{
    QFETCH(Flap, flap);
    QFETCH(quint32, seed);

    ExceptionRecorder shown;
    // What the process holds is counted with the device steady, as it is
    // counted again at the end: a flapping device may have closed its end
    // of the link or not, and so holds a descriptor more or less.
    SimDevice device(steady());
    auto panel = std::make_unique<PanelFixture>(device.port());
    F_KELO->Show();
    QTRY_VERIFY_WITH_TIMEOUT(linkUp(), Wait);
    QTRY_COMPARE_WITH_TIMEOUT(linkLabel(), QStringLiteral("KELO connected!"), Wait);
    QTRY_VERIFY_WITH_TIMEOUT(device->counters().connectNotices >= 1, Wait); // both ends of the link open
    const int threadsBefore = ProcessFigures::threadsBesidesQtPool();
    const int descriptorsBefore = ProcessFigures::openDescriptorsBesidesQtPool();
    device.restart(flapping(flap));

    QTimer restarts;
    int restarted = 0;
    if (flap == Flap::Restarts) {
        connect(&restarts, &QTimer::timeout, this, [&device, &restarted] {
            if (device.running()) {
                device.stop();
            } else {
                device.restart();
                ++restarted;
            }
        });
        restarts.start(150);
    }

    // Seeded, so a failure can be replayed press by press.
    QRandomGenerator random(seed);
    for (int i = 0; i < 400; ++i) {
        QPushButton *button;
        if (F_Setup->isVisible()) {
            QPushButton *choice[] = {F_Setup->B_Connect, F_Setup->B_Connect, F_Setup->B_Close, F_KELO->B_Off,
                                     F_KELO->B_Setup};
            button = choice[random.bounded(int(std::size(choice)))];
        } else {
            QPushButton *choice[] = {F_KELO->B_Setup, F_KELO->B_Off};
            button = choice[random.bounded(int(std::size(choice)))];
        }
        button->click();
        QTest::qWait(int(random.bounded(12)));
        // "Disconnect" pressed while the device had dropped the link takes it
        // down as asked; asking for it again directly keeps the link coming
        // and going for the rest of the presses.
        if (!LinkEnabled && !linkUp() && F_Setup->B_Connect->text() != QStringLiteral("Connect"))
            LinkEnabled = true;
    }
    restarts.stop();
    QCOMPARE(shown.shown(), QStringList());
    // The link did come and go meanwhile.
    QVERIFY(flap == Flap::Restarts ? restarted >= 5 : device->counters().connections >= 5);

    // The device settles down.
    device.restart(steady());
    if (!F_Setup->isVisible())
        F_KELO->B_Setup->click();
    if (F_Setup->B_Connect->text() == QStringLiteral("Connect"))
        F_Setup->B_Connect->click();
    // A press may have found "Disconnect" for a link the device had already
    // dropped and asked for it down; this test is about what the presses
    // leave behind, so it asks for the link directly.
    LinkEnabled = true;
    QTRY_VERIFY_WITH_TIMEOUT(device->counters().connectNotices >= 1, Wait);
    QTRY_COMPARE_WITH_TIMEOUT(linkLabel(), QStringLiteral("KELO connected!"), Wait);
    QTRY_COMPARE_WITH_TIMEOUT(F_Setup->B_Connect->text(), QStringLiteral("Disconnect"), Wait);
    QTRY_COMPARE_WITH_TIMEOUT(F_Setup->LVer->text(), QStringLiteral("01"), Wait);
    QVERIFY(!F_Setup->E_HDD->isEnabled());
    QCOMPARE(QString::fromStdString(F_KELO->TCPC.Host()), QStringLiteral("127.0.0.1"));

    // The device still does what it is told.
    F_KELO->B_Off->click();
    QTRY_COMPARE_WITH_TIMEOUT(device->counters().setPositions, 1, Wait);

    // Nothing piled up: no thread, no descriptor.
    QTRY_VERIFY_WITH_TIMEOUT(ProcessFigures::threadsBesidesQtPool() <= threadsBefore, Wait);
    // Besides Qt's painting pool: once, one of its idle workers held its
    // descriptor for 29 s, and that read as one the link had left open.
    QTRY_VERIFY2_WITH_TIMEOUT(ProcessFigures::openDescriptorsBesidesQtPool() <= descriptorsBefore,
                              qPrintable(QStringLiteral("%1 descriptors, %2 before")
                                             .arg(ProcessFigures::openDescriptors())
                                             .arg(descriptorsBefore)),
                              Wait);

    // Close while the status streams in: the window goes, then the link, in time.
    const int connections = device->counters().connections;
    F_KELO->B_Close->click();
    QVERIFY(F_KELO->Closing);
    QElapsedTimer closing;
    closing.start();
    panel.reset();
    QVERIFY(closing.elapsed() < Wait);
    QCOMPARE(device->counters().connections, connections); // nothing came back after Close
    QCOMPARE(shown.shown(), QStringList());
}

// The device goes away. Its close raises no link-down notification, but the
// first attempt that cannot reach it again does, so the dialog comes to offer
// "Connect" (until then a press would find "Disconnect": which one the
// operator meets depends on when they press, so the test waits for it). The
// press keeps the link wanted, and when the device is back the link comes up
// without another press.
void tst_FaultsOperator::deviceGoneAndBack()
{
    ExceptionRecorder shown;
    SimDevice device(steady());
    PanelFixture panel(device.port());
    QTRY_COMPARE_WITH_TIMEOUT(linkLabel(), QStringLiteral("KELO connected!"), Wait);
    F_KELO->B_Setup->click();
    QCOMPARE(F_Setup->B_Connect->text(), QStringLiteral("Disconnect"));

    device.stop();
    QTRY_VERIFY_WITH_TIMEOUT(!linkUp(), Wait);
    QTRY_COMPARE_WITH_TIMEOUT(F_Setup->B_Connect->text(), QStringLiteral("Connect"), Wait);
    QCOMPARE(linkLabel(), QStringLiteral("KELO not found!"));
    F_Setup->B_Connect->click(); // reads "Connect"
    QVERIFY(LinkEnabled);

    device.restart();
    QTRY_VERIFY_WITH_TIMEOUT(linkUp(), Wait);
    QTRY_COMPARE_WITH_TIMEOUT(F_Setup->B_Connect->text(), QStringLiteral("Disconnect"), Wait);
    QTRY_COMPARE_WITH_TIMEOUT(linkLabel(), QStringLiteral("KELO connected!"), Wait);
    QCOMPARE(shown.shown(), QStringList());
}

QTEST_MAIN(tst_FaultsOperator)
#include "tst_faults_operator.moc"
