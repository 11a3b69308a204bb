// Noise and frame types the panel does not know in the device's status
// stream: the reader skips what starts no frame, consumes unknown frames
// without effect, and keeps showing the device's values.
#include "LinkedPanel.h"

#include <QTest>

#include <vector>

using namespace Faults;

Q_DECLARE_METATYPE(std::vector<std::size_t>)

class tst_FaultsStream : public QObject
{
    Q_OBJECT
private slots:
    void noiseAndUnknownTypes_data();
    void noiseAndUnknownTypes();
    void simulatorNoise();
};

void tst_FaultsStream::noiseAndUnknownTypes_data()
{
    QTest::addColumn<TBytes>("stream");
    QTest::addColumn<std::vector<std::size_t>>("pieces"); // sizes of the writes before the rest; none = one write
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("alive");
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("dial");
    QTest::addColumn<bool>("recovers"); // a read failure replaces the link client

    using P = std::vector<std::size_t>;
    QTest::newRow("noise before a frame") << TBytes{42, 42, 42, 13, 8, 7} << P{} << "7 mA" << "0" << "XX" << 0 << false;
    QTest::newRow("noise between frames, three bytes")
        << TBytes{13, 9, 5, 0, 1, 2, 13, 8, 120} << P{} << "120 mA" << "1" << "XX" << 5 << false;
    // After a status frame the rest is cut to whole frames from its end: the
    // stray byte goes at once.
    QTest::newRow("one stray byte between frames")
        << TBytes{13, 8, 40, 99, 13, 9, 1} << P{} << "40 mA" << "1" << "XX" << 1 << false;
    QTest::newRow("unknown types")
        << TBytes{13, 7, 3, 13, 0, 9, 13, 18, 0, 13, 178, 50, 13, 179, 1, 13, 8, 33} << P{} << "33 mA" << "0"
        << "XX" << 0 << false;
    QTest::newRow("values that look like frame starts")
        << TBytes{13, 9, 13, 13, 8, 15, 13, 255, 15} << P{} << "15 mA" << "1" << "0F" << 13 << false;
    QTest::newRow("high bytes and zeros")
        << TBytes{255, 255, 0, 128, 13, 255, 7} << P{} << "0 mA" << "0" << "07" << 0 << false;
    QTest::newRow("noise in pieces") << TBytes{42, 42, 13, 8, 9} << P{1, 2} << "9 mA" << "0" << "XX" << 0 << false;
    QTest::newRow("frame split around noise")
        << TBytes{13, 9, 44, 42, 13, 8, 45} << P{2, 2} << "45 mA" << "1" << "XX" << 44 << false;
    // A stray 15 starts a transfer reply whose rest never comes: once the
    // read time-out has passed it is a read failure, and the link is built anew.
    QTest::newRow("a stray reply start") << TBytes{13, 8, 3, 15} << P{} << "3 mA" << "0" << "XX" << 0 << true;
}

void tst_FaultsStream::noiseAndUnknownTypes()
{
    QFETCH(TBytes, stream);
    QFETCH(std::vector<std::size_t>, pieces);
    QFETCH(QString, current);
    QFETCH(QString, alive);
    QFETCH(QString, version);
    QFETCH(int, dial);
    QFETCH(bool, recovers);

    ExceptionRecorder shown;
    LinkedPanel<LoopbackDevice> rig;
    QVERIFY(rig.waitForLink());
    LoopbackDevice &device = rig.device;

    if (pieces.empty())
        device.send(stream);
    else
        device.sendSplit(stream, pieces, 50);

    auto shownNow = [] {
        return QStringList{F_KELO->L_Current->text(), F_Setup->LCnt->text(), F_Setup->LVer->text(),
                           QString::number(F_KELO->DialPosition), F_KELO->L_Grad->text()};
    };
    const QStringList expected{current, alive, version, QString::number(dial),
                               QString::number(dial * 200 / 257) + QStringLiteral("°")};
    QTRY_COMPARE_WITH_TIMEOUT(shownNow(), expected, Wait);
    if (recovers) {
        QTRY_VERIFY_WITH_TIMEOUT(rig.replaced(), Wait);
        QTRY_COMPARE_WITH_TIMEOUT(device.connections(), 2, Wait);
        QCOMPARE(shownNow(), expected);
    }

    // The stream is in step again: the next frame is read as sent.
    QTRY_VERIFY_WITH_TIMEOUT(linkUp(), Wait);
    device.send({13, 8, 200});
    QTRY_COMPARE_WITH_TIMEOUT(F_KELO->L_Current->text(), QStringLiteral("200 mA"), Wait);
    QCOMPARE(shownNow().mid(1), expected.mid(1));
    QCOMPARE(rig.replaced(), recovers);
    QCOMPARE(device.connections(), recovers ? 2 : 1);
    QCOMPARE(linkLabel(), QStringLiteral("KELO connected!"));
    QCOMPARE(shown.shown(), QStringList());
}

// The simulator puts noise in front of every write: the version, the alive
// signal and a position asked for all come through.
void tst_FaultsStream::simulatorNoise()
{
    SimOptions options;
    options.statusMs = 20;
    options.garbageBytes = 5;
    SimDevice device(options);
    PanelFixture panel(device.port());

    QTRY_COMPARE_WITH_TIMEOUT(F_Setup->LVer->text(), QStringLiteral("01"), Wait);
    QTRY_VERIFY_WITH_TIMEOUT(F_Setup->LCnt->text().toInt() >= 10, Wait);
    QCOMPARE(F_KELO->L_Current->text(), QStringLiteral("0 mA"));

    F_KELO->DialPosition = 100;
    F_KELO->B_Off->click(); // on, at the dial's position
    // The device settles at 100 with 30 + 100 * 3 / 4 mA.
    QTRY_COMPARE_WITH_TIMEOUT(F_KELO->L_Current->text(), QStringLiteral("105 mA"), Wait);
    QVERIFY(PowerOn);
    QCOMPARE(F_KELO->DialPosition, 100);
    QCOMPARE(device->counters().lastSetPosition, 100);
    QCOMPARE(device->counters().skippedBytes, 0LL); // the panel itself sends no noise
    QCOMPARE(device->counters().connections, 1);
    QCOMPARE(linkLabel(), QStringLiteral("KELO connected!"));
}

QTEST_MAIN(tst_FaultsStream)
#include "tst_faults_stream.moc"
