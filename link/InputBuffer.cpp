#include "link/InputBuffer.h"

#include <string>

std::uint8_t ByteQueue::ReadByte()
{
    if (Count() == 0)
        throw EBufferUnderrun("Not enough data in buffer.");
    const std::uint8_t b = m_data[m_head++];
    Compact();
    return b;
}

void ByteQueue::Extract(std::size_t n)
{
    if (n > Count())
        throw EBufferUnderrun("Not enough data in buffer: " + std::to_string(Count()) + " of "
                              + std::to_string(n) + " bytes.");
    m_head += n;
    Compact();
}

void ByteQueue::Append(const std::uint8_t *bytes, std::size_t n)
{
    m_data.insert(m_data.end(), bytes, bytes + n);
}

void ByteQueue::Clear()
{
    m_data.clear();
    m_head = 0;
}

void ByteQueue::Compact()
{
    // Move the rest to the front only once the consumed part dominates, so
    // taking bytes one at a time stays linear.
    if (m_head == m_data.size()) {
        Clear();
    } else if (m_head > 4096 && m_head * 2 > m_data.size()) {
        m_data.erase(m_data.begin(), m_data.begin() + static_cast<std::ptrdiff_t>(m_head));
        m_head = 0;
    }
}
