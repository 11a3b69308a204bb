#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

// What the receive decoder needs of the bytes received so far. It never
// waits: it only looks at what is already buffered.
class InputBufferView
{
public:
    virtual ~InputBufferView() = default;
    virtual std::size_t Count() const = 0;
    // Byte i from the front without taking it; i < Count().
    virtual std::uint8_t Peek(std::size_t i) const = 0;
    // Takes the front byte; fails on an empty buffer.
    virtual std::uint8_t ReadByte() = 0;
    // Drops n bytes from the front; fails, dropping nothing, when fewer are buffered.
    virtual void Extract(std::size_t n) = 0;
};

class EBufferUnderrun : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A plain FIFO of bytes: appended at the back, consumed at the front.
class ByteQueue : public InputBufferView
{
public:
    std::size_t Count() const override { return m_data.size() - m_head; }
    std::uint8_t Peek(std::size_t i) const override { return m_data[m_head + i]; }
    std::uint8_t ReadByte() override;
    void Extract(std::size_t n) override;
    void Append(const std::uint8_t *bytes, std::size_t n);
    void Clear();

private:
    void Compact();

    std::vector<std::uint8_t> m_data;
    std::size_t m_head = 0;
};
