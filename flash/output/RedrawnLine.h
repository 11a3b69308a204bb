#pragma once

#include <chrono>
#include <cstddef>
#include <string>

// One line of progress on a terminal, drawn again in place: the text to
// write for each drawing, at most every RedrawEvery, and for wiping it. The
// caller writes the text and keeps it to one thread at a time.
class RedrawnLine
{
public:
    using Clock = std::chrono::steady_clock;
    // A fast link acknowledges thousands of blocks a second.
    static constexpr std::chrono::milliseconds RedrawEvery{100};

    // "\r" and line, with spaces over what a longer line before left behind;
    // empty when it was drawn less than RedrawEvery ago, unless forced.
    std::string Draw(const std::string &line, bool force = false)
    {
        const auto now = Clock::now();
        if (!force && now - m_lastDraw < RedrawEvery)
            return {};
        m_lastDraw = now;
        std::string text = "\r" + line;
        if (line.size() < m_width)
            text.append(m_width - line.size(), ' ');
        m_width = line.size();
        m_shown = true;
        return text;
    }

    // Blanks the line and puts the cursor at its start; empty when none stands.
    std::string Wipe()
    {
        if (!m_shown)
            return {};
        const std::string text = "\r" + std::string(m_width, ' ') + "\r";
        Forget();
        return text;
    }

    // The line stays where it is: what comes next starts a line of its own.
    void Forget()
    {
        m_shown = false;
        m_width = 0;
    }

    bool Shown() const { return m_shown; }

private:
    bool m_shown = false;
    std::size_t m_width = 0;
    Clock::time_point m_lastDraw{};
};
