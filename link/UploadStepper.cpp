#include "link/UploadStepper.h"

#include <stdexcept>

enum class UploadStepper::Phase : int { Idle };
enum class UploadStepper::Wait : int { None };

void UploadStepper::Prepare()
{
    Transferring = false;
    m_transferStep = 1;
}

void UploadStepper::Start(std::span<const std::uint8_t> image, const Limits &limits)
{
    m_image = image;
    m_limits = limits;
    Transferring = true;
}

void UploadStepper::Start(std::span<const std::uint8_t> image)
{
    Start(image, Limits{});
}

UploadStepper::Action UploadStepper::Next()
{
    throw std::logic_error("not yet");
}

bool UploadStepper::Waiting(std::int32_t) const
{
    return false;
}

void UploadStepper::Replied(std::int32_t code)
{
    m_code = code;
}

void UploadStepper::WatchdogExpired()
{
    Transferring = false;
}

int UploadStepper::ClearingTick()
{
    return ++m_clearingCount;
}

int UploadStepper::ClearingTick(int shown)
{
    m_clearingCount = shown;
    return ClearingTick();
}

void UploadStepper::Failed()
{
    Transferring = false;
    m_failed = true;
}
