#pragma once

#include <QProgressBar>

// A progress bar that keeps the floating-point value it is given, clamped to
// its range, so a step of 3 reaches 99 and then 100 rather than stopping
// short; the bar itself shows the whole part.
class TFloatProgressBar : public QProgressBar
{
    Q_OBJECT
public:
    explicit TFloatProgressBar(QWidget *parent = nullptr);

    double Value() const { return m_value; }
    void SetValue(double value);
    double Min() const { return minimum(); }
    double Max() const { return maximum(); }
    void SetRange(int min, int max);

private:
    double m_value = 0;
};
