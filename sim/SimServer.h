#pragma once

#include "sim/SimCounters.h"
#include "sim/SimLog.h"
#include "sim/SimOptions.h"

#include "os/Socket.h"
#include "os/Wake.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The simulated device: a TCP server on its own thread that serves one panel
// at a time and accepts the next when it goes.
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

    std::uint16_t port() const { return m_port.load(); }
    SimCounters counters() const { return m_recorder.counters(); }
    SimBytes lastImage() const { return m_recorder.image(); } // of the latest completed upload

private:
    void run();

    SimOptions m_options;
    SimLog m_log;
    std::string m_imagePathGiven; // --save as given; a device of several saves under a name with its port
    SimRecorder m_recorder;
    std::thread m_thread;
    std::atomic<bool> m_stopping {false};
    std::atomic<std::uint16_t> m_port {0};
    std::unique_ptr<os::Wake> m_wake; // stop() rings it to end the wait
    os::Socket m_listener;            // the server thread's once it runs
};
