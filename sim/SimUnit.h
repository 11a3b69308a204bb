#pragma once

#include "sim/SimCounters.h"
#include "sim/SimFaults.h"
#include "sim/SimLog.h"
#include "sim/SimMotor.h"
#include "sim/SimOptions.h"

#include "os/Socket.h"
#include "os/Wait.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SimConnection;

// One simulated device as a SimLoop drives it, beside others on the same
// thread: its listener, the one panel it serves (the next waits in the
// backlog), the refusals, and the connections a mute or a reboot left open.
// What a panel's connection does is SimConnection's.
//
//   device.listen();                     // caller's thread, before the loop
//   loop: device.begin(now) once, then
//         entry = device.waitFor();      // what to wait for; NoSocket: nothing
//         wait until entry.revents or device.deadline() ...
//         device.service(entry.revents, now);
//   device.end();                        // once the loop has stopped
class SimUnit
{
public:
    using Clock = std::chrono::steady_clock;

    explicit SimUnit(SimOptions options);
    ~SimUnit();
    SimUnit(const SimUnit &) = delete;
    SimUnit &operator=(const SimUnit &) = delete;

    // Binds the listener, so port() is known on return; throws
    // std::system_error when it cannot listen.
    void listen();
    bool listening() const { return m_listened; } // from listen() to end()

    // The loop's thread from here to end().
    // A device fresh from power-on: its own version, faults and motor.
    void begin(Clock::time_point now);
    os::WaitEntry waitFor() const;
    Clock::time_point deadline() const; // the next timer; max() when none
    // revents: what came for waitFor()'s entry, 0 when only a timer is due.
    void service(short revents, Clock::time_point now);
    void note(const std::string &text) { m_log.note(text); }

    // Closes every connection and the listener; the loop must have stopped.
    void end();

    std::uint16_t port() const { return m_port.load(); }
    SimCounters counters() const { return m_recorder.counters(); }
    SimBytes lastImage() const { return m_recorder.image(); }

private:
    void relisten(Clock::time_point now);
    void refuse(Clock::time_point until, const std::string &why);

    SimOptions m_options;
    SimLog m_log;
    std::string m_imagePathGiven; // --save as given; a device of several saves under a name with its port
    SimRecorder m_recorder;
    std::atomic<std::uint16_t> m_port {0};
    bool m_listened = false;

    // What lasts from power-on to stop, whichever panel comes.
    SimFaultBudget m_faults {0};
    SimMotor m_motor {0};
    std::uint8_t m_version = 0;

    os::Socket m_listener;
    Clock::time_point m_relistenAt = Clock::time_point::max(); // while the listener is closed
    std::unique_ptr<SimConnection> m_panel;
    // Connections a reboot left open, as the device's old life leaves them:
    // never read or written, closed when the device stops.
    std::vector<std::unique_ptr<SimConnection>> m_abandoned;
};
