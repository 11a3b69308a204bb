#pragma once

#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>

// Small builders that place the stock Qt controls the way the forms lay them
// out: absolute positions in logical pixels, font sizes in pixels.
QLabel *MakeLabel(QWidget *parent, double x, double y, double w, double h, const QString &text, int fontSize,
                  Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter);
// A label that sizes itself to its text, keeping its alignment anchor.
void AutoSize(QLabel *label);
QPushButton *MakeButton(QWidget *parent, double x, double y, double w, double h, const QString &text, int fontSize);
QLineEdit *MakeEdit(QWidget *parent, double x, double y, double w, double h, const QString &text, int fontSize,
                    Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter);
void SetFontSize(QWidget *w, int pixels, QFont::Weight weight = QFont::Normal);
void SetTextColour(QWidget *w, QColor colour);
