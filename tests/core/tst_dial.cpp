// The dial's arithmetic without a window: drag points, slow drags, the wrap,
// wheel steps and the picture of a position. Expected values are worked out
// by hand from the scale (232 positions per half turn, 0 up, clockwise).
#include "core/DialMath.h"

#include <QTest>

#include <cmath>

namespace {

constexpr float W = 360;
constexpr float H = 360;
constexpr int None = -1; // the event is not taken as a step

int drag(float x, float y, float &lastAngle)
{
    return Dial::DragTo(x, y, W, H, lastAngle).value_or(None);
}

float angleAt(float x, float y)
{
    return Dial::PointerAngle(x, y, W, H);
}

// A point on a circle of radius 120 around the dial's centre, at angle a
// (radians, counter-clockwise from the right).
QPointF pointAt(double a)
{
    return {180 + 120 * std::cos(a), 180 - 120 * std::sin(a)};
}

} // namespace

class tst_dial : public QObject
{
    Q_OBJECT

private slots:
    void dragPoint_data();
    void dragPoint();
    void slowDragAddsUp();
    void jumpAcrossLeftEndIsAStep();
    void wheel_data();
    void wheel();
    void sendValue_data();
    void sendValue();
    void picture_data();
    void picture();
};

void tst_dial::dragPoint_data()
{
    QTest::addColumn<QPointF>("to");
    QTest::addColumn<int>("position");

    QTest::newRow("just right of up") << QPointF(181, 0) << 0;
    QTest::newRow("just left of up") << QPointF(179, 0) << 0;
    QTest::newRow("right end, above") << QPointF(360, 179) << 115;
    QTest::newRow("right end, below") << QPointF(359, 181) << 116;
    QTest::newRow("left end, above") << QPointF(0, 179) << 117;
    QTest::newRow("left end, below") << QPointF(1, 181) << 115;
    QTest::newRow("just right of down") << QPointF(181, 360) << 231;
    QTest::newRow("just left of down") << QPointF(179, 360) << 232;
    // The single-precision angle of the upper-right diagonal lies just above pi/4.
    QTest::newRow("upper-right diagonal") << QPointF(300, 60) << 57;
    QTest::newRow("lower-left diagonal") << QPointF(60, 300) << 58;
    QTest::newRow("vertical centre line") << QPointF(180, 20) << None;
    QTest::newRow("horizontal centre line") << QPointF(20, 180) << None;
    QTest::newRow("exact centre") << QPointF(180, 180) << None;
}

void tst_dial::dragPoint()
{
    QFETCH(QPointF, to);
    QFETCH(int, position);

    // Pressed on the lower right, far from every point of the table.
    const float pressed = angleAt(300, 300);
    float last = pressed;
    QCOMPARE(drag(float(to.x()), float(to.y()), last), position);
    if (position == None) {
        QCOMPARE(last, pressed);
        return;
    }
    QCOMPARE(last, angleAt(float(to.x()), float(to.y())));
    // The same point again has not turned at all.
    QCOMPARE(drag(float(to.x()), float(to.y()), last), None);
}

void tst_dial::slowDragAddsUp()
{
    // Pressed pointing right (angle 0); one step is pi/232 = 0.01354 rad.
    float last = angleAt(300, 180);
    QCOMPARE(last, 0.0f);

    const auto dragTo = [&](double a) {
        const QPointF p = pointAt(a);
        return drag(float(p.x()), float(p.y()), last);
    };
    QCOMPARE(dragTo(0.005), None);
    QCOMPARE(dragTo(0.010), None);
    QCOMPARE(last, 0.0f);
    // 0.015 rad from the press: (90 - 0.859 degrees) x 232 / 180 = 114.89.
    QCOMPARE(dragTo(0.015), 114);
    // Measured from the accepted step now, not from the press.
    QCOMPARE(dragTo(0.020), None);
    QCOMPARE(dragTo(0.025), None);
    QCOMPARE(dragTo(0.030), 113); // 88.28 degrees -> 113.78
    // Backwards by less than a step is no step either.
    QCOMPARE(dragTo(0.020), None);
}

void tst_dial::jumpAcrossLeftEndIsAStep()
{
    // Just above the left end the angle is almost +pi, just below almost -pi:
    // the pointer moved two pixels, the angle by almost a full turn.
    float last = angleAt(0, 179);
    QVERIFY(last > 3.13f);
    QCOMPARE(drag(0, 181, last), 115);
    QVERIFY(last < -3.13f);
}

void tst_dial::wheel_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("delta");
    QTest::addColumn<int>("to");

    QTest::newRow("up from the start") << 0 << 120 << 1;
    QTest::newRow("down from the start") << 0 << -120 << 232;
    QTest::newRow("up from 232 wraps") << 232 << 120 << 1;
    QTest::newRow("down from 1 wraps") << 1 << -120 << 232;
    QTest::newRow("up to 232") << 231 << 120 << 232;
    QTest::newRow("zero delta steps down") << 100 << 0 << 99;
    QTest::newRow("any positive delta is one step") << 100 << 1 << 101;
    QTest::newRow("any negative delta is one step") << 100 << -480 << 99;
    // A reported position beyond a half turn comes back onto the scale.
    QTest::newRow("up from reported 255") << 255 << 120 << 24;
    QTest::newRow("down from reported 255") << 255 << -120 << 22;
}

void tst_dial::wheel()
{
    QFETCH(int, from);
    QFETCH(int, delta);
    QFETCH(int, to);
    QCOMPARE(Dial::WheelStep(from, delta), to);
}

void tst_dial::sendValue_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("value");

    QTest::newRow("0 would switch off") << 0 << 1;
    QTest::newRow("1") << 1 << 1;
    QTest::newRow("232") << 232 << 232;
    QTest::newRow("reported 255 unchanged") << 255 << 255;
}

void tst_dial::sendValue()
{
    QFETCH(int, position);
    QFETCH(int, value);
    QCOMPARE(int(Dial::SendValue(position)), value);
}

void tst_dial::picture_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<QPointF>("pitch");  // top-left of S_Pitch
    QTest::addColumn<QPointF>("pitch1"); // top-left of S_Pitch1
    QTest::addColumn<double>("line");    // degrees, D x 180 / 232
    QTest::addColumn<double>("lineTolerance");
    QTest::addColumn<int>("degrees"); // the read-out, D x 200 / 257

    // Dial at 60, 48, 360 x 360; pitch circles 180 x 180: centred at 150, 138,
    // 90 pixels off along the direction pi/2 - D pi / 232.
    QTest::newRow("0 up") << 0 << QPointF(150, 48) << QPointF(150, 228) << 0.0 << 1e-5 << 0;
    QTest::newRow("9") << 9 << QPointF(160.941, 48.668) << QPointF(139.059, 227.332) << 6.98276 << 1e-4 << 7;
    QTest::newRow("58 diagonal") << 58 << QPointF(213.640, 74.360) << QPointF(86.360, 201.640) << 45.0 << 1e-4
                                 << 45;
    QTest::newRow("116 right") << 116 << QPointF(240, 138) << QPointF(60, 138) << 90.0 << 1e-4 << 90;
    QTest::newRow("231") << 231 << QPointF(151.219, 227.992) << QPointF(148.781, 48.008) << 179.22414 << 1e-4
                         << 179;
    QTest::newRow("232 down") << 232 << QPointF(150, 228) << QPointF(150, 48) << 180.0 << 1e-4 << 180;
    QTest::newRow("reported 255") << 255 << QPointF(122.420, 223.670) << QPointF(177.580, 52.330) << 197.84483
                                  << 1e-4 << 198;
}

void tst_dial::picture()
{
    QFETCH(int, position);
    QFETCH(QPointF, pitch);
    QFETCH(QPointF, pitch1);
    QFETCH(double, line);
    QFETCH(double, lineTolerance);
    QFETCH(int, degrees);

    const float theta = Dial::AngleOfPosition(position);
    const auto at = Dial::PlacePitches(60, 48, 360, 360, 180, 180, theta);
    const double px = 0.002;
    QVERIFY2(std::abs(at.pitchX - pitch.x()) < px && std::abs(at.pitchY - pitch.y()) < px,
             qPrintable(QStringLiteral("S_Pitch at %1, %2").arg(at.pitchX).arg(at.pitchY)));
    QVERIFY2(std::abs(at.pitch1X - pitch1.x()) < px && std::abs(at.pitch1Y - pitch1.y()) < px,
             qPrintable(QStringLiteral("S_Pitch1 at %1, %2").arg(at.pitch1X).arg(at.pitch1Y)));
    const float turned = Dial::LineAngleOf(theta);
    QVERIFY2(std::abs(turned - line) <= lineTolerance, qPrintable(QStringLiteral("line at %1").arg(turned, 0, 'g', 9)));
    QCOMPARE(Dial::DegreesOf(position), degrees);
}

QTEST_APPLESS_MAIN(tst_dial)
#include "tst_dial.moc"
