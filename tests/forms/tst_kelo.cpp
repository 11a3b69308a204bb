// The main window against a fake device on loopback: what the buttons and the
// dial put on the wire, what the device's reports do to the window, pointer
// input through the window to the dial, and closing in every link state.
#include "link/runtime/LinkState.h"
#include "forms/Kelo1.h"
#include "forms/Setup.h"
#include "link/runtime/Rethread.h"
#include "link/TcpClient.h"
#include "platform/Application.h"
#include "support/LoopbackDevice.h"
#ifndef _WIN32
#include "support/OddFile.h"
#endif
#include "support/PanelFixture.h"
#include "support/RefusingPort.h"
#include "support/SilentListener.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPointingDevice>
#include <QTest>
#include <QWheelEvent>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace {

constexpr int Wait = 10000; // ms, for the link and the event loop

// The frames the device received, as "13,18,0 13,178,1".
QString wire(const LoopbackDevice &device)
{
    QStringList frames;
    for (const TBytes &frame : device.frames()) {
        QStringList bytes;
        for (std::uint8_t b : frame)
            bytes << QString::number(b);
        frames << bytes.join(QLatin1Char(','));
    }
    return frames.join(QLatin1Char(' '));
}

// The window's text and the setup dialog's state as the link-up handler leaves them.
#define QTRY_LINKED(device)                                                                                           \
    do {                                                                                                              \
        QTRY_COMPARE_WITH_TIMEOUT(F_KELO->LConnect->text(), QStringLiteral("KELO connected!"), Wait);                \
        QTRY_VERIFY_WITH_TIMEOUT(wire(device).startsWith(QStringLiteral("13,18,0")), Wait);                         \
    } while (0)

// What the dial gets from the platform, in its own coordinates.
struct DialInput
{
    QPointF at;
    TShiftState shift = 0;
    int presses = 0, moves = 0, taps = 0;
};

void recordDialInput(DialInput &input)
{
    TCircle *dial = F_KELO->S_Geber;
    auto down = dial->OnMouseDown;
    dial->OnMouseDown = [&input, down](QObject *s, TMouseButton b, TShiftState sh, float x, float y) {
        ++input.presses;
        input.at = {x, y};
        input.shift = sh;
        down(s, b, sh, x, y);
    };
    auto move = dial->OnMouseMove;
    dial->OnMouseMove = [&input, move](QObject *s, TShiftState sh, float x, float y) {
        ++input.moves;
        input.at = {x, y};
        input.shift = sh;
        move(s, sh, x, y);
    };
    auto tap = dial->OnTap;
    dial->OnTap = [&input, tap](QObject *s, const QPointF &p) {
        ++input.taps;
        input.at = p;
        tap(s, p);
    };
}

float angleOf(QPointF dialPoint)
{
    return std::atan2(float(180 - dialPoint.y()), float(dialPoint.x() - 180));
}

QPoint formPoint(QPointF dialPoint)
{
    return (dialPoint + QPointF(60, 48)).toPoint();
}

// Whether a control is drawn greyed, as a value no report has confirmed: its
// text in the colour of a disabled control.
bool greyed(const QWidget *w)
{
    const QPalette p = w->palette();
    return p.color(QPalette::Active, w->foregroundRole()) == p.color(QPalette::Disabled, w->foregroundRole());
}

} // namespace

class tst_kelo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void window();
    void onOff_data();
    void onOff();
    void onOffWhileLinkDown();
    void statusReachesWindow();
    void showStatus_data();
    void showStatus();
    void linkUpAndDown();
    void readingsWhileLinkDown_data();
    void readingsWhileLinkDown();
    void setupButton_data();
    void setupButton();
    void mouseReachesDial();
    void touchReachesDial();
    void wheelReachesDial();
    void close_data();
    void close();

private:
    QStringList m_shown; // what reached the exception display
};

void tst_kelo::initTestCase()
{
    SetExceptionDisplay([this](const QString &message) { m_shown << message; });
}

void tst_kelo::cleanup()
{
    QCOMPARE(m_shown, QStringList());
    m_shown.clear();
    LastAngle = 0;
}

void tst_kelo::window()
{
    RefusingPort refusing;
    PanelFixture panel(refusing.port());
    TF_KELO *f = F_KELO;

    QCOMPARE(f->size(), QSize(480, 543));
    // A normal window, so the taskbar lists it; tst_desktop_window checks it as the window manager sees it.
    QCOMPARE(f->windowType(), Qt::Window);
    QVERIFY(f->windowFlags() & Qt::WindowTitleHint);
    for (Qt::WindowType icon : {Qt::WindowSystemMenuHint, Qt::WindowCloseButtonHint, Qt::WindowMinimizeButtonHint,
                                Qt::WindowMaximizeButtonHint})
        QVERIFY(!(f->windowFlags() & icon));

    // Stacking order, bottom first.
    const QList<QWidget *> order{f->S_Geber, f->S_Pitch1, f->S_Pitch, f->Label1,  f->B_Close, f->L_Grad,
                                 f->LConnect, f->LNull,   f->B_Off,   f->L_Current, f->B_Setup, f->Line8,
                                 f->Line1,   f->Line7,    f->Line2,   f->Label3,  f->Line3,  f->Label2,
                                 f->Line6,   f->Label11,  f->Line4,   f->Line5,   f->Label4, f->Label5};
    QCOMPARE(f->findChildren<QWidget *>(Qt::FindDirectChildrenOnly), order);

    for (QPushButton *b : {f->B_Off, f->B_Setup, f->B_Close})
        QCOMPARE(b->focusPolicy(), Qt::NoFocus);
    QVERIFY(f->B_Off->isCheckable());
    QVERIFY(!f->B_Off->isChecked());
    // The pitch circles let pointer input through to the dial.
    QVERIFY(f->S_Geber->HitTest());
    QVERIFY(!f->S_Pitch->HitTest() && !f->S_Pitch1->HitTest());

    // The picture before the first refresh.
    QCOMPARE(QPointF(f->S_Pitch1->X(), f->S_Pitch1->Y()), QPointF(150, 48));
    QCOMPARE(QPointF(f->S_Pitch->X(), f->S_Pitch->Y()), QPointF(150, 228));
    QCOMPARE(f->LNull->RotationAngle(), 0.0);
    QCOMPARE(f->L_Grad->text(), QStringLiteral("0°"));
    QCOMPARE(f->L_Current->text(), QStringLiteral("0 mA"));
    QCOMPARE(f->LConnect->text(), QStringLiteral("KELO not found!"));
    QCOMPARE(f->L_Current->font().pixelSize(), 32);
    QCOMPARE(f->LConnect->font().pixelSize(), 24);
    QCOMPARE(f->Label1->font().pixelSize(), 36);
    // Labels that size themselves keep the text whole.
    for (QLabel *l : {f->L_Grad, f->Label2, f->Label3, f->Label4, f->Label11, f->Label5})
        QVERIFY2(l->width() >= l->sizeHint().width(), qPrintable(l->text()));
}

void tst_kelo::onOff_data()
{
    QTest::addColumn<TBytes>("report"); // sent by the device before the click
    QTest::addColumn<int>("dialPosition");
    QTest::addColumn<QString>("sent");

    QTest::newRow("device on sends 0") << TBytes{13, 9, 40} << 0 << QStringLiteral("13,178,0");
    QTest::newRow("nothing turned yet sends 1") << TBytes{} << 0 << QStringLiteral("13,178,1");
    QTest::newRow("dial at 232 sends 232") << TBytes{} << 232 << QStringLiteral("13,178,232");
    QTest::newRow("device off sends the dial") << TBytes{13, 9, 0} << 77 << QStringLiteral("13,178,77");
}

void tst_kelo::onOff()
{
    QFETCH(TBytes, report);
    QFETCH(int, dialPosition);
    QFETCH(QString, sent);

    LoopbackDevice device;
    PanelFixture panel(device.port());
    QTRY_LINKED(device);
    if (!report.empty()) {
        device.send(report);
        QTRY_COMPARE_WITH_TIMEOUT(F_Setup->LCnt->text(), QStringLiteral("1"), Wait);
    }
    if (dialPosition != 0)
        F_KELO->DialPosition = dialPosition;
    const bool pressed = F_KELO->B_Off->isChecked();

    F_KELO->B_Off->click();
    QTRY_COMPARE_WITH_TIMEOUT(wire(device), QStringLiteral("13,18,0 ") + sent, Wait);
    QCOMPARE(F_KELO->B_Off->isChecked(), !pressed);
}

void tst_kelo::onOffWhileLinkDown()
{
    LoopbackDevice device;
    PanelFixture panel(device.port());
    QTRY_LINKED(device);
    device.send({13, 9, 40});
    QTRY_VERIFY_WITH_TIMEOUT(F_KELO->B_Off->isChecked(), Wait);

    // The operator takes the link down in the setup dialog.
    LinkEnabled = false;
    QTRY_COMPARE_WITH_TIMEOUT(F_KELO->LConnect->text(), QStringLiteral("KELO not found!"), Wait);
    QVERIFY(!device.connected() || device.waitForDisconnect());

    // Each click toggles the look and sends nothing.
    F_KELO->B_Off->click();
    QVERIFY(!F_KELO->B_Off->isChecked());
    F_KELO->B_Off->click();
    QVERIFY(F_KELO->B_Off->isChecked());
    F_KELO->B_Off->click();
    QVERIFY(!F_KELO->B_Off->isChecked());

    // Back up: the next refresh shows what the device reports.
    LinkEnabled = true;
    QTRY_COMPARE_WITH_TIMEOUT(device.connections(), 2, Wait);
    QTRY_COMPARE_WITH_TIMEOUT(wire(device), QStringLiteral("13,18,0 13,18,0"), Wait);
    device.send({13, 9, 40});
    QTRY_VERIFY_WITH_TIMEOUT(F_KELO->B_Off->isChecked(), Wait);
    QCOMPARE(wire(device), QStringLiteral("13,18,0 13,18,0"));
}

void tst_kelo::statusReachesWindow()
{
    LoopbackDevice device;
    PanelFixture panel(device.port());
    QTRY_LINKED(device);
    TF_KELO *f = F_KELO;

    device.send({13, 8, 120, 13, 255, 10, 13, 9, 58});
    QTRY_COMPARE_WITH_TIMEOUT(f->L_Grad->text(), QStringLiteral("45°"), Wait);
    QCOMPARE(f->L_Current->text(), QStringLiteral("120 mA"));
    QCOMPARE(F_Setup->LVer->text(), QStringLiteral("0A"));
    QCOMPARE(F_Setup->LCnt->text(), QStringLiteral("1"));
    QVERIFY(f->B_Off->isChecked());
    QVERIFY(PowerOn);
    QCOMPARE(f->DialPosition, 58);
    // 90 pixels from the dial's centre towards the upper right, and opposite.
    QVERIFY(std::abs(f->S_Pitch->X() - 213.64) < 0.01 && std::abs(f->S_Pitch->Y() - 74.36) < 0.01);
    QVERIFY(std::abs(f->S_Pitch1->X() - 86.36) < 0.01 && std::abs(f->S_Pitch1->Y() - 201.64) < 0.01);
    QVERIFY(std::abs(f->LNull->RotationAngle() - 45) < 1e-4);

    // Off: released, and the dial stays where it was.
    device.send({13, 9, 0});
    QTRY_COMPARE_WITH_TIMEOUT(F_Setup->LCnt->text(), QStringLiteral("2"), Wait);
    QVERIFY(!f->B_Off->isChecked());
    QVERIFY(!PowerOn);
    QCOMPARE(f->DialPosition, 58);
    QCOMPARE(f->L_Grad->text(), QStringLiteral("45°"));

    // A position beyond a half turn is drawn as it is.
    device.send({13, 8, 255, 13, 9, 255});
    QTRY_COMPARE_WITH_TIMEOUT(f->L_Grad->text(), QStringLiteral("198°"), Wait);
    QCOMPARE(f->L_Current->text(), QStringLiteral("255 mA"));
    QVERIFY(std::abs(f->LNull->RotationAngle() - 197.84483) < 1e-4);
    QCOMPARE(f->DialPosition, 255);
}

void tst_kelo::showStatus_data()
{
    QTest::addColumn<int>("alive");
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("linkEnabled");
    QTest::addColumn<int>("current");
    QTest::addColumn<QString>("lcnt");
    QTest::addColumn<QString>("lver");
    QTest::addColumn<QString>("lcurrent");

    QTest::newRow("nothing known") << 0 << 0 << true << 0 << "0" << "XX" << "0 mA";
    QTest::newRow("version 10") << 7 << 10 << true << 1 << "7" << "0A" << "1 mA";
    QTest::newRow("version 255") << 123456 << 255 << true << 255 << "123456" << "FF" << "255 mA";
    QTest::newRow("link not wanted hides the version") << 3 << 10 << false << 40 << "3" << "XX" << "40 mA";
}

void tst_kelo::showStatus()
{
    QFETCH(int, alive);
    QFETCH(int, version);
    QFETCH(bool, linkEnabled);
    QFETCH(int, current);

    // No link: the reader thread leaves the status values alone.
    RefusingPort refusing;
    PanelFixture panel(refusing.port());
    AliveCount = alive;
    StatusVersion = std::uint8_t(version);
    StatusCurrent = std::uint8_t(current);
    LinkEnabled = linkEnabled;
    ReaderThread->ShowStatus();

    QTEST(F_Setup->LCnt->text(), "lcnt");
    QTEST(F_Setup->LVer->text(), "lver");
    QTEST(F_KELO->L_Current->text(), "lcurrent");
}

void tst_kelo::linkUpAndDown()
{
    LoopbackDevice device;
    PanelFixture panel(device.port());
    F_Setup->Timer1->SetEnabled(true); // as after a Connect press
    QTRY_LINKED(device);
    QCOMPARE(F_Setup->B_Connect->text(), QStringLiteral("Disconnect"));
    QCOMPARE(F_Setup->PB_Con->Value(), 100.0);
    QVERIFY(!F_Setup->Timer1->Enabled());
    QVERIFY(!F_Setup->E_HDD->isEnabled());
    device.send({13, 255, 2});
    QTRY_COMPARE_WITH_TIMEOUT(F_Setup->LVer->text(), QStringLiteral("02"), Wait);

    LinkEnabled = false;
    QTRY_COMPARE_WITH_TIMEOUT(F_KELO->LConnect->text(), QStringLiteral("KELO not found!"), Wait);
    QCOMPARE(F_Setup->B_Connect->text(), QStringLiteral("Connect"));
    QCOMPARE(F_Setup->PB_Con->Value(), 0.0);
    QCOMPARE(F_Setup->LVer->text(), QStringLiteral("XX"));
    QVERIFY(F_Setup->E_HDD->isEnabled());

    // Every link-up writes one notice.
    LinkEnabled = true;
    QTRY_COMPARE_WITH_TIMEOUT(F_KELO->LConnect->text(), QStringLiteral("KELO connected!"), Wait);
    QTRY_COMPARE_WITH_TIMEOUT(wire(device), QStringLiteral("13,18,0 13,18,0"), Wait);
}

void tst_kelo::readingsWhileLinkDown_data()
{
    QTest::addColumn<bool>("deviceDrops"); // the device closes the link; no link-down notification
    QTest::newRow("operator takes the link down") << false;
    QTest::newRow("device drops the link and is back") << true;
}

void tst_kelo::readingsWhileLinkDown()
{
    QFETCH(bool, deviceDrops);

    LoopbackDevice device;
    PanelFixture panel(device.port());
    TF_KELO *f = F_KELO;
    QVERIFY(greyed(f->L_Current) && greyed(f->B_Off)); // nothing reported yet
    QTRY_LINKED(device);
    QVERIFY(greyed(f->L_Current) && greyed(f->B_Off));

    // Each report confirms its own value only.
    device.send({13, 8, 123});
    QTRY_VERIFY_WITH_TIMEOUT(!greyed(f->L_Current), Wait);
    QVERIFY(greyed(f->B_Off));
    const QImage live = f->L_Current->grab().toImage();
    device.send({13, 9, 40});
    QTRY_VERIFY_WITH_TIMEOUT(!greyed(f->B_Off), Wait);
    QVERIFY(f->B_Off->isChecked());
    QVERIFY(!greyed(f->L_Current));

    if (deviceDrops) {
        device.closeClient();
    } else {
        LinkEnabled = false;
        QTRY_COMPARE_WITH_TIMEOUT(f->LConnect->text(), QStringLiteral("KELO not found!"), Wait);
        QVERIFY(greyed(f->L_Current) && greyed(f->B_Off));
        // Still the operator's to press: a click toggles the look and sends nothing.
        QVERIFY(f->B_Off->isEnabled());
        f->B_Off->click();
        QVERIFY(!f->B_Off->isChecked());
        f->B_Off->click();
        QVERIFY(f->B_Off->isChecked());
        LinkEnabled = true;
    }
    // Back on a new link: what the last one reported is not confirmed yet.
    QTRY_COMPARE_WITH_TIMEOUT(wire(device), QStringLiteral("13,18,0 13,18,0"), Wait);
    QTRY_COMPARE_WITH_TIMEOUT(f->LConnect->text(), QStringLiteral("KELO connected!"), Wait);
    QTRY_VERIFY_WITH_TIMEOUT(greyed(f->L_Current) && greyed(f->B_Off), Wait);
    // Shown greyed, nothing cleared or changed.
    QCOMPARE(f->L_Current->text(), QStringLiteral("123 mA"));
    QVERIFY(f->L_Current->grab().toImage() != live);
    QVERIFY(f->B_Off->isChecked());
    QVERIFY(PowerOn);
    QCOMPARE(f->DialPosition, 40);
    QCOMPARE(f->L_Grad->text(), QStringLiteral("31°"));

    device.send({13, 9, 40});
    QTRY_VERIFY_WITH_TIMEOUT(!greyed(f->B_Off), Wait);
    QVERIFY(greyed(f->L_Current));
    device.send({13, 8, 123});
    QTRY_VERIFY_WITH_TIMEOUT(!greyed(f->L_Current), Wait);
    QCOMPARE(f->L_Current->grab().toImage(), live);
    QCOMPARE(wire(device), QStringLiteral("13,18,0 13,18,0"));
}

void tst_kelo::setupButton_data()
{
    QTest::addColumn<QByteArray>("file"); // empty: no file
    QTest::addColumn<int>("odd");         // an OddFile::Kind in its place (not on Windows), or -1
    QTest::addColumn<QString>("host");

    QTest::newRow("no file keeps the edit") << QByteArray() << -1 << "0.0.0.0";
    QTest::newRow("first line, trailing space kept") << QByteArray("kelo.local \r\n10.0.0.9\r\n") << -1
                                                     << "kelo.local ";
    QTest::newRow("empty first line") << QByteArray("\r\nkelo.local\r\n") << -1 << "";
#ifndef _WIN32
    // Never opened: the UI thread would block in open() for a writer.
    QTest::newRow("a FIFO keeps the edit") << QByteArray() << int(OddFile::Fifo) << "0.0.0.0";
#endif
}

void tst_kelo::setupButton()
{
    QFETCH(QByteArray, file);
    QFETCH(int, odd);

    RefusingPort refusing;
    PanelFixture panel(refusing.port());
    QFile::remove(panel.path(QStringLiteral("TOSK.CFG")));
    if (!file.isEmpty()) {
        QFile f(panel.path(QStringLiteral("TOSK.CFG")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
    }
#ifndef _WIN32
    std::optional<OddFile> oddFile;
    if (odd >= 0) {
        oddFile.emplace(QFile::encodeName(panel.path(QStringLiteral("TOSK.CFG"))).toStdString(), OddFile::Kind(odd));
        QVERIFY(oddFile->ok());
    }
#else
    QCOMPARE(odd, -1);
#endif
    F_KELO->B_Setup->click();
    QVERIFY(F_Setup->isVisible());
    QTEST(F_Setup->E_HDD->text(), "host");
    QVERIFY(F_KELO->isEnabled());
}

void tst_kelo::mouseReachesDial()
{
    LoopbackDevice device;
    PanelFixture panel(device.port());
    QTRY_LINKED(device);
    F_KELO->Show();
    QVERIFY(QTest::qWaitForWindowExposed(F_KELO));
    QWindow *window = F_KELO->windowHandle();
    DialInput input;
    recordDialInput(input);

    // A press in a corner of the dial's box, outside the circle, is not the dial's.
    QTest::mousePress(window, Qt::LeftButton, {}, formPoint({3, 3}));
    QTest::mouseRelease(window, Qt::LeftButton, {}, formPoint({3, 3}));
    QCOMPARE(input.presses, 0);

    // Pressed where the lower pitch circle lies over the dial.
    const QPointF pressAt(180, 280);
    QVERIFY(F_KELO->S_Pitch->geometry().contains(formPoint(pressAt)));
    QTest::mousePress(window, Qt::LeftButton, {}, formPoint(pressAt));
    QCOMPARE(input.presses, 1);
    QCOMPARE(input.at, pressAt);
    QCOMPARE(LastAngle, angleOf(pressAt));
    QVERIFY(input.shift & ssLeft);

    QTest::mouseMove(window, formPoint({300, 60}));
    QCOMPARE(input.at, QPointF(300, 60));
    QVERIFY(input.shift & ssLeft);
    QTest::mouseMove(window, formPoint({60, 300}));
    QTest::mouseRelease(window, Qt::LeftButton, {}, formPoint({60, 300}));
    QTRY_COMPARE_WITH_TIMEOUT(wire(device), QStringLiteral("13,18,0 13,178,57 13,178,58"), Wait);
    QCOMPARE(F_KELO->DialPosition, 58);

    // The right button alone turns nothing, but its press sets the angle.
    QTest::mousePress(window, Qt::RightButton, {}, formPoint({300, 300}));
    QCOMPARE(LastAngle, angleOf({300, 300}));
    const int moves = input.moves;
    QTest::mouseMove(window, formPoint({300, 60}));
    QCOMPARE(input.moves, moves + 1);
    QVERIFY(!(input.shift & ssLeft));
    QTest::mouseRelease(window, Qt::RightButton, {}, formPoint({300, 60}));
    QCOMPARE(LastAngle, angleOf({300, 300}));
    QCOMPARE(F_KELO->DialPosition, 58);

    // A move with no button held (delivered directly: the window only tracks
    // moves while a button is down) sends nothing either.
    F_KELO->S_GeberMouseMove(F_KELO->S_Geber, 0, 181, 0);
    QCOMPARE(F_KELO->DialPosition, 58);

    // A drag along the centre line sends nothing and keeps the angle.
    F_KELO->S_GeberMouseMove(F_KELO->S_Geber, ssLeft, 180, 10);
    QCOMPARE(LastAngle, angleOf({300, 300}));
    // Just right of straight up is position 0, sent as 1.
    F_KELO->S_GeberMouseMove(F_KELO->S_Geber, ssLeft, 181, 0);
    QCOMPARE(F_KELO->DialPosition, 0);
    QTRY_COMPARE_WITH_TIMEOUT(wire(device), QStringLiteral("13,18,0 13,178,57 13,178,58 13,178,1"), Wait);
}

void tst_kelo::touchReachesDial()
{
    LoopbackDevice device;
    PanelFixture panel(device.port());
    QTRY_LINKED(device);
    F_KELO->Show();
    QVERIFY(QTest::qWaitForWindowExposed(F_KELO));
    DialInput input;
    recordDialInput(input);
    QPointingDevice *screen = QTest::createTouchDevice();

    // A tap over the upper pitch circle reaches the dial in its own coordinates.
    QTest::touchEvent(F_KELO, screen).press(0, formPoint({180, 80}));
    QTest::touchEvent(F_KELO, screen).release(0, formPoint({180, 80}));
    QTRY_COMPARE_WITH_TIMEOUT(input.taps, 1, Wait);
    QCOMPARE(input.at, QPointF(180, 80));
    QCOMPARE(LastAngle, angleOf({180, 80}));

    // A finger drag turns the dial like the left button.
    QTest::touchEvent(F_KELO, screen).press(0, formPoint({300, 300}));
    QTest::touchEvent(F_KELO, screen).move(0, formPoint({359, 181}));
    QTest::touchEvent(F_KELO, screen).release(0, formPoint({359, 181}));
    QTRY_COMPARE_WITH_TIMEOUT(wire(device), QStringLiteral("13,18,0 13,178,116"), Wait);
    QVERIFY(input.shift & ssTouch);
}

void tst_kelo::wheelReachesDial()
{
    LoopbackDevice device;
    PanelFixture panel(device.port());
    QTRY_LINKED(device);
    F_KELO->Show();
    QVERIFY(QTest::qWaitForWindowExposed(F_KELO));

    // Over the lower pitch circle: the wheel goes through it to the dial.
    const auto turn = [](int delta) {
        const QPointF at = formPoint({180, 300});
        QWheelEvent e(at, F_KELO->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(F_KELO->windowHandle(), &e);
    };
    turn(120);
    QCOMPARE(F_KELO->DialPosition, 1);
    turn(-120);
    QCOMPARE(F_KELO->DialPosition, 232);
    turn(120);
    QCOMPARE(F_KELO->DialPosition, 1);
    // The begin and end of a touchpad scroll turn nothing.
    turn(0);
    QCOMPARE(F_KELO->DialPosition, 1);
    // A zero delta that reaches the handler counts as a step down.
    bool handled = false;
    F_KELO->S_GeberMouseWheel(F_KELO->S_Geber, 0, 0, handled);
    QCOMPARE(F_KELO->DialPosition, 232);
    QVERIFY(!handled);
    QTRY_COMPARE_WITH_TIMEOUT(wire(device), QStringLiteral("13,18,0 13,178,1 13,178,232 13,178,1 13,178,232"),
                              Wait);

    // With the link down the wheel still turns the dial and sends nothing.
    LinkEnabled = false;
    QTRY_COMPARE_WITH_TIMEOUT(F_KELO->LConnect->text(), QStringLiteral("KELO not found!"), Wait);
    turn(120);
    QCOMPARE(F_KELO->DialPosition, 1);
    F_KELO->S_GeberMouseDown(F_KELO->S_Geber, TMouseButton::Left, ssLeft, 300, 300);
    F_KELO->S_GeberMouseMove(F_KELO->S_Geber, ssLeft, 359, 181);
    QCOMPARE(F_KELO->DialPosition, 116);
    QCOMPARE(device.frames().size(), std::size_t(5));
}

enum class LinkAtClose { Up, Refused, ConnectPending, HandOverPending };
Q_DECLARE_METATYPE(LinkAtClose)

void tst_kelo::close_data()
{
    QTest::addColumn<LinkAtClose>("link");
    QTest::addColumn<bool>("byWindowSystem"); // a close request instead of the Close button
    QTest::newRow("link up") << LinkAtClose::Up << false;
    QTest::newRow("connection refused") << LinkAtClose::Refused << false;
    if (SilentListener::Available()) // Windows answers any attempt at once
        QTest::newRow("connection attempt in flight") << LinkAtClose::ConnectPending << false;
    QTest::newRow("status hand-over pending") << LinkAtClose::HandOverPending << false;
    QTest::newRow("window system, link up") << LinkAtClose::Up << true;
}

void tst_kelo::close()
{
    QFETCH(LinkAtClose, link);
    QFETCH(bool, byWindowSystem);

    LoopbackDevice device;
    SilentListener full;
    QVERIFY(full.ok() || link != LinkAtClose::ConnectPending);
    if (link == LinkAtClose::Refused)
        device.closeListener();
    const int port = link == LinkAtClose::ConnectPending ? full.port() : device.port();
    auto panel = std::make_unique<PanelFixture>(port);
    F_KELO->Show();

    switch (link) {
    case LinkAtClose::Up:
        QTRY_LINKED(device);
        break;
    case LinkAtClose::Refused:
        break;
    case LinkAtClose::ConnectPending:
        QTRY_VERIFY_WITH_TIMEOUT(full.attemptPending(), Wait);
        break;
    case LinkAtClose::HandOverPending: {
        QTRY_LINKED(device);
        // A status frame and the first byte of the next: while the reader
        // waits for the window to show the status, that byte stays buffered.
        device.send({13, 9, 40, 13});
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Wait);
        while (LinkClient.get()->InputBuffer().Count() != 1 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // no events: the hand-over must wait
        QCOMPARE(LinkClient.get()->InputBuffer().Count(), std::size_t(1));
        break;
    }
    }

    // What the window says as it goes.
    struct OnHide : QObject
    {
        QString said;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Hide)
                said = F_KELO->LConnect->text();
            return false;
        }
    } onHide;
    F_KELO->installEventFilter(&onHide);

    if (byWindowSystem)
        F_KELO->close();
    else
        F_KELO->B_Close->click();
    QVERIFY(F_KELO->Closing);
    QVERIFY(!F_KELO->isVisible());
    QCOMPARE(onHide.said, QStringLiteral("KELO not found!"));
    QVERIFY(!LinkClient.get()->Connected());

    // No event is handled in between: a pending hand-over is still waiting.
    QElapsedTimer destroying;
    destroying.start();
    panel.reset(); // FormDestroy: stops the reader thread, frees the link
    QVERIFY(destroying.elapsed() < Wait);
    QVERIFY(!ReaderThread);

    const bool wasUp = link == LinkAtClose::Up || link == LinkAtClose::HandOverPending;
    QVERIFY(device.waitForDisconnect());
    // Nothing came back after the Close button.
    QCOMPARE(device.connections(), wasUp ? 1 : 0);
    QCOMPARE(wire(device), wasUp ? QStringLiteral("13,18,0") : QString());
}

QTEST_MAIN(tst_kelo)
#include "tst_kelo.moc"
