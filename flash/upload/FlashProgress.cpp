#include "flash/upload/FlashProgress.h"

#include "flash/upload/ProgressJson.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

std::string timeText(double seconds)
{
    const long long s = std::llround(std::max(0.0, seconds));
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

} // namespace

FlashProgress::FlashProgress(Mode mode, Write write, std::int64_t imageSize)
    : m_mode(mode), m_write(std::move(write)), m_size(imageSize)
{
}

void FlashProgress::Caption(UploadCaption caption)
{
    const bool clearing = caption == UploadCaption::Clearing;
    if (m_json && clearing)
        m_json->Enter(ProgressJson::Phase::Clearing);
    if (clearing == m_clearing)
        return;
    m_clearing = clearing;
    if (m_mode == Mode::Plain && clearing)
        m_write("Clearing memory...\n");
    if (m_mode == Mode::Terminal && clearing)
        Draw(std::string(UploadCaptionText(UploadCaption::Clearing)) + " 0", true);
}

void FlashProgress::ClearingCount(std::int64_t count)
{
    // The count shown before the size frame's answer is no clearing yet.
    if (m_mode == Mode::Terminal && m_clearing)
        Draw(std::string(UploadCaptionText(UploadCaption::Clearing)) + " " + std::to_string(count), true);
}

void FlashProgress::BytesSent(std::int64_t count, float percent)
{
    if (m_json)
        m_json->BytesSent(count);
    const auto now = Clock::now();
    if (count == 0)
        m_dataStart = now;
    // The last acknowledgement counts a whole block, also a short last one.
    const std::int64_t sent = std::min(count, m_size);
    if (m_acknowledged)
        m_acknowledged(sent);
    const int whole = std::clamp(int(std::floor(percent)), 0, 100);

    if (m_mode == Mode::Plain) {
        if (whole < m_nextTenth * 10)
            return;
        m_nextTenth = whole / 10 + 1;
        m_write("Bytes sent: " + std::to_string(sent) + " of " + std::to_string(m_size) + " (" +
                std::to_string(whole) + "%)\n");
        return;
    }
    if (m_mode != Mode::Terminal)
        return;
    const double seconds = std::chrono::duration<double>(now - m_dataStart).count();
    std::string line = "Bytes sent: " + std::to_string(sent) + " of " + std::to_string(m_size) + " (" +
                       std::to_string(whole) + "%)";
    if (seconds > 0 && sent > 0) {
        const double rate = double(sent) / seconds;
        char speed[32];
        std::snprintf(speed, sizeof speed, "%.1f kB/s", rate / 1000.0);
        line += std::string(", ") + speed + ", " + timeText(double(m_size - sent) / rate) + " left";
    }
    Draw(line, sent >= m_size || count == 0);
}

void FlashProgress::Draw(const std::string &line, bool force)
{
    if (const std::string text = m_line.Draw(line, force); !text.empty())
        m_write(text);
}

void FlashProgress::Done()
{
    if (m_line.Shown())
        m_write("\n");
    m_line.Forget();
}
