#pragma once

// The dialogs' layout tables: one row per control, named after it, with the
// kind of control, the box it was drawn in, its text and its font's pixel
// size. check() holds the row's control to the row; a test adds the checks
// only its own dialog has.

#include "platform/Shapes.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRect>
#include <QTest>

namespace ControlLayout {

enum class Kind { Label, Button, Edit, Group, Shape, Bar };

// How a label keeps the box it was drawn in. One sized to its text keeps
// only the box's row: a caption stays about the box's middle, a read-out
// starts at its left edge and grows to the right.
enum class Fit { Box, Caption, ReadOut };

} // namespace ControlLayout

Q_DECLARE_METATYPE(ControlLayout::Kind)
Q_DECLARE_METATYPE(ControlLayout::Fit)

namespace ControlLayout {

// The columns of every layout table; a test adds its own behind them.
inline void addColumns()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QRect>("box"); // relative to the control's parent
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("fontSize"); // 0: not checked
    QTest::addColumn<Fit>("fit");
}

// A row named after its control; a test's own columns follow with <<.
inline QTestData &row(const char *control, Kind kind, const QRect &box, const QString &text = {}, int fontSize = 0,
                      Fit fit = Fit::Box)
{
    return QTest::newRow(control) << kind << box << text << fontSize << fit;
}

inline bool isKind(QWidget *w, Kind kind)
{
    switch (kind) {
    case Kind::Label:
        return qobject_cast<QLabel *>(w);
    case Kind::Button:
        return qobject_cast<QAbstractButton *>(w);
    case Kind::Edit:
        return qobject_cast<QLineEdit *>(w);
    case Kind::Group:
        return qobject_cast<QGroupBox *>(w);
    case Kind::Shape:
        return qobject_cast<TShape *>(w);
    case Kind::Bar:
        return qobject_cast<QProgressBar *>(w);
    }
    return false;
}

// What the control says; shapes and bars say nothing.
inline QString textOf(QWidget *w)
{
    if (auto *label = qobject_cast<QLabel *>(w))
        return label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        return button->text();
    if (auto *edit = qobject_cast<QLineEdit *>(w))
        return edit->text();
    if (auto *group = qobject_cast<QGroupBox *>(w))
        return group->title();
    return {};
}

// Holds w, the control of the current row, to the row. The test's own checks
// follow only when !QTest::currentTestFailed().
inline void check(QWidget *w)
{
    QFETCH(Kind, kind);
    QFETCH(QRect, box);
    QFETCH(QString, text);
    QFETCH(int, fontSize);
    QFETCH(Fit, fit);

    QVERIFY2(w, "no control of that name");
    QVERIFY2(isKind(w, kind), w->metaObject()->className());

    if (kind == Kind::Shape) {
        // A shape's widget leaves room for its outline; its box is its own.
        const auto *shape = static_cast<TShape *>(w);
        QCOMPARE(QRectF(shape->X(), shape->Y(), shape->Width(), shape->Height()), QRectF(box));
    } else if (fit == Fit::Box) {
        QCOMPARE(w->geometry(), box);
    } else {
        auto *label = qobject_cast<QLabel *>(w);
        QVERIFY2(label, "only a label sizes itself to its text");
        QCOMPARE(label->y(), box.y());
        QCOMPARE(label->height(), box.height());
        QVERIFY(!label->wordWrap());
        if (fit == Fit::Caption) {
            QVERIFY(label->alignment() & Qt::AlignHCenter);
            QCOMPARE(label->width(), label->sizeHint().width());
            QVERIFY(qAbs(label->geometry().center().x() - box.center().x()) <= 1);
        } else {
            QVERIFY(!(label->alignment() & Qt::AlignHCenter));
            QCOMPARE(label->x(), box.x());
        }
    }

    QCOMPARE(textOf(w), text);
    if (fontSize != 0)
        QCOMPARE(w->font().pixelSize(), fontSize);
    // A push button draws its caption inside a frame and never shrinks it.
    if (qobject_cast<QPushButton *>(w))
        QVERIFY2(w->fontMetrics().horizontalAdvance(text) <= w->width() - 8, qPrintable(text));
}

} // namespace ControlLayout
