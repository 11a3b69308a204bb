#include "sim/SimServer.h"

#include "sim/SimConnection.h"
#include "sim/SimFaults.h"
#include "sim/SimFleet.h"
#include "sim/SimMotor.h"

#include "os/SocketError.h"
#include "os/Wait.h"

#include <algorithm>
#include <memory>
#include <system_error>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Every wait of the loop is bounded, whatever the timers say.
constexpr milliseconds LongestWait {1000};
constexpr milliseconds RelistenRetry {200};

int pollTimeout(Clock::time_point now, Clock::time_point deadline)
{
    if (deadline <= now)
        return 0;
    if (deadline - now >= LongestWait)
        return int(LongestWait.count());
    // Rounded up, so a timer less than 1 ms away does not spin the loop.
    return int(std::chrono::ceil<milliseconds>(deadline - now).count());
}

} // namespace

SimServer::SimServer(SimOptions options)
    : m_options(std::move(options))
    , m_log(m_options.logSink, m_options.quietStatus, m_options.quietFrames)
    , m_imagePathGiven(m_options.saveImagePath)
{
}

SimServer::~SimServer()
{
    stop();
}

void SimServer::start()
{
    if (m_thread.joinable())
        return;
    m_listener = os::Socket::Listen(m_options.address, m_options.port);
    try {
        m_port = m_listener.LocalPort();
        m_wake = std::make_unique<os::Wake>();
    } catch (...) {
        m_listener.Close();
        throw;
    }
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
    m_stopping = false;
    m_thread = std::thread([this] { run(); });
}

void SimServer::stop()
{
    if (!m_thread.joinable())
        return;
    m_stopping = true;
    m_wake->Ring();
    m_thread.join();
    m_wake.reset();
    m_listener.Close();
    m_log.note("stopped");
}

void SimServer::run()
{
    SimFaultBudget faults(m_options.faultTimes);
    SimMotor motor(m_options.rampRate);
    std::uint8_t version = m_options.version;
    m_recorder.update([version](SimCounters &c) { c.version = version; });
    const SimContext context {m_options, m_log, m_recorder, faults, motor, version};

    std::unique_ptr<SimConnection> panel;
    // Connections a reboot left open, as the device's old life leaves them:
    // never read or written, closed when the server stops.
    std::vector<std::unique_ptr<SimConnection>> abandoned;
    Clock::time_point relistenAt = Clock::time_point::max();
    if (!m_listener.IsOpen())
        relistenAt = Clock::now() + milliseconds(m_options.refuseStartMs);

    while (!m_stopping) {
        Clock::time_point now = Clock::now();
        if (!m_listener.IsOpen() && now >= relistenAt) {
            try {
                m_listener = os::Socket::Listen(m_options.address, m_port.load());
                relistenAt = Clock::time_point::max();
                m_log.note("accepting connections again");
            } catch (const std::system_error &e) {
                m_log.note(std::string("cannot listen yet: ") + e.what());
                relistenAt = now + RelistenRetry;
            }
        }

        os::WaitEntry fds[2] = {{m_wake->Handle(), os::WaitReadable, 0}, {os::NoSocket, 0, 0}};
        // One panel at a time: the next one waits in the backlog until this one
        // goes. A silent device polls nothing: it neither reads nor accepts.
        if (panel && !panel->silent())
            fds[1] = {panel->handle(), panel->events(), 0};
        else if (!panel && m_listener.IsOpen())
            fds[1] = {m_listener.Handle(), os::WaitReadable, 0};
        Clock::time_point deadline = panel && !panel->silent() ? panel->deadline() : Clock::time_point::max();
        if (!m_listener.IsOpen())
            deadline = std::min(deadline, relistenAt);

        // An interrupted wait is a short one: the loop looks again.
        if (os::WaitForSockets(fds, fds[1].handle != os::NoSocket ? 2 : 1, pollTimeout(now, deadline)) < 0) {
            const int err = os::LastSocketError();
            if (!os::IsInterrupted(err)) {
                m_log.note("poll failed: " + os::SocketErrorText(err));
                break;
            }
        }
        if (m_stopping)
            break;
        if (fds[0].revents & os::WaitReadable)
            m_wake->Drain();
        now = Clock::now();

        if (panel) {
            if (!panel->silent())
                panel->service(fds[1].revents, now);
            if (panel->rebooted()) {
                abandoned.push_back(std::move(panel));
                m_log.note("accepting a new connection");
            } else if (panel->silent()) {
                // Without power the device answers no one: connections are refused from now on.
                if (m_listener.IsOpen()) {
                    m_listener.Close();
                    relistenAt = Clock::time_point::max();
                    m_log.note("refusing connections");
                }
            } else if (panel->finished()) {
                panel.reset();
                if (m_options.refuseMs > 0 && m_listener.IsOpen() && faults.take(SimFaultBudget::Refuse)) {
                    m_listener.Close();
                    relistenAt = now + milliseconds(m_options.refuseMs);
                    m_log.note("refusing connections for " + std::to_string(m_options.refuseMs) + " ms");
                }
            }
        } else if (m_listener.IsOpen() && (fds[1].revents & os::WaitReadable)) {
            std::string peer;
            os::Socket accepted = m_listener.Accept(peer);
            if (accepted.IsOpen()) {
                panel = std::make_unique<SimConnection>(std::move(accepted), context);
                m_recorder.update([](SimCounters &c) { ++c.connections; });
                m_log.note("panel connected from " + peer);
            }
        }
    }
}
