// The software update dialog as created, before anything is done with it:
// its window, its controls and the state each of them starts in.
#include "forms/Update.h"
#include "support/ControlLayout.h"

#include <QTimer>
#include <QtTest>

using namespace ControlLayout;

class tst_update_form : public QObject
{
    Q_OBJECT

private slots:
    void layout_data()
    {
        addColumns();
        row("Label1", Kind::Label, QRect(8, 2, 313, 47), "Software Update", 38);
        row("B_Start", Kind::Button, QRect(80, 374, 169, 65), "Start", 32);
        row("B_Close", Kind::Button, QRect(320, 374, 169, 65), "Close", 32);
        row("GB_Update", Kind::Group, QRect(24, 80, 505, 145), "Update", 28);
        row("RB_Firmware", Kind::Button, QRect(16, 64, 305, 41), "Firmware", 32);
        row("E_Firmware", Kind::Edit, QRect(184, 64, 305, 44), "No File", 32);
        row("L_Bytes", Kind::Label, QRect(240, 288, 305, 33), "0", 24);
        row("L_Send", Kind::Label, QRect(32, 288, 201, 33), "Bytes:", 24);
    }

    void layout()
    {
        TF_Update form;
        const QHash<QString, QWidget *> controls{
            {"Label1", form.Label1},       {"B_Start", form.B_Start},         {"B_Close", form.B_Close},
            {"GB_Update", form.GB_Update}, {"RB_Firmware", form.RB_Firmware}, {"E_Firmware", form.E_Firmware},
            {"L_Bytes", form.L_Bytes},     {"L_Send", form.L_Send}};
        check(controls.value(QString::fromLatin1(QTest::currentDataTag())));
    }

    void window()
    {
        TF_Update form;
        QCOMPARE(form.windowTitle(), QStringLiteral("Software Update"));
        QCOMPARE(form.minimumSize(), QSize(567, 480));
        QCOMPARE(form.maximumSize(), QSize(567, 480));
        const Qt::WindowFlags flags = form.windowFlags();
        QVERIFY(flags & Qt::CustomizeWindowHint);
        QVERIFY(!(flags & (Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint | Qt::WindowSystemMenuHint)));

        // Later controls are drawn over earlier ones: the order of declaration.
        QList<QWidget *> order;
        for (QObject *child : form.children()) {
            if (auto *w = qobject_cast<QWidget *>(child))
                order << w;
        }
        const QList<QWidget *> expected{form.Label1,    form.B_Start, form.Rectangle1, form.B_Close,
                                        form.GB_Update, form.PB_Sent, form.L_Bytes,    form.L_Send};
        QCOMPARE(order, expected);
        QCOMPARE(form.RB_Firmware->parentWidget(), form.GB_Update);
        QCOMPARE(form.E_Firmware->parentWidget(), form.GB_Update);

        // Medium violet red around the panel, azure on it.
        const QImage image = form.grab().toImage();
        QCOMPARE(image.pixelColor(4, 470), QColor(0xC7, 0x15, 0x85));
        QCOMPARE(image.pixelColor(20, 300), QColor(0xF0, 0xFF, 0xFF));
        QCOMPARE(form.Label1->palette().color(QPalette::WindowText), QColor(Qt::yellow));

        // The turned bar: 441 wide and 28 high about its centre (286, 260.5).
        QCOMPARE(form.PB_Sent->size(), QSize(441, 28));
        QVERIFY(qAbs(form.PB_Sent->geometry().center().x() - 286) <= 1);
        QVERIFY(qAbs(form.PB_Sent->geometry().center().y() - 260) <= 1);
        QCOMPARE(form.PB_Sent->Min(), 0.0);
        QCOMPARE(form.PB_Sent->Max(), 100.0);
        QCOMPARE(form.PB_Sent->Value(), 0.0);
    }

    // What the operator finds before choosing a file: nothing to start, no
    // count, no file, and no timer running.
    void startState()
    {
        TF_Update form;
        QVERIFY(!form.B_Start->isEnabled());
        QVERIFY(form.B_Close->isEnabled());
        QCOMPARE(form.L_Send->text(), QStringLiteral("Bytes:"));
        QCOMPARE(form.L_Send->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
        QCOMPARE(form.L_Bytes->text(), QStringLiteral("0"));
        QCOMPARE(form.E_Firmware->text(), QStringLiteral("No File"));
        QVERIFY(!form.RB_Firmware->isChecked());
        QCOMPARE(form.RB_Firmware->focusPolicy(), Qt::NoFocus);

        // A display field: read-only, no caret to place, the arrow, no menu.
        QVERIFY(form.E_Firmware->isReadOnly());
        QCOMPARE(form.E_Firmware->focusPolicy(), Qt::NoFocus);
        QCOMPARE(form.E_Firmware->cursor().shape(), Qt::ArrowCursor);
        QCOMPARE(form.E_Firmware->contextMenuPolicy(), Qt::NoContextMenu);
        QCOMPARE(form.E_Firmware->alignment(), Qt::AlignRight | Qt::AlignBottom);

        QVERIFY(!form.Timer->Enabled());
        QVERIFY(!form.Timer1->Enabled());
        QVERIFY(!form.Timer2->Enabled());
        QCOMPARE(form.Timer1->Interval(), 12);

        QCOMPARE(form.TransferStep, 0);
        QCOMPARE(form.BytesSent, 0);
        QVERIFY(!form.Transferring);
        QVERIFY(form.ResultText.empty());
        QVERIFY(form.FirmwareFileName.isEmpty());
        QVERIFY(!form.ImageStream);
    }

    // The dialog has no close box and no default button: Escape and Enter
    // leave a modal run alone, the Close button ends it with result 8.
    void onlyCloseEndsTheModalRun()
    {
        TF_Update form;
        int result = -1;
        bool stillShown = false;
        QTimer::singleShot(0, &form, [&] {
            QTest::keyClick(&form, Qt::Key_Escape);
            QTest::keyClick(&form, Qt::Key_Return);
            stillShown = form.isVisible() && form.IsModal();
            form.B_Close->click();
        });
        // Should the run not end, this ends it with a result no button has.
        QTimer::singleShot(5000, &form, [&form] {
            form.ModalResult = -1;
            form.Close();
        });
        result = form.ShowModal();
        QVERIFY(stillShown);
        QCOMPARE(result, 8);
        QVERIFY(!form.isVisible());
    }
};

QTEST_MAIN(tst_update_form)
#include "tst_update_form.moc"
