/*
 * Builds labels, buttons and edits at given positions, and changes their fonts, colours and
 * widths. The Make functions round the geometry, set the font through SetFontSize and leave the
 * new control to its Qt parent. Labels are made as TLabel, whose painting squeezes a line that is
 * too long, while AutoSize instead fits the label to its text. The stale look keeps its state in
 * properties on the widget itself, so it needs no table beside it.
 */
#include "platform/Controls.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace {
QRect box(double x, double y, double w, double h)
{
    // Position and size are rounded separately: x 10.4 and w 20.4 give 10 and 20, so the right
    // edge is at 30 although the sum would round to 31.
    return QRect(int(std::lround(x)), int(std::lround(y)), int(std::lround(w)), int(std::lround(h)));
}
} // namespace

void SetFontSize(QWidget *w, int pixels, QFont::Weight weight)
{
    // Starts from the current font, so family and style stay.
    QFont f = w->font();
    f.setPixelSize(pixels);
    f.setWeight(weight);
    w->setFont(f);
}

void SetTextColour(QWidget *w, QColor colour)
{
    // Which role counts depends on the control: labels draw with WindowText, buttons with
    // ButtonText, edits with Text.
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::ButtonText, colour);
    p.setColor(QPalette::Text, colour);
    w->setPalette(p);
}

void SetStaleLook(QWidget *w, bool stale)
{
    // Not just a shortcut: a second call with true would save the greyed palette as the live one.
    // A widget never marked has no property, which reads as false.
    if (HasStaleLook(w) == stale)
        return;
    w->setProperty("stale", stale);
    if (!stale) {
        // Back to the control's own palette, or to the inherited one if it had none.
        w->setPalette(w->property("livePalette").value<QPalette>());
        return;
    }
    // An empty palette stands for "none of its own"; setting it later makes the widget inherit
    // from its parent again. Palette changes made while the look is on give way to this saved one
    // when it ends.
    w->setProperty("livePalette",
                   QVariant::fromValue(w->testAttribute(Qt::WA_SetPalette) ? w->palette() : QPalette()));
    QPalette p = w->palette();
    // The widget stays enabled and only borrows the disabled colours, so it still takes input.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text, QPalette::Button}) {
        const QColor greyed = p.color(QPalette::Disabled, role);
        p.setColor(QPalette::Active, role, greyed);
        p.setColor(QPalette::Inactive, role, greyed);
    }
    w->setPalette(p);
}

bool HasStaleLook(const QWidget *w)
{
    return w->property("stale").toBool();
}

QLabel *MakeLabel(QWidget *parent, double x, double y, double w, double h, const QString &text, int fontSize,
                  Qt::Alignment align)
{
    auto *label = new TLabel(text, parent);
    label->setGeometry(box(x, y, w, h));
    label->setAlignment(align);
    label->setWordWrap(false);
    SetFontSize(label, fontSize);
    return label;
}

void AutoSize(QLabel *label)
{
    AutoSize(label, label->alignment());
}

// Takes the width from the size hint, so text and font must be set first; height and top stay. The
// anchor names the edge that holds: a label at x 100, 50 wide, shrinking to 30 moves to x 120 when
// anchored right.
void AutoSize(QLabel *label, Qt::Alignment anchor)
{
    const QRect before = label->geometry();
    const QSize hint = label->sizeHint();
    QRect after(before.topLeft(), QSize(hint.width(), before.height()));
    if (anchor & Qt::AlignHCenter)
        after.moveCenter(QPoint(before.center().x(), after.center().y()));
    else if (anchor & Qt::AlignRight)
        after.moveRight(before.right());
    label->setGeometry(after);
}

void TLabel::paintEvent(QPaintEvent *event)
{
    const QString line = text();
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const bool rich = textFormat() == Qt::RichText || (textFormat() == Qt::AutoText && Qt::mightBeRichText(line));
    const qreal need = QFontMetricsF(font()).horizontalAdvance(line);
    // Only a single plain line that is too wide goes on, so need is above 0 in the division below.
    if (line.isEmpty() || rich || wordWrap() || line.contains(QLatin1Char('\n')) || need <= area.width()) {
        QLabel::paintEvent(event);
        return;
    }
    QFont narrow = font();
    // An area of 90 for a line of 120 gives a stretch of 75.
    int stretch = std::clamp(int(100 * area.width() / need), 50, 99);
    narrow.setStretch(stretch);
    // Glyph widths do not shrink exactly in proportion, so the result is measured and narrowed
    // step by step. At 50 it stops, even if the line is still too wide.
    while (stretch > 50 && QFontMetricsF(narrow).horizontalAdvance(line) > area.width())
        narrow.setStretch(--stretch);
    QPainter painter(this);
    painter.setFont(narrow);
    // visualAlignment swaps left and right in right-to-left layouts.
    style()->drawItemText(&painter, area, int(QStyle::visualAlignment(layoutDirection(), alignment())), palette(),
                          isEnabled(), line, foregroundRole());
}

QPushButton *MakeButton(QWidget *parent, double x, double y, double w, double h, const QString &text, int fontSize)
{
    auto *button = new QPushButton(text, parent);
    button->setGeometry(box(x, y, w, h));
    SetFontSize(button, fontSize);
    return button;
}

QLineEdit *MakeEdit(QWidget *parent, double x, double y, double w, double h, const QString &text, int fontSize,
                    Qt::Alignment align)
{
    auto *edit = new QLineEdit(text, parent);
    edit->setGeometry(box(x, y, w, h));
    edit->setAlignment(align);
    SetFontSize(edit, fontSize);
    return edit;
}
