// Renders the main window as the operator sees it with a device on the link,
// for the README. Writes only when KELO_SHOTS_DIR names the folder to write to.
#include "forms/Kelo1.h"
#include "support/LoopbackDevice.h"
#include "support/PanelFixture.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTest>

class tst_shots_main : public QObject
{
    Q_OBJECT

private slots:
    void mainWindow();
};

void tst_shots_main::mainWindow()
{
    const QString dir = qEnvironmentVariable("KELO_SHOTS_DIR");
    if (dir.isEmpty())
        QSKIP("KELO_SHOTS_DIR is not set");

    LoopbackDevice device;
    PanelFixture panel(device.port());
    QTRY_COMPARE_WITH_TIMEOUT(F_KELO->LConnect->text(), QStringLiteral("KELO connected!"), 10000);
    // The device accepts on its own thread, after the panel sees the link up;
    // what it sends before that goes nowhere. Its ConnectNotice shows it has.
    QVERIFY(device.waitForBytes(3, 10000));
    // A device that is on at 45 degrees and draws 120 mA.
    device.send({13, 8, 120, 13, 255, 2, 13, 9, 58});
    QTRY_COMPARE_WITH_TIMEOUT(F_KELO->L_Grad->text(), QStringLiteral("45°"), 10000);
    QCOMPARE(F_KELO->L_Current->text(), QStringLiteral("120 mA"));

    F_KELO->Show();
    QVERIFY(QTest::qWaitForWindowExposed(F_KELO));
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(F_KELO->grab().save(QDir(dir).filePath(QStringLiteral("main-window.png"))));
}

QTEST_MAIN(tst_shots_main)
#include "tst_shots_main.moc"
