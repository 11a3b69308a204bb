// The setup dialog: its layout, the Connect and Close presses, the connection
// bar, and bringing a link up and down against a loopback device.
#include "link/runtime/LinkState.h"
#include "forms/Kelo1.h"
#include "forms/Setup.h"
#include "link/TcpClient.h"
#include "platform/Application.h"
#include "support/ControlLayout.h"
#include "support/LoopbackDevice.h"
#include "support/PanelFixture.h"
#include "support/RefusingPort.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QWindow>
#include <QtTest>

#include <memory>

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

QString tcpcHost()
{
    return QString::fromStdString(F_KELO->TCPC.Host());
}

QString clientHost()
{
    return QString::fromStdString(LinkClient.get()->Host());
}

// Both link objects, as a press on the dialog leaves them.
void setHosts(const QString &host)
{
    F_KELO->TCPC.SetHost(host.toStdString());
    LinkClient.get()->SetHost(host.toStdString());
}

} // namespace

class tst_setup : public QObject
{
    Q_OBJECT

public:
private:
    // The reader thread never brings a link up behind a test's back.
    RefusingPort m_nobody;
    QStringList m_shown;

    // This device reports only when told to: the alive watch would take its
    // link for lost once the test had stalled for 3 s on a busy machine, and
    // the panel connect again, which the checks of one connection do not allow.
    static void withoutSilenceWatch(TF_KELO *form) { form->TCPC.SilenceLimit = 0; }

    std::unique_ptr<PanelFixture> panel(int connectTimeoutMs = 3000)
    {
        return std::make_unique<PanelFixture>(m_nobody.port(), QStringLiteral("127.0.0.1"), connectTimeoutMs);
    }

private slots:
    void initTestCase()
    {
        SetExceptionDisplay([this](const QString &message) { m_shown << message; });
    }

    void init() { m_shown.clear(); }

    void layout_data()
    {
        using namespace ControlLayout;
        addColumns();
        row("Label1", Kind::Label, QRect(8, -6, 217, 47), "KELO Setup", 36);
        row("B_Connect", Kind::Button, QRect(20, 216, 149, 60), "Connect", 28);
        row("B_Close", Kind::Button, QRect(191, 216, 154, 60), "Close", 28);
        row("E_HDD", Kind::Edit, QRect(176, 52, 345, 41), "0.0.0.0", 24);
        row("PB_Con", Kind::Bar, QRect(20, 176, 501, 20));
        row("B_Update", Kind::Button, QRect(367, 216, 154, 60), "Update", 28);
        // Sized to their text: only the row and the height are fixed.
        row("Label2", Kind::Label, QRect(17, 55, 145, 32), "Host Domain:", 24, Fit::Caption);
        row("Label3", Kind::Label, QRect(17, 119, 149, 32), "Alive Counter:", 24, Fit::Caption);
        row("LCnt", Kind::Label, QRect(185, 119, 13, 32), "0", 24, Fit::ReadOut);
        row("Label4", Kind::Label, QRect(393, 119, 84, 32), "Version:", 24, Fit::Caption);
        row("LVer", Kind::Label, QRect(489, 119, 29, 32), "XX", 24, Fit::ReadOut);
    }

    void layout()
    {
        QFETCH(QString, text);

        TF_Setup form;
        const QHash<QString, QWidget *> controls{
            {"Label1", form.Label1}, {"Label2", form.Label2}, {"B_Connect", form.B_Connect},
            {"B_Close", form.B_Close}, {"Label3", form.Label3}, {"LCnt", form.LCnt},
            {"E_HDD", form.E_HDD}, {"Label4", form.Label4}, {"LVer", form.LVer},
            {"PB_Con", form.PB_Con}, {"B_Update", form.B_Update}};
        QWidget *w = controls.value(QString::fromLatin1(QTest::currentDataTag()));
        ControlLayout::check(w);
        if (QTest::currentTestFailed())
            return;
        if (auto *button = qobject_cast<QPushButton *>(w))
            QCOMPARE(button->focusPolicy(), Qt::NoFocus);
        if (auto *edit = qobject_cast<QLineEdit *>(w)) {
            QVERIFY(!edit->isReadOnly());
            QCOMPARE(edit->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
        }
        // Every label's text fits it too: this dialog's face was chosen for that.
        if (qobject_cast<QLabel *>(w) && !text.isEmpty())
            QVERIFY2(w->fontMetrics().horizontalAdvance(text) <= w->width(), qPrintable(text));
    }

    void form()
    {
        TF_Setup form;
        QCOMPARE(form.windowTitle(), QStringLiteral("KELO Setup"));
        QCOMPARE(form.minimumSize(), QSize(541, 311));
        QCOMPARE(form.maximumSize(), QSize(541, 311));
        const Qt::WindowFlags flags = form.windowFlags();
        QVERIFY(flags & Qt::WindowStaysOnTopHint);
        QVERIFY(flags & Qt::CustomizeWindowHint);
        QVERIFY(!(flags & (Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint | Qt::WindowSystemMenuHint)));

        // Later controls are drawn over earlier ones: creation order.
        QList<QWidget *> order;
        for (QObject *child : form.children()) {
            if (auto *w = qobject_cast<QWidget *>(child))
                order << w;
        }
        const QList<QWidget *> expected{form.Label1, form.Label2, form.B_Connect, form.B_Close,
                                        form.Label3, form.LCnt,   form.E_HDD,     form.Label4,
                                        form.LVer,   form.PB_Con, form.B_Update};
        QCOMPARE(order, expected);

        QCOMPARE(form.Label1->font().weight(), QFont::DemiBold);
        QCOMPARE(form.Label1->palette().color(QPalette::WindowText), QColor(0xFF, 0x14, 0x93));
        QCOMPARE(form.PB_Con->Min(), 0.0);
        QCOMPARE(form.PB_Con->Max(), 100.0);
        QCOMPARE(form.PB_Con->Value(), 0.0);
        QCOMPARE(form.Timer1->Interval(), 100);
        QVERIFY(!form.Timer1->Enabled());

        // The read-outs have room for any counter and version without reaching
        // the next control or the edge.
        const QFontMetrics m(form.LCnt->font());
        QVERIFY(form.LCnt->x() + m.horizontalAdvance(QStringLiteral("-2147483648")) <= form.LCnt->geometry().right());
        QVERIFY(form.LCnt->geometry().right() < form.Label4->x());
        QVERIFY(form.LVer->x() + m.horizontalAdvance(QStringLiteral("FF")) <= form.LVer->geometry().right());
        QVERIFY(form.LVer->geometry().right() < 541);
        // The caption the link state gives the Connect button fits it too.
        QVERIFY(form.B_Connect->fontMetrics().horizontalAdvance(QStringLiteral("Disconnect"))
                <= form.B_Connect->width() - 8);
    }

    // The gradient, sampled clear of the controls at the right edge: #27DBBC
    // at the bottom, #E0F5F9 from 0.975 to 0.994 of the height, white on top.
    void background_data()
    {
        QTest::addColumn<int>("y");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<int>("tolerance");
        QTest::newRow("bottom row") << 310 << QColor(0x27, 0xDB, 0xBC) << 2;
        QTest::newRow("half way") << 155 << QColor(134, 232, 219) << 2; // 0.513 of the way to #E0F5F9
        QTest::newRow("light band") << 5 << QColor(0xE0, 0xF5, 0xF9) << 2;
        QTest::newRow("top row, towards white") << 0 << QColor(0xF0, 0xFA, 0xFC) << 8;
    }

    void background()
    {
        QFETCH(int, y);
        QFETCH(QColor, colour);
        QFETCH(int, tolerance);
        TF_Setup form;
        const QColor got = form.grab().toImage().pixelColor(535, y);
        QVERIFY2(qAbs(got.red() - colour.red()) <= tolerance && qAbs(got.green() - colour.green()) <= tolerance
                     && qAbs(got.blue() - colour.blue()) <= tolerance,
                 qPrintable(got.name()));
    }

    void shownCentredOnMainForm()
    {
        auto fixture = panel();
        for (const QPoint at : {QPoint(10, 20), QPoint(150, 60)}) {
            F_KELO->move(at);
            F_KELO->Show();
            F_Setup->Show();
            QVERIFY(QTest::qWaitForWindowExposed(F_Setup));
            // Within the few pixels a window frame adds.
            const QPoint offset = F_Setup->frameGeometry().center() - F_KELO->frameGeometry().center();
            QVERIFY2(qAbs(offset.x()) <= 4 && qAbs(offset.y()) <= 4,
                     qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));
            F_Setup->B_Close->click();
        }
    }

    void connectPress_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("enabledBefore");
        QTest::addColumn<bool>("enabledAfter");

        QTest::newRow("Connect, link already wanted") << "Connect" << "127.0.0.2" << true << true;
        QTest::newRow("Connect, link not wanted") << "Connect" << "127.0.0.2" << false << true;
        QTest::newRow("Connect, empty host") << "Connect" << "" << false << true;
        QTest::newRow("Disconnect") << "Disconnect" << "127.0.0.2" << true << false;
        QTest::newRow("lower case") << "connect" << "127.0.0.2" << true << false;
        QTest::newRow("trailing space") << "Connect " << "127.0.0.2" << true << false;
        QTest::newRow("empty caption") << "" << "127.0.0.2" << true << false;
        QTest::newRow("host with spaces, taken as is") << "Disconnect" << " 127.0.0.2 " << true << false;
    }

    void connectPress()
    {
        QFETCH(QString, caption);
        QFETCH(QString, host);
        QFETCH(bool, enabledBefore);
        QFETCH(bool, enabledAfter);

        auto fixture = panel();
        QVERIFY(!SetupHost.has_value());
        F_Setup->Show();
        F_Setup->B_Connect->setText(caption);
        F_Setup->LVer->setText(QStringLiteral("3A"));
        F_Setup->E_HDD->setText(host);
        LinkEnabled = enabledBefore;

        F_Setup->B_Connect->click();

        QCOMPARE(LinkEnabled.load(), enabledAfter);
        QCOMPARE(F_Setup->LVer->text(), QStringLiteral("XX"));
        QCOMPARE(SetupHost, std::optional<QString>(host));
        QCOMPARE(tcpcHost(), host);
        QCOMPARE(clientHost(), host);
        QVERIFY(F_Setup->Timer1->Enabled());
        QCOMPARE(F_Setup->B_Connect->text(), caption); // the link state sets it, not the press
        QVERIFY(m_shown.isEmpty());
    }

    void connectPressEndsEditing()
    {
        auto fixture = panel();
        F_Setup->Show();
        F_Setup->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(F_Setup));
        F_Setup->E_HDD->setFocus();
        QTRY_VERIFY(F_Setup->E_HDD->hasFocus());
        F_Setup->E_HDD->clear();
        QTest::keyClicks(F_Setup->E_HDD, QStringLiteral("127.0.0.2"));
        QSignalSpy finished(F_Setup->E_HDD, &QLineEdit::editingFinished);

        F_Setup->B_Connect->click();

        QVERIFY(!F_Setup->E_HDD->hasFocus());
        QCOMPARE(F_Setup->focusWidget(), nullptr);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(SetupHost, std::optional<QString>(QStringLiteral("127.0.0.2")));
    }

    // Ticks after a Connect press with no link coming up: the step is 10000
    // divided by the connect time-out in whole numbers, the bar stops at 100
    // and the tick after that empties it and stops the timer.
    void barTicks_data()
    {
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<double>("start");
        QTest::addColumn<QList<double>>("values");

        QTest::newRow("3000 ms: steps of 3, 35 ticks")
            << 3000 << "Connect" << 0.0
            << QList<double>{3,  6,  9,  12, 15, 18, 21, 24, 27, 30, 33, 36, 39, 42, 45, 48, 51, 54,
                             57, 60, 63, 66, 69, 72, 75, 78, 81, 84, 87, 90, 93, 96, 99, 100, 0};
        QTest::newRow("3000 ms, bar half full") << 3000 << "Connect" << 50.0
                                                << QList<double>{53, 56, 59, 62, 65, 68, 71, 74, 77,
                                                                 80, 83, 86, 89, 92, 95, 98, 100, 0};
        QTest::newRow("2500 ms: steps of 4")
            << 2500 << "Connect" << 0.0
            << QList<double>{4,  8,  12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52,
                             56, 60, 64, 68, 72, 76, 80, 84, 88, 92, 96, 100, 0};
        QTest::newRow("1001 ms: steps of 9, not 9.99")
            << 1001 << "Connect" << 0.0 << QList<double>{9, 18, 27, 36, 45, 54, 63, 72, 81, 90, 99, 100, 0};
        QTest::newRow("Disconnect on a full bar") << 3000 << "Disconnect" << 100.0 << QList<double>{0};
    }

    void barTicks()
    {
        QFETCH(int, timeoutMs);
        QFETCH(QString, caption);
        QFETCH(double, start);
        QFETCH(QList<double>, values);

        auto fixture = panel(timeoutMs);
        F_Setup->B_Connect->setText(caption);
        F_Setup->PB_Con->SetValue(start);
        F_Setup->B_Connect->click();

        // Driven by hand; no event is processed, so the timer's own ticks wait.
        for (int i = 0; i < values.size(); ++i) {
            QVERIFY2(F_Setup->Timer1->Enabled(), qPrintable(QString::number(i)));
            F_Setup->Timer1->Tick();
            QCOMPARE(F_Setup->PB_Con->Value(), values[i]);
        }
        QVERIFY(!F_Setup->Timer1->Enabled());
    }

    // The Close press stores the edit's text, and applies the host of the last
    // Connect press only when there has been one since start-up.
    void closePress_data()
    {
        QTest::addColumn<QString>("hostAtConnect"); // empty: no Connect press
        QTest::addColumn<QString>("hostAtClose");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("applied");

        QTest::newRow("no Connect since start") << "" << "127.0.0.5" << QByteArray("127.0.0.5\r\n") << "127.0.0.9";
        QTest::newRow("after Connect, text changed since")
            << "127.0.0.2" << "127.0.0.3" << QByteArray("127.0.0.3\r\n") << "127.0.0.2";
        QTest::newRow("after Connect, same text") << "127.0.0.1" << "127.0.0.1" << QByteArray("127.0.0.1\r\n")
                                                  << "127.0.0.1";
        QTest::newRow("spaces kept") << "" << " kelo " << QByteArray(" kelo \r\n") << "127.0.0.9";
        QTest::newRow("empty text") << "" << "" << QByteArray("\r\n") << "127.0.0.9";
    }

    void closePress()
    {
        QFETCH(QString, hostAtConnect);
        QFETCH(QString, hostAtClose);
        QFETCH(QByteArray, file);
        QFETCH(QString, applied);

        auto fixture = panel();
        const QString path = fixture->path(QStringLiteral("TOSK.CFG"));
        {
            // Two lines with other line ends: the press rewrites the file even
            // when the host itself has not changed.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("127.0.0.1\nsecond line\n");
        }
        F_Setup->Show();
        if (!hostAtConnect.isEmpty()) {
            F_Setup->E_HDD->setText(hostAtConnect);
            F_Setup->B_Connect->click();
        }
        setHosts(QStringLiteral("127.0.0.9"));
        F_Setup->E_HDD->setText(hostAtClose);
        F_Setup->PB_Con->SetValue(42);
        F_Setup->Timer1->SetEnabled(true);
        LinkEnabled = false;

        F_Setup->B_Close->click();

        QVERIFY(m_shown.isEmpty());
        QCOMPARE(fileBytes(path), file);
        QCOMPARE(tcpcHost(), applied);
        QCOMPARE(clientHost(), applied);
        QVERIFY(!F_Setup->Timer1->Enabled());
        QCOMPARE(F_Setup->PB_Con->Value(), 42.0);
        QVERIFY(!F_Setup->isVisible());
        QVERIFY(!LinkEnabled.load());
    }

    // A file that cannot be written: the error reaches the exception display
    // and nothing after the write happens.
    void closePressWriteFailure()
    {
        auto fixture = panel();
        F_Setup->Show();
        F_Setup->E_HDD->setText(QStringLiteral("127.0.0.2"));
        F_Setup->B_Connect->click();
        setHosts(QStringLiteral("127.0.0.9"));
        const QString path = fixture->path(QStringLiteral("TOSK.CFG"));
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir(fixture->dir()).mkdir(QStringLiteral("TOSK.CFG"))); // in the way, even for root

        F_Setup->B_Close->click();

        QCOMPARE(m_shown.size(), 1);
        QVERIFY2(m_shown[0].contains(QLatin1String("TOSK.CFG")), qPrintable(m_shown[0]));
        QVERIFY(F_Setup->isVisible());
        QVERIFY(F_Setup->Timer1->Enabled());
        QCOMPARE(tcpcHost(), QStringLiteral("127.0.0.9"));
        QCOMPARE(clientHost(), QStringLiteral("127.0.0.9"));
        QVERIFY(QFileInfo(path).isDir());
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, F_Setup->B_CloseClick(F_Setup->B_Close));
    }

    // Every way the dialog can be closed while the link is up: the host is
    // stored and applied as by the Close button, and the link stays as it was.
    void closeWithTheLinkUp_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Close button") << "button";
        QTest::newRow("window system's close") << "window system";
        QTest::newRow("close of the widget") << "widget";
    }

    void closeWithTheLinkUp()
    {
        QFETCH(QString, how);
        LoopbackDevice device;
        // An empty host until a Connect press names the device's.
        PanelFixture fixture(device.port(), QString(), 3000, nullptr, withoutSilenceWatch);
        const QString path = fixture.path(QStringLiteral("TOSK.CFG"));
        F_Setup->Show();
        QVERIFY(QTest::qWaitForWindowExposed(F_Setup));
        F_Setup->E_HDD->setText(QStringLiteral("127.0.0.1"));
        F_Setup->B_Connect->click();
        QTRY_COMPARE_WITH_TIMEOUT(F_Setup->B_Connect->text(), QStringLiteral("Disconnect"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(device.connections(), 1, 10000);
        const auto client = LinkClient.get();
        setHosts(QStringLiteral("127.0.0.9"));
        F_Setup->E_HDD->setText(QStringLiteral("127.0.0.3"));
        F_Setup->Timer1->SetEnabled(true);

        if (how == QLatin1String("button"))
            F_Setup->B_Close->click();
        else if (how == QLatin1String("window system"))
            F_Setup->windowHandle()->close(); // what the window manager's close asks for
        else
            F_Setup->close();

        QVERIFY(m_shown.isEmpty());
        QVERIFY(!F_Setup->isVisible());
        QCOMPARE(fileBytes(path), QByteArray("127.0.0.3\r\n"));
        QCOMPARE(tcpcHost(), QStringLiteral("127.0.0.1"));
        QCOMPARE(clientHost(), QStringLiteral("127.0.0.1"));
        QVERIFY(!F_Setup->Timer1->Enabled());

        // The link is untouched: the same client on the same connection
        // still brings the device's reports.
        QVERIFY(LinkEnabled.load());
        device.send({13, 255, 0x2B});
        QTRY_COMPARE_WITH_TIMEOUT(F_Setup->LVer->text(), QStringLiteral("2B"), 10000);
        QCOMPARE(LinkClient.get(), client);
        QVERIFY(client->Connected());
        QVERIFY(device.connected());
        QCOMPARE(device.connections(), 1);
        QCOMPARE(F_Setup->B_Connect->text(), QStringLiteral("Disconnect"));
        QCOMPARE(F_KELO->LConnect->text(), QStringLiteral("KELO connected!"));
    }

    // The whole way round: a Connect press brings the link up to the host just
    // typed, a Disconnect press takes it down again.
    void linkUpAndDown()
    {
        LoopbackDevice device;
        // An empty host: every attempt fails until the operator names one.
        PanelFixture fixture(device.port(), QString(), 3000, nullptr, withoutSilenceWatch);
        QCOMPARE(tcpcHost(), QString());
        // The link not wanted yet: with it wanted, the reader thread could
        // connect to the new host while the press handles events, before it
        // reads the caption, and the press would then ask for the link down.
        LinkEnabled = false;
        F_Setup->Show();
        F_Setup->E_HDD->setText(QStringLiteral("127.0.0.1"));
        F_Setup->B_Connect->click();
        QVERIFY(LinkEnabled.load());

        QTRY_COMPARE_WITH_TIMEOUT(F_Setup->B_Connect->text(), QStringLiteral("Disconnect"), 10000);
        QCOMPARE(F_Setup->PB_Con->Value(), 100.0);
        QVERIFY(!F_Setup->E_HDD->isEnabled());
        QVERIFY(!F_Setup->Timer1->Enabled()); // the full bar stays while the link is up
        QTRY_COMPARE_WITH_TIMEOUT(device.connections(), 1, 10000); // its accept may lag the link-up
        QCOMPARE(clientHost(), QStringLiteral("127.0.0.1"));

        device.send({13, 255, 0x1A});
        QTRY_COMPARE_WITH_TIMEOUT(F_Setup->LVer->text(), QStringLiteral("1A"), 10000);

        F_Setup->B_Connect->click();
        QVERIFY(!LinkEnabled.load());
        QTRY_COMPARE_WITH_TIMEOUT(F_Setup->B_Connect->text(), QStringLiteral("Connect"), 10000);
        QCOMPARE(F_Setup->LVer->text(), QStringLiteral("XX"));
        // The press started the timer: should the link go down before its
        // first tick, the bar runs once more from 0 before it stops there.
        QTRY_VERIFY_WITH_TIMEOUT(!F_Setup->Timer1->Enabled() && F_Setup->PB_Con->Value() == 0.0, 10000);
        QVERIFY(F_Setup->E_HDD->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!device.connected(), 10000);
        QCOMPARE(device.connections(), 1);
        QVERIFY(m_shown.isEmpty());
    }
};

QTEST_MAIN(tst_setup)
#include "tst_setup.moc"
