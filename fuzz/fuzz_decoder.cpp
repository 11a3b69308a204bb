// Arbitrary device bytes in arbitrary chunks through the receive decoder.
// Checks: it never takes a byte that is not buffered, a reply is applied only
// when whole, and each call stops with at most the allowed remainder.
#include "link/Decoder.h"
#include "link/Frames.h"

#include <cstdio>
#include <cstdlib>

namespace {

// A buffer that stops the run on any take past its end.
class StrictBuffer : public InputBufferView
{
public:
    std::size_t Count() const override { return m_queue.Count(); }
    std::uint8_t Peek(std::size_t i) const override
    {
        if (i >= m_queue.Count())
            fail("peek past the end");
        return m_queue.Peek(i);
    }
    std::uint8_t ReadByte() override
    {
        if (m_queue.Count() == 0)
            fail("read past the end");
        return m_queue.ReadByte();
    }
    void Extract(std::size_t n) override
    {
        if (n > m_queue.Count())
            fail("drop past the end");
        m_queue.Extract(n);
    }
    void Append(const std::uint8_t *b, std::size_t n) { m_queue.Append(b, n); }

    [[noreturn]] static void fail(const char *what)
    {
        std::fprintf(stderr, "decoder invariant broken: %s\n", what);
        std::abort();
    }

private:
    ByteQueue m_queue;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the chunk sizes, so the same stream is cut differently.
    const std::size_t seed = data[0];
    ++data;
    --size;

    StrictBuffer buffer;
    StatusValues status;
    std::size_t replies = 0;
    std::size_t refreshes = 0;
    DecoderHooks hooks{[&](std::uint8_t) { ++replies; }, [&] { ++refreshes; }};

    std::size_t fed = 0;
    std::size_t step = 1;
    while (fed < size) {
        const std::size_t chunk = std::min(size - fed, 1 + (seed * 131 + step * 17) % 1500);
        buffer.Append(data + fed, chunk);
        fed += chunk;
        ++step;
        const DecodeResult result = DecodeInput(buffer, status, hooks);
        if (result == DecodeResult::Done) {
            if (buffer.Count() >= Frame::StatusSize)
                StrictBuffer::fail("stopped with a whole frame's worth buffered");
            if (buffer.Count() > 0 && buffer.Peek(0) == Frame::ReplyStart)
                StrictBuffer::fail("done with a reply at the front");
        } else {
            if (buffer.Count() == 0 || buffer.Peek(0) != Frame::ReplyStart)
                StrictBuffer::fail("partial reply without its start byte");
            if (buffer.Count() >= Frame::TransferReplySize)
                StrictBuffer::fail("whole reply left undecoded");
        }
        if (replies * Frame::TransferReplySize > fed)
            StrictBuffer::fail("more replies than whole replies received");
        if (refreshes * Frame::StatusSize > fed)
            StrictBuffer::fail("more refreshes than status frames received");
    }
    return 0;
}
