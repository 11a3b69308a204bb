#pragma once

#include "sim/SimLoop.h"
#include "sim/SimOptions.h"
#include "sim/SimUnit.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Several independent devices in one process, each a SimUnit with its own
// state, version, faults and saved image, all served by one thread (SimLoop):
// a wake-up serves every device that is ready. Device i listens on
// options.port + i; with port 0 each picks a free port of its own. With more
// than one, each log line starts with the device's ADDRESS:PORT.
//
//   SimFleet fleet(options, 3);
//   fleet.start();             // all three listen once this returns
//   fleet.device(1).port() ...
class SimFleet
{
public:
    SimFleet(const SimOptions &options, int count);
    ~SimFleet();
    SimFleet(const SimFleet &) = delete;
    SimFleet &operator=(const SimFleet &) = delete;

    // All listen, or none does: when one cannot, those already started stop
    // again and its std::system_error (naming its port) is thrown. None is
    // served before all listen. failed is as SimLoop::start has it.
    void start(std::function<void()> failed = {});
    void stop();
    // Why serving ended by itself; empty when it did not. Read after stop().
    const std::string &failure() const { return m_loop.failure(); }

    int size() const { return int(m_devices.size()); }
    SimUnit &device(int i) { return *m_devices[std::size_t(i)]; }

private:
    std::vector<std::unique_ptr<SimUnit>> m_devices;
    SimLoop m_loop;
};

// The file a device of several saves its image to: the port goes before the
// extension of the file's name ("dir/RECEIVED.BIN", 55557 -> "dir/RECEIVED-55557.BIN").
std::string simFileForDevice(const std::string &path, std::uint16_t port);
