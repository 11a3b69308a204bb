#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QWidget>

#include <functional>

// Which of the keyboard modifiers, mouse buttons and touch take part in a
// pointer event.
enum TShiftFlag : unsigned {
    ssShift = 1u << 0,
    ssAlt = 1u << 1,
    ssCtrl = 1u << 2,
    ssLeft = 1u << 3,
    ssRight = 1u << 4,
    ssMiddle = 1u << 5,
    ssTouch = 1u << 6,
};
using TShiftState = unsigned;

enum class TMouseButton { Left, Right, Middle };

// A shape drawn on its form: a box with a position, a size, a fill and a
// rotation (degrees, clockwise on screen) about a centre given as a fraction
// of the box. Pointer input reaches the handlers in the shape's own
// coordinates; a shape that is not hit-tested lets it fall through to what
// lies below, and a hit-tested one takes only the input inside its outline.
class TShape : public QWidget
{
    Q_OBJECT
public:
    explicit TShape(QWidget *parent);

    double X() const { return m_box.x(); }
    double Y() const { return m_box.y(); }
    double Width() const { return m_box.width(); }
    double Height() const { return m_box.height(); }
    void SetX(double x);
    void SetY(double y);
    void SetBounds(double x, double y, double width, double height);

    double RotationAngle() const { return m_angle; }
    void SetRotationAngle(double degrees);
    void SetRotationCenter(double fx, double fy);

    QColor Fill() const { return m_fill; }
    void SetFill(QColor fill);

    bool HitTest() const { return m_hitTest; }
    void SetHitTest(bool on);
    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool on);

    // Asks for a paint when the shape looks different from its last paint.
    // Qt repaints by itself whatever a change of this or another widget
    // uncovers, so a paint of an unchanged shape would only draw the same
    // pixels again (the status refresh asks ten times a second).
    void Repaint();

    std::function<void(QObject *, TMouseButton, TShiftState, float, float)> OnMouseDown;
    std::function<void(QObject *, TShiftState, float, float)> OnMouseMove;
    std::function<void(QObject *, TShiftState, int, bool &)> OnMouseWheel;
    std::function<void(QObject *, const QPointF &)> OnTap;

    // Maps a point of the form into the shape's own coordinates.
    QPointF FromForm(const QPointF &formPoint) const;

protected:
    virtual void DrawShape(QPainter &painter, const QRectF &box) = 0;
    // The area that takes pointer input, in box coordinates.
    virtual QPainterPath Outline(const QRectF &box) const;
    // Every shape of the windows has the same thin black outline.
    const QColor m_stroke{Qt::black};
    const double m_thickness = 1;

    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool event(QEvent *event) override;

private:
    QTransform BoxToForm() const;
    void Relayout();
    QPointF ToLocal(const QPointF &widgetPoint) const;

    QRectF m_box;
    double m_angle = 0;
    QPointF m_centre{0.5, 0.5};
    QColor m_fill{0xe0, 0xe0, 0xe0};
    bool m_hitTest = true;
    bool m_enabled = true;
    bool m_paintDue = true; // its look has changed since it was last painted
};

class TCircle : public TShape
{
    Q_OBJECT
public:
    using TShape::TShape;

protected:
    void DrawShape(QPainter &painter, const QRectF &box) override;
    QPainterPath Outline(const QRectF &box) const override;
};

class TRectangle : public TShape
{
    Q_OBJECT
public:
    using TShape::TShape;

protected:
    void DrawShape(QPainter &painter, const QRectF &box) override;
};

class TLine : public TShape
{
    Q_OBJECT
public:
    enum class Kind { Diagonal, Top, Left };
    TLine(QWidget *parent, Kind kind = Kind::Diagonal);

protected:
    void DrawShape(QPainter &painter, const QRectF &box) override;

private:
    Kind m_kind;
};
