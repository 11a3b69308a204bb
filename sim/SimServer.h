#pragma once

#include "sim/SimCounters.h"
#include "sim/SimUnit.h"
#include "sim/SimLoop.h"
#include "sim/SimOptions.h"

#include <cstdint>

// The simulated device: a TCP server on a thread of its own that serves one
// panel at a time and accepts the next when it goes. (The devices of a
// SimFleet are SimUnits served by the fleet's one thread.)
//
//   SimOptions options;
//   options.port = 0;          // any free port
//   SimServer device(options);
//   device.start();            // listening once this returns
//   connect to 127.0.0.1:device.port() ...
//   device.counters().blocks ...
//   device.stop();             // also done by the destructor
class SimServer
{
public:
    explicit SimServer(SimOptions options);
    ~SimServer();
    SimServer(const SimServer &) = delete;
    SimServer &operator=(const SimServer &) = delete;

    // Binds the listener in the caller's thread, so port() is known on return;
    // throws std::system_error when it cannot listen.
    void start();
    void stop();

    std::uint16_t port() const { return m_device.port(); }
    SimCounters counters() const { return m_device.counters(); }
    SimBytes lastImage() const { return m_device.lastImage(); } // of the latest completed upload

private:
    SimUnit m_device;
    SimLoop m_loop;
};
