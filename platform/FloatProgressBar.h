#pragma once

#include <QWidget>

// A progress bar that keeps a floating-point value clamped to its range, so a
// step of 3 reaches 99 and then 100 rather than stopping short.
class TFloatProgressBar : public QWidget
{
    Q_OBJECT
public:
    explicit TFloatProgressBar(QWidget *parent = nullptr);

    double Value() const { return m_value; }
    void SetValue(double value);
    double Min() const { return m_min; }
    double Max() const { return m_max; }
    void SetRange(double min, double max);
    // Vertical bars fill from the bottom; the update dialog turns one by 90°.
    void SetVertical(bool vertical);
    bool Vertical() const { return m_vertical; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_value = 0;
    double m_min = 0;
    double m_max = 100;
    bool m_vertical = false;
};
