#pragma once

#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>

// A label that never cuts its text: a line wider than the label is drawn
// condensed to fit, at the same pixel size, instead of losing its ends.
class TLabel : public QLabel
{
    Q_OBJECT
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Small builders that place the stock Qt controls the way the forms lay them
// out: absolute positions in logical pixels, font sizes in pixels. Labels are
// TLabels.
QLabel *MakeLabel(QWidget *parent, double x, double y, double w, double h, const QString &text, int fontSize,
                  Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter);
// A label that sizes itself to its text, keeping its alignment anchor.
void AutoSize(QLabel *label);
// The same, keeping the edge that anchor names (left, right or the centre).
void AutoSize(QLabel *label, Qt::Alignment anchor);
QPushButton *MakeButton(QWidget *parent, double x, double y, double w, double h, const QString &text, int fontSize);
QLineEdit *MakeEdit(QWidget *parent, double x, double y, double w, double h, const QString &text, int fontSize,
                    Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter);
void SetFontSize(QWidget *w, int pixels, QFont::Weight weight = QFont::Normal);
void SetTextColour(QWidget *w, QColor colour);
// Draws a control in the colours of a disabled one, or as before, while it
// stays usable: for a value shown but no longer confirmed. The control's
// "stale" property says which look it has.
void SetStaleLook(QWidget *w, bool stale);
bool HasStaleLook(const QWidget *w);
