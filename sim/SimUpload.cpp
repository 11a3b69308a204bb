#include "sim/SimUpload.h"

#include <algorithm>

void SimUpload::start()
{
    m_phase = Phase::AwaitSize;
    m_size = 0;
    m_blocks = 0;
    m_sequence = SimFrame::FirstSequence;
    m_complete = false;
    m_image.clear();
}

std::uint8_t SimUpload::onSize(std::uint32_t size, bool clearFirst)
{
    m_size = size;
    if (clearFirst) {
        m_phase = Phase::Clearing;
        return SimFrame::ReplyClearing;
    }
    return endClearing();
}

std::uint8_t SimUpload::endClearing()
{
    // An empty image is complete at once: the panel goes straight to the repetition.
    m_phase = m_size == 0 ? Phase::AwaitRepeat : Phase::AwaitBlock;
    return SimFrame::ReplyAck;
}

std::uint8_t SimUpload::onBlock(const std::uint8_t *block)
{
    ++m_blocks;
    if (block[0] != m_sequence) {
        m_phase = Phase::Idle;
        return SimFrame::ReplySequenceError;
    }
    m_sequence = simNextSequence(m_sequence);
    // The last block is padded with 0xFF; only `size` bytes belong to the image.
    const std::size_t take = std::min<std::size_t>(SimFrame::BlockPayload, m_size - m_image.size());
    m_image.insert(m_image.end(), block + 1, block + 1 + take);
    if (m_image.size() >= m_size)
        m_phase = Phase::AwaitRepeat;
    return SimFrame::ReplyAck;
}

void SimUpload::onRepeat()
{
    m_phase = Phase::Idle;
    m_complete = true;
}

void SimUpload::abort()
{
    m_phase = Phase::Idle;
}
