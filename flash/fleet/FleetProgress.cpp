#include "flash/fleet/FleetProgress.h"

FleetProgress::FleetProgress(Write draw, bool terminal, std::size_t devices, std::int64_t imageSize)
    : m_draw(std::move(draw)), m_terminal(terminal), m_devices(devices), m_imageSize(imageSize),
      m_bytes(std::make_unique<std::atomic<std::int64_t>[]>(devices))
{
}

void FleetProgress::Started(std::size_t)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    ++m_running;
}

void FleetProgress::Acknowledged(std::size_t device, std::int64_t bytes)
{
    // Called for every block: no lock, the line is drawn from elsewhere.
    if (device < m_devices)
        m_bytes[device].store(bytes, std::memory_order_relaxed);
}

void FleetProgress::Finished(std::size_t, bool failed)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_running > 0)
        --m_running;
    ++m_done;
    m_failed += failed ? 1 : 0;
}

std::string FleetProgress::Line() const
{
    std::int64_t sent = 0;
    for (std::size_t i = 0; i < m_devices; ++i)
        sent += m_bytes[i].load(std::memory_order_relaxed);
    const std::int64_t all = m_imageSize * std::int64_t(m_devices);
    const int percent = all > 0 ? int(sent * 100 / all) : 0;
    std::size_t done, failed, running;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        done = m_done;
        failed = m_failed;
        running = m_running;
    }
    const auto n = [](auto value) { return std::to_string(value); };
    return "Devices: " + n(done) + " of " + n(m_devices) + " done, " + n(failed) + " failed, " + n(running) +
           " running; " + n(sent / 1000) + " of " + n(all / 1000) + " kB sent (" + n(percent) + "%)";
}

void FleetProgress::Print(const Write &to, std::string_view text)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    Wipe();
    to(text);
}

void FleetProgress::Redraw()
{
    if (!m_terminal)
        return;
    const std::string line = Line();
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_over)
        return;
    if (const std::string text = m_line.Draw(line); !text.empty())
        m_draw(text);
}

void FleetProgress::Done()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    Wipe();
    m_over = true;
}

void FleetProgress::Wipe()
{
    if (const std::string text = m_line.Wipe(); !text.empty())
        m_draw(text);
}
