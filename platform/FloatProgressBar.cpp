/*
 * Keeps a fractional value beside the truncated integer the bar draws, and clamps it again
 * whenever SetRange moves the limits.
 */
#include "platform/FloatProgressBar.h"

#include <algorithm>

TFloatProgressBar::TFloatProgressBar(QWidget *parent)
    : QProgressBar(parent)
{
    setTextVisible(false);
    setRange(0, 100);
    setValue(0);
}

void TFloatProgressBar::SetValue(double value)
{
    m_value = std::clamp(value, Min(), Max());
    setValue(int(m_value));
}

void TFloatProgressBar::SetRange(int min, int max)
{
    setRange(min, std::max(min, max));
    SetValue(m_value);
}
