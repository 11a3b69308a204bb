#include "flash/upload/ProgressJson.h"

#include "flash/output/JsonWriter.h"
#include "link/TransferFrames.h"

#include <algorithm>
#include <cmath>

namespace {

const char *nameOf(ProgressJson::Phase phase)
{
    switch (phase) {
    case ProgressJson::Phase::Connect:
        return "connect";
    case ProgressJson::Phase::Size:
        return "size";
    case ProgressJson::Phase::Clearing:
        return "clearing";
    case ProgressJson::Phase::Blocks:
        return "blocks";
    case ProgressJson::Phase::Verify:
        return "verify";
    case ProgressJson::Phase::Done:
        break;
    }
    return "done";
}

std::int64_t blocksOf(std::int64_t bytes)
{
    constexpr auto payload = std::int64_t(Transfer::BlockPayload);
    return (bytes + payload - 1) / payload;
}

} // namespace

ProgressJson::ProgressJson(Write write, std::string host, int port, std::int64_t imageSize)
    : m_write(std::move(write)), m_host(std::move(host)), m_port(port), m_size(imageSize)
{
}

void ProgressJson::Attempt(int attempt)
{
    m_attempt = attempt;
    m_bytes = 0;
    m_rate = 0;
    m_phase = Phase::Connect;
    Emit();
}

void ProgressJson::Enter(Phase phase)
{
    if (m_written && phase == m_phase)
        return;
    m_phase = phase;
    if (phase == Phase::Blocks)
        m_blocksStart = Clock::now();
    Emit();
}

void ProgressJson::BytesSent(std::int64_t count)
{
    // The last acknowledgement counts a whole block, also a short last one.
    m_bytes = std::clamp<std::int64_t>(count, 0, m_size);
    if (m_phase != Phase::Blocks) {
        Enter(Phase::Blocks);
        return;
    }
    const auto now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - m_blocksStart).count();
    if (seconds > 0)
        m_rate = std::llround(double(m_bytes) / seconds);
    if (now - m_lastWrite >= Every)
        Emit();
}

void ProgressJson::Done(const std::string &result, int exitCode)
{
    if (m_done)
        return;
    m_phase = Phase::Done;
    Emit(&result, exitCode);
    m_done = true;
}

void ProgressJson::Emit(const std::string *result, int exitCode)
{
    if (m_done)
        return;
    JsonObject object;
    object.Integer("attempt", m_attempt)
        .Integer("block", blocksOf(m_bytes))
        .Integer("blocks", blocksOf(m_size))
        .Integer("bytes", m_bytes)
        .Integer("bytes_per_second", m_rate);
    if (result)
        object.Integer("exit_code", exitCode);
    object.Text("host", m_host).Integer("image_size", m_size).Text("phase", nameOf(m_phase)).Integer("port", m_port);
    if (result)
        object.Text("result", *result);
    m_write(object.Json() + "\n");
    m_written = true;
    m_lastWrite = Clock::now();
}
