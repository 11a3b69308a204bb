#include "sim/SimLog.h"

#include "os/LocalTime.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace {

std::string timeOfDay()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::tm local = os::LocalTime(seconds);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec, int(ms));
    return text;
}

} // namespace

// Quiet frames imply quiet status, since status frames are frames too.
SimLog::SimLog(Sink sink, bool quietStatus, bool quietFrames)
    : m_sink(std::move(sink))
    , m_quietStatus(quietStatus || quietFrames)
    , m_quietFrames(quietFrames)
{
}

void SimLog::received(std::string_view name, std::string_view values)
{
    if (!m_quietFrames)
        write("RX", name, values);
}

void SimLog::sent(std::string_view name, std::string_view values)
{
    if (!m_quietFrames)
        write("TX", name, values);
}

void SimLog::sentStatus(std::string_view name, std::string_view values)
{
    if (!m_quietStatus)
        write("TX", name, values);
}

void SimLog::note(std::string_view text)
{
    // Notes ignore both quiet flags.
    write("--", text, {});
}

void SimLog::write(std::string_view tag, std::string_view name, std::string_view values)
{
    if (!m_sink)
        return;
    std::string line;
    if (!m_device.empty()) {
        line = m_device;
        line += ' ';
    }
    line += timeOfDay();
    line += ' ';
    line += tag;
    line += ' ';
    line += name;
    if (!values.empty()) {
        line += ' ';
        line += values;
    }
    // The mutex is not recursive, so a sink must not log through this same object.
    std::lock_guard lock(m_mutex);
    m_sink(line);
}
