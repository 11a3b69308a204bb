// Renders the setup dialog with a device on the link and the attention dialog
// as start-up creates it, for the README. Writes only when KELO_SHOTS_DIR
// names the folder to write to.
#include "forms/Kelo1.h"
#include "forms/Message.h"
#include "forms/Setup.h"
#include "support/LoopbackDevice.h"
#include "support/PanelFixture.h"

#include <QDir>
#include <QPixmap>
#include <QTest>

class tst_shots_dialogs : public QObject
{
    Q_OBJECT

private slots:
    void dialogs();
};

void tst_shots_dialogs::dialogs()
{
    const QString dir = qEnvironmentVariable("KELO_SHOTS_DIR");
    if (dir.isEmpty())
        QSKIP("KELO_SHOTS_DIR is not set");

    LoopbackDevice device;
    PanelFixture panel(device.port());
    F_KELO->Show();
    F_KELO->B_Setup->click();
    QTRY_COMPARE_WITH_TIMEOUT(F_Setup->B_Connect->text(), QStringLiteral("Disconnect"), 10000);
    // The device accepts on its own thread, after the panel sees the link up;
    // what it sends before that goes nowhere. Its ConnectNotice shows it has.
    QVERIFY(device.waitForBytes(3, 10000));
    // Firmware 02, then 57 position reports for the alive counter.
    TBytes reports{13, 255, 2};
    for (int i = 0; i < 57; ++i)
        reports.insert(reports.end(), {13, 9, 58});
    device.send(reports);
    QTRY_COMPARE_WITH_TIMEOUT(F_Setup->LCnt->text(), QStringLiteral("57"), 10000);
    QCOMPARE(F_Setup->LVer->text(), QStringLiteral("02"));
    QVERIFY(QTest::qWaitForWindowExposed(F_Setup));

    QVERIFY(QDir().mkpath(dir));
    QVERIFY(F_Setup->grab().save(QDir(dir).filePath(QStringLiteral("setup-dialog.png"))));
    QVERIFY(F_Message->grab().save(QDir(dir).filePath(QStringLiteral("message-dialog.png"))));
}

QTEST_MAIN(tst_shots_dialogs)
#include "tst_shots_dialogs.moc"
