#include "flash/Interrupt.h"

#include "os/StopSignals.h"

#include <atomic>
#include <cstdint>

namespace {

std::atomic<bool> requested{false};
// When the first request came, in ms of a monotonic clock.
std::atomic<std::int64_t> firstAt{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<std::int64_t>::is_always_lock_free,
              "set from a signal handler");

// Notes a request. False when it is a second one that came too late to be
// the same: it then ends the process.
bool request()
{
    const std::int64_t nowMs = os::MonotonicMs();
    if (!requested.exchange(true)) {
        firstAt.store(nowMs);
        return true;
    }
    return nowMs - firstAt.load() < InterruptRepeatMs;
}

} // namespace

void InstallInterruptHandler()
{
    // SIGTERM too (timeout's default, a service manager's stop): the report
    // is printed however the upload is stopped. The request cuts a receive
    // waiting for the device short.
    os::OnStopRequest(request);
}

bool InterruptRequested()
{
    return requested.load();
}
