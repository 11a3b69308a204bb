/*
 * Runs one simulated device in small steps, without a thread or a wait of its own: waitFor() and
 * deadline() tell the loop what to wait for, and service() acts on what came. The listener,
 * m_panel and m_relistenAt hold the state between steps; a closed listener means refusing until
 * m_relistenAt. listen() has to come before begin(), which checks whether the listener is still
 * open.
 */
#include "sim/SimUnit.h"

#include "sim/SimConnection.h"
#include "sim/SimFleet.h"

#include <algorithm>
#include <system_error>

namespace {

using Clock = SimUnit::Clock;
using std::chrono::milliseconds;

// Pause between attempts while the port cannot be bound again.
constexpr milliseconds RelistenRetry {200};

} // namespace

SimUnit::SimUnit(SimOptions options)
    : m_options(std::move(options))
    , m_log(m_options.logSink, m_options.quietStatus, m_options.quietFrames)
    , m_imagePathGiven(m_options.saveImagePath)
{
}

// Defined here because deleting the connections needs the full SimConnection type, which the
// header only declares.
SimUnit::~SimUnit() = default;

void SimUnit::listen()
{
    m_listener = os::Socket::Listen(m_options.address, m_options.port);
    try {
        // Read back from the socket, since the port asked for may be 0.
        m_port = m_listener.LocalPort();
    } catch (...) {
        m_listener.Close();
        throw;
    }
    // Set only once nothing more can fail in opening the port, so end() after a failed listen()
    // does nothing.
    m_listened = true;
    if (m_options.namedByPort) {
        m_log.setDevice(m_options.address + ":" + std::to_string(m_port.load()));
        if (!m_imagePathGiven.empty())
            m_options.saveImagePath = simFileForDevice(m_imagePathGiven, m_port.load());
    }
    m_log.note("listening on " + m_options.address + ":" + std::to_string(m_port.load()));
    if (m_options.refuseStartMs > 0) {
        // The port stays known; the listener comes back on it when the time is up.
        m_listener.Close();
        m_log.note("refusing connections for " + std::to_string(m_options.refuseStartMs) + " ms");
    }
}

void SimUnit::begin(Clock::time_point now)
{
    m_faults = SimFaultBudget(m_options.faultTimes);
    m_motor = SimMotor(m_options.rampRate);
    m_version = m_options.version;
    m_recorder.update([version = m_version](SimCounters &c) { c.version = version; });
    // The refusal at start is counted from here, not from listen(). max() stands for no timer.
    m_relistenAt = m_listener.IsOpen() ? Clock::time_point::max() : now + milliseconds(m_options.refuseStartMs);
}

os::WaitEntry SimUnit::waitFor() const
{
    // One panel at a time: the next one waits in the backlog until this one
    // goes. A silent device waits for nothing: it neither reads nor accepts.
    if (m_panel && !m_panel->silent())
        return {m_panel->handle(), m_panel->events(), 0};
    if (!m_panel && m_listener.IsOpen())
        return {m_listener.Handle(), os::WaitReadable, 0};
    return {os::NoSocket, 0, 0};
}

Clock::time_point SimUnit::deadline() const
{
    Clock::time_point next = m_panel && !m_panel->silent() ? m_panel->deadline() : Clock::time_point::max();
    // The earlier of the two timers wins: a panel due in 500 ms and a relisten due in 200 ms give
    // 200 ms.
    if (!m_listener.IsOpen())
        next = std::min(next, m_relistenAt);
    return next;
}

void SimUnit::service(short revents, Clock::time_point now)
{
    if (!m_listener.IsOpen() && now >= m_relistenAt)
        relisten(now);

    if (m_panel) {
        if (!m_panel->silent())
            m_panel->service(revents, now);
        // Tested before silent() and finished(), so that a rebooted connection is parked with its
        // socket open. The move empties m_panel, which lets the next pass accept.
        if (m_panel->rebooted()) {
            m_abandoned.push_back(std::move(m_panel));
            m_log.note("accepting a new connection");
        } else if (m_panel->silent()) {
            // Without power the device answers no one: connections are refused from now on.
            if (m_listener.IsOpen())
                refuse(Clock::time_point::max(), "refusing connections");
        } else if (m_panel->finished()) {
            m_panel.reset();
            // take() stands last, so it is called only when a refusal is configured and the
            // listener is open to be closed.
            if (m_options.refuseMs > 0 && m_listener.IsOpen() && m_faults.take(SimFaultBudget::Refuse))
                refuse(now + milliseconds(m_options.refuseMs),
                       "refusing connections for " + std::to_string(m_options.refuseMs) + " ms");
        }
    } else if (m_listener.IsOpen() && (revents & os::WaitReadable)) {
        std::string peer;
        os::Socket accepted = m_listener.Accept(peer);
        if (accepted.IsOpen()) {
            m_panel = std::make_unique<SimConnection>(
                std::move(accepted), SimContext {m_options, m_log, m_recorder, m_faults, m_motor, m_version});
            m_recorder.update([](SimCounters &c) { ++c.connections; });
            m_log.note("panel connected from " + peer);
        }
    }
}

void SimUnit::relisten(Clock::time_point now)
{
    try {
        // Uses the port first bound, not the option: with port 0 the device would come back
        // somewhere else.
        m_listener = os::Socket::Listen(m_options.address, m_port.load());
        m_relistenAt = Clock::time_point::max();
        m_log.note("accepting connections again");
    } catch (const std::system_error &e) {
        m_log.note(std::string("cannot listen yet: ") + e.what());
        m_relistenAt = now + RelistenRetry;
    }
}

void SimUnit::refuse(Clock::time_point until, const std::string &why)
{
    m_listener.Close();
    m_relistenAt = until;
    m_log.note(why);
}

void SimUnit::end()
{
    // m_listened stays true while a refusal has the listener closed, so stopping then still drops
    // the connections. A second call does nothing.
    if (!m_listened)
        return;
    m_panel.reset();
    m_abandoned.clear();
    m_listener.Close();
    m_listened = false;
    m_log.note("stopped");
}
