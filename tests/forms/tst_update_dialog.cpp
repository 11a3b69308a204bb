// The update dialog around the upload: choosing the image, what Start does
// when it cannot start, how the setup dialog opens it, reopening it, and a
// close asked for while an upload runs.
#include "UpdateRig.h"

#include "forms/Kelo1.h"
#include "forms/Setup.h"
#ifndef _WIN32
#include "support/OddFile.h"
#endif

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <optional>

namespace {

// A port on 127.0.0.1 that nothing listens on.
int deadPort()
{
    LoopbackDevice gone;
    return gone.port();
}

// Opens the update dialog through the setup dialog's Update button and runs
// inside(...) in its modal run; the dialog is closed through its Close button
// afterwards, if inside() did not close it.
void openModally(const std::function<void()> &inside)
{
    QTimer::singleShot(0, F_Update, [inside] {
        inside();
        if (F_Update->IsModal())
            F_Update->B_Close->click();
    });
    F_Setup->B_UpdateClick(F_Setup->B_Update);
}

// The title of whichever of the panel's windows the screen shows at a point,
// once the window system has settled: the screen's pixel matches that window
// and differs from the others there. Empty when no window can be told.
QString topmostAt(const QPoint &global)
{
    QString found;
    // A window that never shows on top simply leaves the wait at its end.
    static_cast<void>(QTest::qWaitFor(
        [&] {
            const QColor shown = QGuiApplication::primaryScreen()->grabWindow(0, global.x(), global.y(), 1, 1)
                                     .toImage()
                                     .pixelColor(0, 0);
            found.clear();
            for (QWidget *w : {static_cast<QWidget *>(F_Update), static_cast<QWidget *>(F_Setup)}) {
                const QPoint local = w->mapFromGlobal(global);
                if (w->isVisible() && w->rect().contains(local) && w->grab().toImage().pixelColor(local) == shown) {
                    if (!found.isEmpty())
                        return false; // both look the same here: cannot tell
                    found = w->windowTitle();
                }
            }
            return found == F_Update->windowTitle();
        },
        5000));
    return found;
}

struct Opened
{
    bool exposed = false;
    QWindow *owner = nullptr; // of the update dialog's window
    QString onTop;            // on a real window system: the window the screen shows on top
};

// Opens the update dialog from the shown setup dialog, as the operator does,
// and notes inside its modal run who owns it and what the screen shows.
Opened openOverSetup()
{
    Opened o;
    F_KELO->Show();
    F_Setup->Show();
    if (!QTest::qWaitForWindowExposed(F_Setup))
        return o;
    openModally([&o] {
        o.exposed = QTest::qWaitForWindowExposed(F_Update);
        o.owner = F_Update->windowHandle() ? F_Update->windowHandle()->transientParent() : nullptr;
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            o.onTop = topmostAt(F_Setup->geometry().center());
    });
    return o;
}

} // namespace

class tst_UpdateDialog : public QObject
{
    Q_OBJECT
private slots:
    void firmwareSearch_data();
    void firmwareSearch();
    void clickOnTheEditSearchesToo();
    void startThatCannotStart_data();
    void startThatCannotStart();
    void updateButtonEnablesStart_data();
    void updateButtonEnablesStart();
    void ownedByTheSetupDialog_data();
    void ownedByTheSetupDialog();
    void onTopOnScreen();
    void reopenAfterAnAttempt();
    void closeDuringAnUpload_data();
    void closeDuringAnUpload();
};

void tst_UpdateDialog::firmwareSearch_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QString>("shown"); // in E_Firmware, with "old.BIN" shown before

    QTest::newRow("lower-case extension") << QStringList{"fw.bin", "readme.txt"} << QStringList{} << "fw.bin";
    QTest::newRow("first in name order, any case")
        << QStringList{"b.BIN", "c.Bin", "A.bin"} << QStringList{} << "A.bin";
    QTest::newRow("an entry of any kind") << QStringList{"b.BIN"} << QStringList{"a.BIN"} << "a.BIN";
    QTest::newRow("none keeps what was shown")
        << QStringList{"fw.bi", "fw.bin.txt", "BIN"} << QStringList{} << "old.BIN";
}

void tst_UpdateDialog::firmwareSearch()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, folders);
    QFETCH(QString, shown);

    LoopbackDevice device;
    PanelFixture panel(device.port());
    for (const QString &name : files) {
        QFile f(panel.path(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    for (const QString &name : folders)
        QVERIFY(QDir(panel.dir()).mkdir(name));
    F_Update->E_Firmware->setText(QStringLiteral("old.BIN"));
    F_Update->FirmwareFileName = QStringLiteral("old.BIN");

    F_Update->RB_FirmwareClick(F_Update->RB_Firmware);

    QCOMPARE(F_Update->E_Firmware->text(), shown);
    QCOMPARE(F_Update->FirmwareFileName, shown);
    QVERIFY(F_Update->RB_Firmware->isChecked());
}

void tst_UpdateDialog::clickOnTheEditSearchesToo()
{
    LoopbackDevice device;
    PanelFixture panel(device.port());
    QFile f(panel.path(QStringLiteral("NEW.BIN")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    F_Update->Show();
    QVERIFY(!F_Update->RB_Firmware->isChecked());

    QTest::mouseClick(F_Update->E_Firmware, Qt::LeftButton);

    QCOMPARE(F_Update->E_Firmware->text(), QStringLiteral("NEW.BIN"));
    QCOMPARE(F_Update->FirmwareFileName, QStringLiteral("NEW.BIN"));
    QVERIFY(F_Update->RB_Firmware->isChecked());
    F_Update->Hide();
}

void tst_UpdateDialog::startThatCannotStart_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("shown"); // in L_Bytes; "-" stays as it was

    QTest::newRow("no file chosen") << "no file" << "No File found!";
    QTest::newRow("no file shown, one found before") << "reopened" << "No File found!";
    QTest::newRow("link not wanted") << "not wanted" << "No connection!";
    QTest::newRow("chosen file deleted") << "deleted" << "-";
    QTest::newRow("link wanted but down") << "down" << "-";
#ifndef _WIN32
    // Offered, as any entry is, but never opened: a FIFO would block the UI
    // thread in open(), a device would be read without end.
    QTest::newRow("a symlink to /dev/zero") << "odd 0" << "-";
    QTest::newRow("a FIFO without a writer") << "odd 1" << "-";
    QTest::newRow("a FIFO with a writer") << "odd 2" << "-";
    QTest::newRow("a folder") << "odd 3" << "-";
    QTest::newRow("a socket") << "odd 4" << "-";
#endif
}

// Nothing goes out, and Start stays enabled for a second try.
void tst_UpdateDialog::startThatCannotStart()
{
    QFETCH(QString, situation);
    QFETCH(QString, shown);

    const bool down = situation == QStringLiteral("down");
    LoopbackDevice device;
    PanelFixture panel(down ? deadPort() : device.port());
    // Up means the link-up's ConnectNotice has reached the device too.
    if (!down)
        QVERIFY(QTest::qWaitFor([&] { return device.received().size() >= 3; }, 5000));
    QFile image(panel.path(QStringLiteral("FW.BIN")));
#ifndef _WIN32
    std::optional<OddFile> odd;
    if (situation.startsWith(QStringLiteral("odd "))) {
        odd.emplace(QFile::encodeName(image.fileName()).toStdString(), OddFile::Kind(situation.mid(4).toInt()));
        QVERIFY(odd->ok());
    } else {
#else
    constexpr bool odd = false;
    {
#endif
        QVERIFY(image.open(QIODevice::WriteOnly));
        image.write(ImageOf(3000));
        image.close();
    }
    if (situation != QStringLiteral("no file"))
        F_Update->RB_FirmwareClick(F_Update->RB_Firmware);
    if (situation == QStringLiteral("reopened"))
        F_Update->FormShow(F_Update);
    if (situation == QStringLiteral("deleted"))
        QVERIFY(image.remove());
    if (situation == QStringLiteral("not wanted"))
        LinkEnabled = false;
    F_Update->L_Bytes->setText(QStringLiteral("as before"));
    F_Update->B_Start->setEnabled(true);
    device.clearReceived();

    F_Update->B_StartClick(F_Update->B_Start);

    QCOMPARE(F_Update->L_Bytes->text(), shown == QStringLiteral("-") ? QStringLiteral("as before") : shown);
    if (odd)
        QCOMPARE(F_Update->E_Firmware->text(), QStringLiteral("FW.BIN"));
    QVERIFY(F_Update->B_Start->isEnabled());
    QVERIFY(!F_Update->Timer->Enabled() && !F_Update->Timer1->Enabled() && !F_Update->Timer2->Enabled());
    QVERIFY(!F_Update->ImageStream);
    if (!down && situation != QStringLiteral("not wanted")) {
        const TBytes marker{13, 0, 0};
        LinkClient.get()->Write(marker, marker.size(), 0);
        QVERIFY(device.waitForFrames(1));
        QCOMPARE(device.frames(), std::vector<TBytes>{marker});
    }
}

void tst_UpdateDialog::updateButtonEnablesStart_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("up") << "up" << true;
    QTest::newRow("up but no longer wanted") << "not wanted" << false;
    QTest::newRow("down") << "down" << false;
}

void tst_UpdateDialog::updateButtonEnablesStart()
{
    QFETCH(QString, link);
    QFETCH(bool, enabled);

    LoopbackDevice device;
    PanelFixture panel(link == QStringLiteral("down") ? deadPort() : device.port());
    if (link != QStringLiteral("down"))
        QVERIFY(QTest::qWaitFor([] { return LinkClient.get()->Connected(); }, 5000));
    if (link == QStringLiteral("not wanted"))
        LinkEnabled = false;
    F_Setup->Show();
    F_Update->B_Start->setEnabled(!enabled);

    bool modal = false;
    bool startEnabled = !enabled;
    openModally([&] {
        modal = F_Update->IsModal() && F_Update->isVisible();
        startEnabled = F_Update->B_Start->isEnabled();
    });

    QVERIFY(modal);
    QCOMPARE(startEnabled, enabled);
    QVERIFY(!F_Update->isVisible());
    QCOMPARE(F_Update->ModalResult, int(mrClose));
    QVERIFY(F_Setup->isVisible());
}

void tst_UpdateDialog::ownedByTheSetupDialog_data()
{
    QTest::addColumn<bool>("shownBefore"); // once, before the setup dialog had a window
    QTest::newRow("first showing") << false;
    QTest::newRow("shown once before") << true;
}

// The setup dialog is always on top. The update dialog it opens is owned by
// it, which is what makes the window system keep it above the setup dialog.
void tst_UpdateDialog::ownedByTheSetupDialog()
{
    QFETCH(bool, shownBefore);

    PanelFixture panel(deadPort());
    if (shownBefore) {
        QVERIFY(!F_Setup->windowHandle());
        F_Update->Show();
        QVERIFY(QTest::qWaitForWindowExposed(F_Update));
        F_Update->Hide();
    }
    const Opened o = openOverSetup();

    QVERIFY(o.exposed);
    QVERIFY(o.owner);
    QCOMPARE(o.owner, F_Setup->windowHandle());
}

// What the operator sees where the two dialogs overlap. Meaningful under a
// window manager on a real X server; the headless platform has no stacking.
void tst_UpdateDialog::onTopOnScreen()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs a real window system (xcb) with a window manager");
    PanelFixture panel(deadPort());
    const Opened o = openOverSetup();
    QVERIFY(o.exposed);
    QCOMPARE(o.onTop, F_Update->windowTitle());
}

void tst_UpdateDialog::reopenAfterAnAttempt()
{
    UpdateRig rig;
    QVERIFY(rig.waitForLink());
    rig.play({});
    openModally([&] {
        rig.chooseImage(ImageOf(2000));
        F_Update->B_Start->click();
    });
    QCOMPARE(F_Update->L_Bytes->text(), QStringLiteral("Transfer OK!"));
    QVERIFY(!F_Update->B_Start->isEnabled());
    QVERIFY(rig.flush());
    rig.device.clearReceived();

    QString file, bytes, caption;
    double progress = -1;
    bool checked = true, startEnabled = false;
    openModally([&] {
        file = F_Update->E_Firmware->text();
        checked = F_Update->RB_Firmware->isChecked();
        bytes = F_Update->L_Bytes->text();
        caption = F_Update->L_Send->text();
        progress = F_Update->PB_Sent->Value();
        startEnabled = F_Update->B_Start->isEnabled();
        F_Update->B_Start->click(); // the name found before does not count
    });

    QCOMPARE(file, QStringLiteral("No File"));
    QVERIFY(!checked);
    QCOMPARE(bytes, QStringLiteral("Transfer OK!"));
    QCOMPARE(caption, QStringLiteral("Bytes sent:"));
    QCOMPARE(progress, 100.0);
    QVERIFY(startEnabled);
    QCOMPARE(F_Update->FirmwareFileName, QStringLiteral("FIRMWARE.BIN"));
    QCOMPARE(F_Update->L_Bytes->text(), QStringLiteral("No File found!"));
    QVERIFY(rig.flush());
    QCOMPARE(rig.device.frames().size(), std::size_t(1)); // the flush marker alone
}

void tst_UpdateDialog::closeDuringAnUpload_data()
{
    QTest::addColumn<bool>("modal");
    QTest::newRow("opened by the setup dialog") << true;
    QTest::newRow("shown without a modal run") << false;
}

// Close is clicked while block 2 is out; the dialog is still there when
// block 3 is asked for, the upload ends normally, and only then does the
// dialog go.
void tst_UpdateDialog::closeDuringAnUpload()
{
    QFETCH(bool, modal);

    UpdateRig rig;
    QVERIFY(rig.waitForLink());
    std::atomic<bool> visibleAfterClose{false};
    std::atomic<bool> visibleLater{false};
    UpdateRig::Script script;
    script.beforeReply = [&](int block) {
        if (block == 2)
            visibleAfterClose = OnUi([] {
                F_Update->B_Close->click();
                return F_Update->isVisible();
            });
        if (block == 3)
            visibleLater = OnUi([] { return F_Update->isVisible() && F_Update->Transferring; });
    };
    rig.play(script);
    const auto upload = [&] {
        rig.chooseImage(ImageOf(4 * 1435));
        F_Update->B_Start->click();
    };

    if (modal) {
        QTimer::singleShot(0, F_Update, upload);
        F_Setup->B_UpdateClick(F_Setup->B_Update);
    } else {
        F_Update->Show();
        F_Update->B_Start->setEnabled(true);
        upload();
    }

    QVERIFY(visibleAfterClose);
    QVERIFY(visibleLater);
    QCOMPARE(F_Update->L_Bytes->text(), QStringLiteral("Transfer OK!"));
    QVERIFY(!F_Update->isVisible());
    QCOMPARE(F_Update->ModalResult, int(mrClose));
    QVERIFY(rig.flush());
    QCOMPARE(rig.blocks().size(), std::size_t(5));
}

QTEST_MAIN(tst_UpdateDialog)
#include "tst_update_dialog.moc"
