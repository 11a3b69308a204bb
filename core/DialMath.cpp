/*
 * Converts between pointer coordinates, angles and dial positions. A drag goes through
 * PointerAngle and PositionOfAngle, with the caller keeping the last accepted angle between
 * events; AngleOfPosition leads back from a position to a direction for drawing.
 */
#include "core/DialMath.h"

#include <cmath>

namespace Dial {

float PointerAngle(float x, float y, float width, float height)
{
    return std::atan2(height / 2 - y, x - width / 2); // float overload: single precision
}

std::int32_t PositionOfAngle(float angle)
{
    const double a = angle;
    // Up gives 0 and right gives 116. Left gives -116, which wraps to 116 as well, because a
    // position names an axis and opposite directions share it.
    auto p = static_cast<std::int32_t>(((PI - a) * 180 / PI - 90) * 232 / 180); // truncates toward zero
    if (p < 0)
        p += HalfTurn;
    else if (p > HalfTurn)
        p -= HalfTurn;
    return p;
}

std::optional<std::int32_t> DragTo(float x, float y, float width, float height, float &lastAngle)
{
    if (x == width / 2 || y == height / 2)
        return std::nullopt;
    const float a = PointerAngle(x, y, width, height);
    const float d = std::fabs(a - lastAngle); // single precision, like the angles
    if (d < StepThreshold)
        return std::nullopt;
    lastAngle = a;
    return PositionOfAngle(a);
}

std::int32_t WheelStep(std::int32_t position, int wheelDelta)
{
    std::int32_t p = position + (wheelDelta > 0 ? 1 : -1);
    // Steps stay within 1..232: down from 1 gives 232, and up from 232 gives 1.
    if (p <= 0)
        p = HalfTurn;
    else if (p > HalfTurn)
        p -= HalfTurn;
    return p;
}

std::uint8_t SendValue(std::int32_t position)
{
    return static_cast<std::uint8_t>(position == 0 ? 1 : position);
}

float AngleOfPosition(std::int32_t position)
{
    if (position == 0)
        return UpAngle;
    const std::int32_t d180 = position * 180;
    return static_cast<float>(PI - (d180 / 232.0 + 90) * PI / 180);
}

float LineAngleOf(float theta)
{
    return static_cast<float>((PI - double(theta)) * 180 / PI - 90);
}

std::int32_t DegreesOf(std::int32_t position)
{
    // Integer division: 116 reads 90 and 232 reads 180.
    return position * 200 / 257;
}

PitchPlacement PlacePitches(float dialX, float dialY, float dialW, float dialH, float pitchW, float pitchH,
                            float theta)
{
    const float rx = (dialW - pitchW) / 2;
    const float ry = (dialH - pitchH) / 2;
    const float cx = dialX + rx;
    const float cy = dialY + ry;
    const float c = std::cos(theta);
    const float s = std::sin(theta);
    // Y grows downwards, hence the minus for the sine. The radii are half the free space, so at
    // angle 0 the first circle touches the dial's right edge from inside.
    return {cx + rx * c, cy - ry * s, cx - rx * c, cy + ry * s};
}

} // namespace Dial
