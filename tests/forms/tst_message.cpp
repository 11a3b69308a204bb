// The attention dialog: its layout, where it first appears, and what each of
// its three buttons leaves behind, shown modally and modelessly.
#include "forms/Message.h"
#include "support/ControlLayout.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QtTest>

using namespace ControlLayout;

// Checks a TF_Message dialog built afresh for each test function and each data row, so no state
// carries over between them. Qt Test calls a slot whose name ends in _data first and then runs its
// partner once per row, which is how the control table and the button table drive their checks.
// The layout, form and picture checks work on a dialog that is never shown. The placement and
// button checks show it for real and need a running event loop.
class tst_message : public QObject
{
    Q_OBJECT

private slots:
    void layout_data()
    {
        addColumns();
        // Values are streamed into a row in column order, so this column has to come after the
        // shared ones for the trailing true or false to land in it.
        QTest::addColumn<bool>("visible");

        row("Rectangle1", Kind::Shape, QRect(15, 63, 610, 258)) << true;
        row("B_OK", Kind::Button, QRect(208, 352, 225, 65), "OK", 36) << true;
        row("Message", Kind::Edit, QRect(32, 80, 577, 225), "No Text", 24) << true;
        row("B_Shutdown", Kind::Button, QRect(328, 327, 241, 74), "Shut down!", 36) << false;
        // Reaches down to 415 + 66 = 481, past the dialog's height of 445, and starts out hidden.
        row("B_Cancel", Kind::Button, QRect(208, 415, 225, 66), "Cancel", 36) << false;
    }

    void layout()
    {
        QFETCH(bool, visible);

        TF_Message form;
        const QHash<QString, QWidget *> controls{{"Rectangle1", form.Rectangle1}, {"B_OK", form.B_OK},
                                                 {"Message", form.Message},       {"B_Shutdown", form.B_Shutdown},
                                                 {"B_Cancel", form.B_Cancel}};
        // The row's tag is the key, so each tag in the table must match one here; an unknown tag
        // gives a null pointer.
        QWidget *w = controls.value(QString::fromLatin1(QTest::currentDataTag()));
        check(w);
        // A failed check inside a helper only returns from that helper, so without this test the
        // code below would go on with a control that failed, perhaps a null one.
        if (QTest::currentTestFailed())
            return;
        // Asks whether the control would show if the form did. Plain isVisible() would be false
        // for every row, as the form is never shown.
        QCOMPARE(w->isVisibleTo(&form), visible);
        if (auto *shape = qobject_cast<TShape *>(w))
            QCOMPARE(shape->Fill(), QColor(0xF0, 0xFF, 0xFF));
        if (auto *edit = qobject_cast<QLineEdit *>(w)) {
            QVERIFY(edit->isReadOnly());
            QCOMPARE(edit->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        }
    }

    void form()
    {
        TF_Message form;
        QCOMPARE(form.windowTitle(), QStringLiteral("Attention!"));
        // Equal minimum and maximum sizes are what keep the dialog from being resized.
        QCOMPARE(form.minimumSize(), QSize(641, 445));
        QCOMPARE(form.maximumSize(), QSize(641, 445));
        const Qt::WindowFlags flags = form.windowFlags();
        QVERIFY(flags & Qt::WindowStaysOnTopHint);
        QVERIFY(!(flags & (Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint | Qt::WindowSystemMenuHint)));

        QList<QWidget *> order;
        // Children are listed in stacking order, later ones drawn on top. It matters here because
        // B_Shutdown, from x 328 and y 327, overlaps B_OK, which spans x 208 to 432 and y 352 to
        // 416.
        for (QObject *child : form.children()) {
            if (auto *w = qobject_cast<QWidget *>(child))
                order << w;
        }
        const QList<QWidget *> expected{form.Label1,  form.Rectangle1, form.B_OK,
                                        form.Message, form.B_Shutdown, form.B_Cancel};
        QCOMPARE(order, expected);

        // The title: whole, and centred over the dialog in the row it was drawn in.
        QCOMPARE(form.Label1->text(), QStringLiteral("Attention!"));
        QCOMPARE(form.Label1->font().pixelSize(), 48);
        QCOMPARE(form.Label1->font().weight(), QFont::DemiBold);
        QCOMPARE(form.Label1->palette().color(QPalette::WindowText), QColor(0xDC, 0x14, 0x3C));
        QCOMPARE(form.Label1->y(), 10);
        QCOMPARE(form.Label1->height(), 41);
        // The drawn box runs from x 204 to 434, so its centre is 319; the label may be wider than
        // that box as long as its centre stays within one pixel.
        QVERIFY(qAbs(form.Label1->geometry().center().x() - QRect(204, 10, 231, 41).center().x()) <= 1);
        QVERIFY(form.Label1->fontMetrics().horizontalAdvance(form.Label1->text()) <= form.Label1->width());

        const QImage image = form.grab().toImage();
        QCOMPARE(image.pixelColor(5, 5), QColor(0xFE, 0xCE, 0x7F));
        QCOMPARE(image.pixelColor(20, 300), QColor(0xF0, 0xFF, 0xFF)); // inside the rectangle, beside the message
    }

    void firstShownCentredOnScreen()
    {
        TF_Message form;
        form.Show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const QPoint offset =
            form.frameGeometry().center() - QGuiApplication::primaryScreen()->availableGeometry().center();
        QVERIFY2(qAbs(offset.x()) <= 4 && qAbs(offset.y()) <= 4,
                 qPrintable(QStringLiteral("%1,%2").arg(offset.x()).arg(offset.y())));

        // Later showings leave it where it was put.
        form.move(30, 40);
        // Read back instead of assuming 30,40, since the window system may adjust the requested
        // position.
        const QPoint moved = form.pos();
        form.B_OK->click();
        QVERIFY(!form.isVisible());
        form.Show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.pos(), moved);
    }

    void buttons_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("result");
        // OK and Cancel share the result 8, so only the shutdown button can be told apart by what
        // the modal run returns.
        QTest::newRow("OK") << "OK" << 8;
        QTest::newRow("Shut down!") << "Shut down!" << 1;
        QTest::newRow("Cancel") << "Cancel" << 8;
    }

    // Each button closes the dialog. Modally shown, the run returns the
    // button's modal result; modelessly shown, the dialog is hidden.
    void buttons()
    {
        QFETCH(QString, button);
        QFETCH(int, result);

        TF_Message form;
        form.B_Shutdown->setVisible(true);
        form.B_Cancel->setVisible(true);
        QPushButton *pressed = nullptr;
        // Buttons are found by caption, so the strings in the data table must equal the captions
        // exactly; otherwise pressed stays null and the test stops below.
        for (QPushButton *b : {form.B_OK, form.B_Shutdown, form.B_Cancel}) {
            if (b->text() == button)
                pressed = b;
        }
        QVERIFY(pressed);

        // ShowModal blocks, so the click is queued beforehand and is delivered once the modal run
        // processes events.
        QTimer::singleShot(0, pressed, [pressed] { pressed->click(); });
        // Should the press not end the run, this does, with a result no button has.
        QTimer::singleShot(5000, &form, [&form] {
            form.ModalResult = -1;
            form.Close();
        });
        QCOMPARE(form.ShowModal(), result);
        QVERIFY(!form.isVisible());

        form.Show();
        QVERIFY(form.isVisible());
        pressed->click();
        QVERIFY(!form.isVisible());

        // Nothing about the dialog changed on the way.
        QCOMPARE(form.Message->text(), QStringLiteral("No Text"));
        QVERIFY(form.B_OK->isVisibleTo(&form));
        QVERIFY(form.B_Shutdown->isVisibleTo(&form));
        QVERIFY(form.B_Cancel->isVisibleTo(&form));
    }
};

QTEST_MAIN(tst_message)
#include "tst_message.moc"
