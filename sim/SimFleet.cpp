#include "sim/SimFleet.h"

#include <memory>
#include <stdexcept>

SimFleet::SimFleet(const SimOptions &options, int count)
{
    if (count < 1 || (options.port != 0 && options.port + count - 1 > 65535))
        throw std::out_of_range("no " + std::to_string(count) + " ports from " + std::to_string(options.port));
    for (int i = 0; i < count; ++i) {
        SimOptions own = options;
        if (options.port != 0)
            own.port = std::uint16_t(options.port + i);
        own.namedByPort = count > 1;
        m_devices.push_back(std::make_unique<SimUnit>(std::move(own)));
    }
}

SimFleet::~SimFleet()
{
    stop();
}

void SimFleet::start(std::function<void()> failed)
{
    if (m_loop.running())
        return;
    try {
        std::vector<SimUnit *> served;
        for (const std::unique_ptr<SimUnit> &device : m_devices) {
            device->listen();
            served.push_back(device.get());
        }
        m_loop.start(std::move(served), std::move(failed));
    } catch (...) {
        stop();
        throw;
    }
}

void SimFleet::stop()
{
    m_loop.stop();
    for (auto it = m_devices.rbegin(); it != m_devices.rend(); ++it)
        (*it)->end();
}

std::string simFileForDevice(const std::string &path, std::uint16_t port)
{
    // A dot in a directory does not count: "a.b/image" has its dot at 1 and its name at 4, giving
    // "a.b/image-55557".
    const std::size_t nameStart = path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1;
    std::size_t dot = path.rfind('.');
    // A name that starts with its only dot (".image") has no extension.
    if (dot == std::string::npos || dot <= nameStart)
        dot = path.size();
    return path.substr(0, dot) + "-" + std::to_string(port) + path.substr(dot);
}
