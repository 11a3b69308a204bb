#pragma once

#include "link/InputBuffer.h"

#include <cstddef>
#include <cstdint>
#include <functional>

// The input buffer as the decoder sees it, telling what the decoder takes:
// each status frame and transfer reply, and the bytes it skips or cuts. The
// decoder stays as the panel runs it; this only watches its takes, so the
// uploader can log frames and note version reports.
//
// The decoder takes a status frame as three single bytes from 13 on, a reply
// as 15 and its code followed by one drop of the rest; a single byte taken
// anywhere else is skipped, and any other drop cuts.
class TracedInput : public InputBufferView
{
public:
    struct Hooks
    {
        std::function<void(std::uint8_t type, std::uint8_t value)> status;
        std::function<void(std::uint8_t code)> reply;
        std::function<void(std::size_t count)> skipped; // since the last frame
    };

    TracedInput(InputBufferView &inner, const Hooks &hooks) : m_inner(inner), m_hooks(hooks) {}

    std::size_t Count() const override { return m_inner.Count(); }
    std::uint8_t Peek(std::size_t i) const override { return m_inner.Peek(i); }
    std::uint8_t ReadByte() override;
    void Extract(std::size_t n) override;

    // Reports what was skipped since the last frame; call after decoding.
    void Finish();

private:
    enum class State { FrameStart, StatusType, StatusValue, ReplyCode, ReplyRest };

    InputBufferView &m_inner;
    const Hooks &m_hooks;
    State m_state = State::FrameStart;
    std::uint8_t m_type = 0;
    std::uint8_t m_code = 0;
    std::size_t m_skipped = 0;
};
