/*
 * Passes the decoder's takes on to the inner buffer and follows them with a small state machine.
 * ReadByte walks through a whole status frame or the first two bytes of a reply, which Extract
 * then completes. Bytes outside a frame add up in m_skipped, and Finish reports them before the
 * next frame's hook runs, so hooks fire in stream order.
 */
#include "flash/TracedInput.h"

#include "link/Frames.h"

std::uint8_t TracedInput::ReadByte()
{
    const std::uint8_t byte = m_inner.ReadByte();
    switch (m_state) {
    case State::FrameStart:
        if (byte == Frame::CommandStart)
            m_state = State::StatusType;
        else if (byte == Frame::ReplyStart)
            m_state = State::ReplyCode;
        else
            ++m_skipped;
        break;
    case State::StatusType:
        m_type = byte;
        m_state = State::StatusValue;
        break;
    case State::StatusValue:
        m_state = State::FrameStart;
        Finish();
        if (m_hooks.status)
            m_hooks.status(m_type, byte);
        break;
    case State::ReplyCode:
        m_code = byte;
        m_state = State::ReplyRest;
        break;
    case State::ReplyRest:
        // Not the decoder's way; count it rather than name a frame.
        m_state = State::FrameStart;
        ++m_skipped;
        break;
    }
    return byte;
}

void TracedInput::Extract(std::size_t n)
{
    m_inner.Extract(n); // throws, dropping nothing, when fewer are buffered
    // A throw above leaves m_state at ReplyRest, so a later Extract can still complete the reply.
    if (m_state == State::ReplyRest) {
        m_state = State::FrameStart;
        Finish();
        if (m_hooks.reply)
            m_hooks.reply(m_code);
        return;
    }
    m_skipped += n;
}

void TracedInput::Finish()
{
    if (m_skipped != 0 && m_hooks.skipped)
        m_hooks.skipped(m_skipped);
    m_skipped = 0;
}
