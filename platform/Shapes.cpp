/*
 * Draws rotatable shapes as widgets and hands pointer input to their handlers in shape
 * coordinates. Changes of place, angle or centre go through Relayout, which fits the widget and
 * its mask around the turned box; changes of look only mark a paint as due. Layout and painting
 * use the same BoxToForm transform, and input uses its inverse, so what is drawn and what is hit
 * stay aligned. Subclasses supply the drawing and, where a rectangle will not do, the outline.
 */
#include "platform/Shapes.h"

#include <QGestureEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QTapGesture>
#include <QWheelEvent>

#include <cmath>

namespace {

TShiftState shiftOf(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods, bool touch)
{
    TShiftState s = 0;
    if (buttons & Qt::LeftButton)
        s |= ssLeft;
    if (buttons & Qt::RightButton)
        s |= ssRight;
    if (buttons & Qt::MiddleButton)
        s |= ssMiddle;
    if (mods & Qt::ShiftModifier)
        s |= ssShift;
    if (mods & Qt::AltModifier)
        s |= ssAlt;
    if (mods & Qt::ControlModifier)
        s |= ssCtrl;
    if (touch)
        s |= ssTouch;
    return s;
}

bool fromTouch(const QMouseEvent *e)
{
    // Mouse events made from touches, by the platform or by Qt, count as touch.
    return e->source() == Qt::MouseEventSynthesizedBySystem || e->source() == Qt::MouseEventSynthesizedByQt;
}

} // namespace

TShape::TShape(QWidget *parent)
    : QWidget(parent)
{
    // The tap recogniser works from touch events, which a widget receives only with this
    // attribute.
    setAttribute(Qt::WA_AcceptTouchEvents);
    grabGesture(Qt::TapGesture);
}

// A setter that changes nothing asks for no paint: the status refresh sets
// the same places and colours ten times a second.
void TShape::SetX(double x)
{
    if (x == m_box.left())
        return;
    m_box.moveLeft(x);
    Relayout();
}

void TShape::SetY(double y)
{
    if (y == m_box.top())
        return;
    m_box.moveTop(y);
    Relayout();
}

void TShape::SetBounds(double x, double y, double width, double height)
{
    m_box = QRectF(x, y, width, height);
    Relayout();
}

void TShape::SetRotationAngle(double degrees)
{
    if (degrees == m_angle)
        return;
    m_angle = degrees;
    Relayout();
}

// The centre is a fraction of the box: (0.5, 1) turns the shape about the middle of its bottom
// edge.
void TShape::SetRotationCenter(double fx, double fy)
{
    m_centre = QPointF(fx, fy);
    Relayout();
}

void TShape::SetFill(QColor fill)
{
    if (fill == m_fill)
        return;
    m_fill = fill;
    m_paintDue = true;
    update();
}

void TShape::SetHitTest(bool on)
{
    m_hitTest = on;
    // Transparent widgets let the mouse through to what lies beneath. Relayout then builds the
    // mask or drops it to match.
    setAttribute(Qt::WA_TransparentForMouseEvents, !on);
    Relayout();
}

// This flag is separate from QWidget's own enabled state: it dims the drawing, while the handlers
// still get input.
void TShape::SetEnabled(bool on)
{
    if (on == m_enabled)
        return;
    m_enabled = on;
    m_paintDue = true;
    update();
}

QTransform TShape::BoxToForm() const
{
    // Box coordinates: origin at the box's top-left corner.
    const QPointF pivot(m_box.width() * m_centre.x(), m_box.height() * m_centre.y());
    // Qt applies the last call first: the pivot moves to the origin, the box turns, then it moves
    // to its place on the form. For a box at (10, 20) of 40 by 20, turned 90 degrees about its
    // middle, corner (0, 0) becomes (-20, -10), then (10, -20), and lands at (40, 10).
    QTransform t;
    t.translate(m_box.x() + pivot.x(), m_box.y() + pivot.y());
    t.rotate(m_angle);
    t.translate(-pivot.x(), -pivot.y());
    return t;
}

void TShape::Relayout()
{
    // The widget covers the turned box plus room for the stroke.
    const QRectF bounds = BoxToForm().mapRect(QRectF(0, 0, m_box.width(), m_box.height()));
    // With a stroke of 1 the pad is 2, so an unturned box at (10, 20) of 40 by 20 gets a widget at
    // (8, 18) of 44 by 24.
    const double pad = m_thickness + 1;
    setGeometry(bounds.adjusted(-pad, -pad, pad, pad).toAlignedRect());
    if (m_hitTest) {
        // Input is taken inside the outline only; the margin keeps the
        // smoothed edge of the drawing out of the clip that a mask also is.
        QPainterPath outline = BoxToForm().map(Outline(QRectF(-pad, -pad, m_box.width() + 2 * pad,
                                                              m_box.height() + 2 * pad)));
        // A mask is in widget coordinates, so the new position is subtracted; setGeometry has to
        // come first.
        outline.translate(-QPointF(pos()));
        setMask(QRegion(outline.toFillPolygon().toPolygon()));
    } else {
        clearMask();
    }
    m_paintDue = true;
    update();
}

QPainterPath TShape::Outline(const QRectF &box) const
{
    QPainterPath path;
    path.addRect(box);
    return path;
}

QPointF TShape::FromForm(const QPointF &formPoint) const
{
    // Moves and turns can always be undone, so the inverse exists even for an empty box.
    return BoxToForm().inverted().map(formPoint);
}

QPointF TShape::ToLocal(const QPointF &widgetPoint) const
{
    return FromForm(widgetPoint + QPointF(pos()));
}

void TShape::Repaint()
{
    if (m_paintDue)
        update();
}

void TShape::paintEvent(QPaintEvent *)
{
    // Cleared before drawing, so a change made during the paint is still marked for the next one.
    m_paintDue = false;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!m_enabled)
        p.setOpacity(0.6);
    p.translate(-QPointF(pos()));
    // Combined with the shift above rather than replacing it: points go from box to form, then
    // from form to widget.
    p.setTransform(BoxToForm(), true);
    DrawShape(p, QRectF(0, 0, m_box.width(), m_box.height()));
}

void TShape::mousePressEvent(QMouseEvent *e)
{
    if (!OnMouseDown) {
        // An ignored event goes on to the parent widget; without this the shape would swallow a
        // press it has no handler for.
        e->ignore();
        return;
    }
    const QPointF at = ToLocal(e->position());
    // Buttons other than right and middle are reported as Left.
    const TMouseButton b = e->button() == Qt::RightButton ? TMouseButton::Right
        : e->button() == Qt::MiddleButton                ? TMouseButton::Middle
                                                         : TMouseButton::Left;
    OnMouseDown(this, b, shiftOf(e->buttons(), e->modifiers(), fromTouch(e)), float(at.x()), float(at.y()));
}

void TShape::mouseMoveEvent(QMouseEvent *e)
{
    if (!OnMouseMove) {
        e->ignore();
        return;
    }
    const QPointF at = ToLocal(e->position());
    OnMouseMove(this, shiftOf(e->buttons(), e->modifiers(), fromTouch(e)), float(at.x()), float(at.y()));
}

void TShape::wheelEvent(QWheelEvent *e)
{
    if (!OnMouseWheel) {
        e->ignore();
        return;
    }
    // Only a turn of the (vertical) wheel counts; the begin and end of a
    // touchpad scroll arrive as events that turn nothing.
    const int delta = e->angleDelta().y();
    // One notch of a common wheel gives 120 or -120, and the handler gets that number unscaled.
    if (delta == 0) {
        e->ignore();
        return;
    }
    bool handled = false;
    OnMouseWheel(this, shiftOf(e->buttons(), e->modifiers(), false), delta, handled);
}

bool TShape::event(QEvent *e)
{
    if (e->type() == QEvent::Gesture && OnTap) {
        auto *ge = static_cast<QGestureEvent *>(e);
        if (auto *tap = static_cast<QTapGesture *>(ge->gesture(Qt::TapGesture))) {
            // The hot spot is on the screen; position() is relative to
            // whichever widget the touch began on.
            if (tap->state() == Qt::GestureFinished)
                OnTap(this, ToLocal(tap->hasHotSpot() ? mapFromGlobal(tap->hotSpot()) : tap->position()));
            // Accepted in its earlier states too, so the gesture keeps coming here until it
            // finishes and OnTap runs once.
            ge->accept(tap);
            return true;
        }
    }
    return QWidget::event(e);
}

void TCircle::DrawShape(QPainter &p, const QRectF &box)
{
    p.setPen(QPen(m_stroke, m_thickness));
    p.setBrush(Fill());
    // A pen is centred on its path, so the path moves in by half the stroke: with a stroke of 1 it
    // starts at 0.5 and the ink covers 0 to 1.
    const double h = m_thickness / 2;
    p.drawEllipse(box.adjusted(h, h, -h, -h));
}

// Input in the corners between the ellipse and its box falls through to what lies below.
QPainterPath TCircle::Outline(const QRectF &box) const
{
    QPainterPath path;
    path.addEllipse(box);
    return path;
}

void TRectangle::DrawShape(QPainter &p, const QRectF &box)
{
    p.setPen(QPen(m_stroke, m_thickness));
    p.setBrush(Fill());
    const double h = m_thickness / 2;
    p.drawRect(box.adjusted(h, h, -h, -h));
}

TLine::TLine(QWidget *parent, Kind kind)
    : TShape(parent)
    , m_kind(kind)
{
    // A line takes no input, so its widget, which may span a large box, does not block the shapes
    // under it.
    SetHitTest(false);
}

void TLine::DrawShape(QPainter &p, const QRectF &whole)
{
    p.setPen(QPen(m_stroke, m_thickness));
    // The stroke lies inside the box, so a line along an edge fills whole pixels.
    const double h = m_thickness / 2;
    const QRectF box = whole.adjusted(h, h, -h, -h);
    switch (m_kind) {
    case Kind::Diagonal:
        p.drawLine(box.topLeft(), box.bottomRight());
        break;
    case Kind::Top:
        // The pen's default square caps add the half stroke back at both ends: in a box 100 wide
        // the path runs from 0.5 to 99.5 and the ink from 0 to 100.
        p.drawLine(box.topLeft(), box.topRight());
        break;
    case Kind::Left:
        p.drawLine(box.topLeft(), box.bottomLeft());
        break;
    }
}
