#pragma once

#include <cstdint>
#include <optional>

// The dial's arithmetic. The floating-point types are part of the result:
// the documented positions at the diagonals and centre lines depend on them.
namespace Dial {

constexpr double PI = 3.141592654;             // ten digits, as the device's scale was drawn
constexpr double StepThreshold = PI / 232;     // least turn between two accepted drag steps
constexpr int HalfTurn = 232;                  // positions per half turn
constexpr float UpAngle = 1.5707963705062866f; // pi/2 as a single: position 0 points up

// Angle of a point in the dial's own coordinates (Y down): 0 right, pi/2 up.
float PointerAngle(float x, float y, float width, float height);
// The position a pointer angle points at, wrapped into 0..232.
std::int32_t PositionOfAngle(float angle);
// One drag event at (x, y). Points on the centre lines never count, and a turn
// of less than one step from lastAngle is not taken, so slow movements add up.
// An accepted step stores its angle in lastAngle and yields its position.
std::optional<std::int32_t> DragTo(float x, float y, float width, float height, float &lastAngle);
// One wheel notch from position; a zero delta counts as a step down.
std::int32_t WheelStep(std::int32_t position, int wheelDelta);
// The value SetPosition carries for a dial position: 0 would switch off.
std::uint8_t SendValue(std::int32_t position);

// Direction of a position, counter-clockwise from the right.
float AngleOfPosition(std::int32_t position);
// Turn of the null line in degrees for a direction.
float LineAngleOf(float theta);
// The degree read-out: x 200 / 257, truncated.
std::int32_t DegreesOf(std::int32_t position);

struct PitchPlacement
{
    float pitchX, pitchY;   // the circle on the direction
    float pitch1X, pitch1Y; // the circle opposite
};
// Top-left corners of the two pitch circles on the axis of theta.
PitchPlacement PlacePitches(float dialX, float dialY, float dialW, float dialH, float pitchW, float pitchH,
                            float theta);

} // namespace Dial
