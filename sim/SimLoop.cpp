#include "sim/SimLoop.h"

#include "os/SocketError.h"
#include "os/Wait.h"

#include <algorithm>

namespace {

using Clock = SimUnit::Clock;
using std::chrono::milliseconds;

// Every wait of the loop is bounded, whatever the timers say.
constexpr milliseconds LongestWait {1000};

// To the microsecond: the devices' timers fall anywhere between whole
// milliseconds, and a wait rounded up to one would hold each reply late.
std::chrono::microseconds pollTimeout(Clock::time_point now, Clock::time_point deadline)
{
    if (deadline <= now)
        return std::chrono::microseconds(0);
    if (deadline - now >= LongestWait)
        return LongestWait;
    // Rounded up, so a timer a fraction of a microsecond away does not spin the loop.
    return std::chrono::ceil<std::chrono::microseconds>(deadline - now);
}

} // namespace

SimLoop::~SimLoop()
{
    stop();
}

void SimLoop::start(std::vector<SimUnit *> devices, std::function<void()> failed)
{
    if (running())
        return;
    m_wake = std::make_unique<os::Wake>();
    m_devices = std::move(devices);
    m_failed = std::move(failed);
    m_failure.clear();
    m_stopping = false;
    m_thread = std::thread([this] { run(); });
}

void SimLoop::stop()
{
    if (!running())
        return;
    m_stopping = true;
    m_wake->Ring();
    m_thread.join();
    m_wake.reset();
}

void SimLoop::run()
{
    const std::size_t count = m_devices.size();
    for (SimUnit *device : m_devices)
        device->begin(Clock::now());

    // The wait's entries: the wake first, then those devices that wait for
    // a socket (waiting[k] is the device of entry k + 1); revents[i] is what
    // came for device i.
    std::vector<os::WaitEntry> entries;
    std::vector<std::size_t> waiting;
    std::vector<short> revents(count);
    std::size_t first = 0;

    while (!m_stopping) {
        Clock::time_point now = Clock::now();
        Clock::time_point deadline = Clock::time_point::max();
        entries.assign(1, {m_wake->Handle(), os::WaitReadable, 0});
        waiting.clear();
        for (std::size_t i = 0; i < count; ++i) {
            const os::WaitEntry entry = m_devices[i]->waitFor();
            if (entry.handle != os::NoSocket) {
                entries.push_back(entry);
                waiting.push_back(i);
            }
            deadline = std::min(deadline, m_devices[i]->deadline());
        }

        // An interrupted wait is a short one: the loop looks again.
        if (os::WaitForSockets(entries.data(), entries.size(), pollTimeout(now, deadline)) < 0) {
            const int err = os::LastSocketError();
            if (!os::IsInterrupted(err)) {
                // Nothing is served from here on; listeners that stayed open
                // would take connections into their backlog and never answer.
                m_failure = "poll failed: " + os::SocketErrorText(err);
                for (SimUnit *device : m_devices)
                    device->note(m_failure);
                if (m_failed)
                    m_failed();
                break;
            }
            for (os::WaitEntry &e : entries)
                e.revents = 0;
        }
        if (m_stopping)
            break;
        if (entries[0].revents & os::WaitReadable)
            m_wake->Drain();
        std::fill(revents.begin(), revents.end(), short(0));
        for (std::size_t k = 0; k < waiting.size(); ++k)
            revents[waiting[k]] = entries[k + 1].revents;

        // Every device that is ready, each once a round, starting with the
        // next one each round, so that no device always waits for all the
        // others' work. Each reads its clock afresh: its timers run from
        // when it is served.
        for (std::size_t n = 0; n < count; ++n) {
            const std::size_t i = (first + n) % count;
            now = Clock::now();
            if (revents[i] != 0 || m_devices[i]->deadline() <= now)
                m_devices[i]->service(revents[i], now);
        }
        if (count > 0)
            first = (first + 1) % count;
    }
}
