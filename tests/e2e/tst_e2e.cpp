// The panel against the device simulator running as its own process, along
// the path an operator takes: the link comes up, the device's status shows,
// On/Off and the dial move the device and the picture follows, a firmware
// image uploaded through the dialogs arrives byte for byte, the device goes
// away and comes back, and Close takes the link down.
#include "link/runtime/LinkState.h"
#include "forms/Kelo1.h"
#include "forms/Setup.h"
#include "forms/Update.h"
#include "platform/Application.h"
#include "support/PanelFixture.h"
#include "support/SimProcess.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <memory>

namespace {

constexpr int Wait = 10000; // ms

// Image bytes that are never 0xFF, so padding could not pass for them.
QByteArray imageOf(int size)
{
    QByteArray image(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        image[i] = char((i * 31 + 7) % 251);
    return image;
}

// Whether the device logged a SetPosition with exactly this value.
bool deviceGot(SimProcess &sim, int position)
{
    QString wanted = QStringLiteral("RX SetPosition position=%1").arg(position);
    if (position == 0)
        wanted += QStringLiteral(" (off)");
    for (const QString &line : sim.lines())
        if (line.endsWith(wanted))
            return true;
    return false;
}

QByteArray contentsOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class tst_E2E : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void operatorPath();

private:
    QStringList m_shown; // what reached the exception display
};

void tst_E2E::initTestCase()
{
    SetExceptionDisplay([this](const QString &message) { m_shown << message; });
}

void tst_E2E::operatorPath()
{
    QTemporaryDir simDir;
    QVERIFY(simDir.isValid());
    const QString saved = simDir.filePath(QStringLiteral("RECEIVED.BIN"));
    const QStringList options{QStringLiteral("--status-ms"), QStringLiteral("50"), QStringLiteral("--quiet-status"),
                              QStringLiteral("--save"), saved};
    auto sim = std::make_unique<SimProcess>(QStringList{QStringLiteral("--port"), QStringLiteral("0")} + options);
    QVERIFY2(sim->start(), qPrintable(sim->error()));
    const int port = sim->port();
    QVERIFY(port > 0);

    PanelFixture panel(port);

    // Link-up: the window, the setup dialog and the device all know it.
    QTRY_COMPARE_WITH_TIMEOUT(F_KELO->LConnect->text(), QStringLiteral("KELO connected!"), Wait);
    QTRY_VERIFY_WITH_TIMEOUT(sim->saw(QStringLiteral("RX ConnectNotice")), Wait);
    QCOMPARE(F_Setup->B_Connect->text(), QStringLiteral("Disconnect"));
    QVERIFY(!F_Setup->E_HDD->isEnabled());

    // Status: the simulator starts at version 1, switched off, reporting every 50 ms.
    QTRY_COMPARE_WITH_TIMEOUT(F_Setup->LVer->text(), QStringLiteral("01"), Wait);
    QTRY_VERIFY_WITH_TIMEOUT(F_Setup->LCnt->text().toInt() >= 3, Wait);
    QCOMPARE(F_KELO->L_Current->text(), QStringLiteral("0 mA"));
    QVERIFY(!PowerOn);
    QVERIFY(!F_KELO->B_Off->isChecked());

    // On: nothing turned yet, so the button asks for position 1; the device
    // settles there with its idle current, 30 mA + 1 * 3 / 4.
    F_KELO->B_Off->click();
    QTRY_VERIFY_WITH_TIMEOUT(deviceGot(*sim, 1), Wait);
    QTRY_VERIFY_WITH_TIMEOUT(PowerOn, Wait);
    QVERIFY(F_KELO->B_Off->isChecked());
    QTRY_COMPARE_WITH_TIMEOUT(F_KELO->L_Current->text(), QStringLiteral("30 mA"), Wait);
    QCOMPARE(F_KELO->DialPosition, 1);

    // A drag onto the upper-right diagonal: position 57. The device ramps
    // there, and the picture follows its reports: 57 * 200 / 257 = 44 degrees,
    // 30 + 57 * 3 / 4 = 72 mA at rest.
    F_KELO->S_GeberMouseDown(F_KELO->S_Geber, TMouseButton::Left, ssLeft, 180, 300);
    F_KELO->S_GeberMouseMove(F_KELO->S_Geber, ssLeft, 300, 60);
    QTRY_VERIFY_WITH_TIMEOUT(deviceGot(*sim, 57), Wait);
    QTRY_COMPARE_WITH_TIMEOUT(F_KELO->L_Current->text(), QStringLiteral("72 mA"), Wait);
    QCOMPARE(F_KELO->DialPosition, 57);
    QCOMPARE(F_KELO->L_Grad->text(), QStringLiteral("44°"));

    // One wheel step up: 58, where the dial's picture has hand-known places.
    bool handled = false;
    F_KELO->S_GeberMouseWheel(F_KELO->S_Geber, 0, 120, handled);
    QTRY_VERIFY_WITH_TIMEOUT(deviceGot(*sim, 58), Wait);
    QTRY_COMPARE_WITH_TIMEOUT(F_KELO->L_Current->text(), QStringLiteral("73 mA"), Wait);
    QCOMPARE(F_KELO->DialPosition, 58);
    QCOMPARE(F_KELO->L_Grad->text(), QStringLiteral("45°"));
    QVERIFY(std::abs(F_KELO->S_Pitch->X() - 213.64) < 0.01);
    QVERIFY(std::abs(F_KELO->S_Pitch->Y() - 74.36) < 0.01);
    QVERIFY(std::abs(F_KELO->LNull->RotationAngle() - 45.0) < 0.001);

    // Off: the device reports itself off; the dial stays where it was.
    F_KELO->B_Off->click();
    QTRY_VERIFY_WITH_TIMEOUT(deviceGot(*sim, 0), Wait);
    QTRY_VERIFY_WITH_TIMEOUT(!PowerOn, Wait);
    QTRY_COMPARE_WITH_TIMEOUT(F_KELO->L_Current->text(), QStringLiteral("0 mA"), Wait);
    QVERIFY(!F_KELO->B_Off->isChecked());
    QCOMPARE(F_KELO->DialPosition, 58);

    // An upload the way the operator starts it: Setup, Update, Firmware,
    // Start, Close. Four blocks, the last one short.
    const QByteArray image = imageOf(3 * 1435 + 100);
    {
        QFile f(panel.path(QStringLiteral("FIRMWARE.BIN")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(image);
    }
    F_KELO->B_Setup->click();
    QVERIFY(F_Setup->isVisible());
    QString result;
    QTimer::singleShot(0, F_Update, [&result] {
        F_Update->RB_Firmware->click();
        F_Update->B_Start->click(); // returns when the upload has ended
        result = F_Update->L_Bytes->text();
        F_Update->B_Close->click();
    });
    {
        // Should the upload hang, the modal run still ends and the test fails.
        QTimer safety;
        safety.setSingleShot(true);
        connect(&safety, &QTimer::timeout, F_Update, [] { F_Update->B_Close->click(); });
        safety.start(6 * Wait);
        F_Setup->B_Update->click(); // the modal run of the update dialog
    }
    QCOMPARE(F_Update->E_Firmware->text(), QStringLiteral("FIRMWARE.BIN"));
    QCOMPARE(result, QStringLiteral("Transfer OK!"));
    QTRY_VERIFY_WITH_TIMEOUT(sim->saw(QStringLiteral("image saved to")), Wait);
    QCOMPARE(contentsOf(saved), image);
    // Printed right after the line above, but with a write of its own: the
    // pipe may not hold it yet.
    QTRY_VERIFY_WITH_TIMEOUT(sim->saw(QStringLiteral("upload complete: 4405 bytes, version 1 -> 2")), Wait);
    QCOMPARE(sim->count(QStringLiteral("RX DataBlock")), 5); // four blocks, the last one twice
    // The device reports its new version.
    QTRY_COMPARE_WITH_TIMEOUT(F_Setup->LVer->text(), QStringLiteral("02"), Wait);
    F_Setup->B_Close->click();
    QVERIFY(!F_Setup->isVisible());
    QCOMPARE(contentsOf(panel.path(QStringLiteral("TOSK.CFG"))), QByteArray("127.0.0.1\r\n"));

    // The device loses power and comes back on the same port. Once an attempt
    // to reach it has failed, the window says it is gone; the alive count is
    // not reset and runs on from where it was.
    sim->kill();
    QTRY_VERIFY_WITH_TIMEOUT(!LinkClient.get()->Connected(), Wait);
    QTRY_COMPARE_WITH_TIMEOUT(F_KELO->LConnect->text(), QStringLiteral("KELO not found!"), Wait);
    QCOMPARE(F_Setup->B_Connect->text(), QStringLiteral("Connect"));
    const int aliveBefore = F_Setup->LCnt->text().toInt();
    sim = std::make_unique<SimProcess>(QStringList{QStringLiteral("--port"), QString::number(port)} + options);
    QVERIFY2(sim->start(), qPrintable(sim->error()));
    QTRY_VERIFY_WITH_TIMEOUT(sim->saw(QStringLiteral("RX ConnectNotice")), Wait);
    QTRY_COMPARE_WITH_TIMEOUT(F_KELO->LConnect->text(), QStringLiteral("KELO connected!"), Wait);
    QTRY_COMPARE_WITH_TIMEOUT(F_Setup->LVer->text(), QStringLiteral("01"), Wait); // a new device
    QTRY_VERIFY_WITH_TIMEOUT(F_Setup->LCnt->text().toInt() > aliveBefore, Wait);

    // Close: the link goes down first, and the device sees the panel leave.
    F_KELO->B_Close->click();
    QVERIFY(F_KELO->Closing);
    QCOMPARE(F_KELO->LConnect->text(), QStringLiteral("KELO not found!"));
    QTRY_VERIFY_WITH_TIMEOUT(sim->saw(QStringLiteral("panel disconnected")), Wait);
    QCOMPARE(m_shown, QStringList());
}

QTEST_MAIN(tst_E2E)
#include "tst_e2e.moc"
