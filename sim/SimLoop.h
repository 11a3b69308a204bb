#pragma once

#include "sim/SimUnit.h"

#include "os/Wake.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The one thread that serves every device of a process: one wait for all
// their sockets and their earliest timer, and each wake-up serves every
// device that is ready, so sixty-four devices cost one thread's wake-ups,
// not sixty-four.
//
//   SimLoop loop;
//   loop.start({&a, &b});   // each has listened already
//   ...
//   loop.stop();            // then a.end(), b.end()
class SimLoop
{
public:
    SimLoop() = default;
    ~SimLoop();
    SimLoop(const SimLoop &) = delete;
    SimLoop &operator=(const SimLoop &) = delete;

    // Throws std::system_error when it cannot start. failed, if given, is
    // called on the loop's thread when its wait fails and it serves no more;
    // failure() then says why.
    void start(std::vector<SimUnit *> devices, std::function<void()> failed = {});
    // Returns once the thread has ended; the devices are the caller's again.
    void stop();
    bool running() const { return m_thread.joinable(); }
    // Why the loop ended by itself; empty when it did not. Read after stop().
    const std::string &failure() const { return m_failure; }

private:
    void run();

    std::vector<SimUnit *> m_devices;
    std::thread m_thread;
    std::atomic<bool> m_stopping {false};
    std::unique_ptr<os::Wake> m_wake; // stop() rings it to end the wait
    std::function<void()> m_failed;
    std::string m_failure; // the loop's thread's until stop() joins it
};
