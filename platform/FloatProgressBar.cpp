#include "platform/FloatProgressBar.h"

#include <QPainter>

#include <algorithm>

TFloatProgressBar::TFloatProgressBar(QWidget *parent)
    : QWidget(parent)
{
}

void TFloatProgressBar::SetValue(double value)
{
    value = std::clamp(value, m_min, m_max);
    if (value == m_value)
        return;
    m_value = value;
    update();
}

void TFloatProgressBar::SetRange(double min, double max)
{
    m_min = min;
    m_max = std::max(min, max);
    SetValue(m_value);
    update();
}

void TFloatProgressBar::SetVertical(bool vertical)
{
    m_vertical = vertical;
    update();
}

void TFloatProgressBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QColor(0x8a, 0x8a, 0x8a));
    p.setBrush(QColor(0xf0, 0xf0, 0xf0));
    p.drawRoundedRect(frame, 3, 3);

    const double span = m_max - m_min;
    const double fraction = span > 0 ? (m_value - m_min) / span : 0;
    if (fraction <= 0)
        return;
    QRectF fill = frame.adjusted(2, 2, -2, -2);
    if (m_vertical)
        fill.setTop(fill.bottom() - fill.height() * fraction);
    else
        fill.setWidth(fill.width() * fraction);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2e, 0x9b, 0x3a));
    p.drawRoundedRect(fill, 2, 2);
}
