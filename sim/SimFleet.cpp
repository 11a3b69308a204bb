#include "sim/SimFleet.h"

#include <memory>
#include <mutex>
#include <stdexcept>

SimFleet::SimFleet(const SimOptions &options, int count)
{
    if (count < 1 || (options.port != 0 && options.port + count - 1 > 65535))
        throw std::out_of_range("no " + std::to_string(count) + " ports from " + std::to_string(options.port));
    // The devices write lines from their own threads: one line at a time
    // reaches the sink, whole.
    SimLog::Sink sink;
    if (options.logSink) {
        auto lock = std::make_shared<std::mutex>();
        sink = [lock, shared = options.logSink](const std::string &line) {
            std::lock_guard hold(*lock);
            shared(line);
        };
    }
    for (int i = 0; i < count; ++i) {
        SimOptions own = options;
        if (options.port != 0)
            own.port = std::uint16_t(options.port + i);
        own.namedByPort = count > 1;
        own.logSink = sink;
        m_devices.push_back(std::make_unique<SimServer>(std::move(own)));
    }
}

SimFleet::~SimFleet()
{
    stop();
}

void SimFleet::start()
{
    for (std::size_t i = 0; i < m_devices.size(); ++i) {
        try {
            m_devices[i]->start();
        } catch (...) {
            stop();
            throw;
        }
    }
}

void SimFleet::stop()
{
    for (auto it = m_devices.rbegin(); it != m_devices.rend(); ++it)
        (*it)->stop();
}

std::string simFileForDevice(const std::string &path, std::uint16_t port)
{
    const std::size_t nameStart = path.find_last_of("/\\") == std::string::npos ? 0 : path.find_last_of("/\\") + 1;
    std::size_t dot = path.rfind('.');
    // A name that starts with its only dot (".image") has no extension.
    if (dot == std::string::npos || dot <= nameStart)
        dot = path.size();
    return path.substr(0, dot) + "-" + std::to_string(port) + path.substr(dot);
}
