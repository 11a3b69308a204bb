#include "sim/SimServer.h"

SimServer::SimServer(SimOptions options)
    : m_device(std::move(options))
{
}

SimServer::~SimServer()
{
    stop();
}

void SimServer::start()
{
    if (m_loop.running())
        return;
    m_device.listen();
    try {
        m_loop.start({&m_device});
    } catch (...) {
        m_device.end();
        throw;
    }
}

void SimServer::stop()
{
    if (!m_loop.running())
        return;
    m_loop.stop();
    m_device.end();
}
