#include "link/ReplyAllowance.h"

#include "link/TcpClient.h"
#include "link/TrafficLog.h"

#include <array>
#include <string>

namespace {

// The client's input as the decoder sees it: its front copied under one
// lock (again when the decoder reads past it), not a lock for every byte
// looked at. What the decoder has taken is dropped from the client before
// each hook runs (Settle) and at the end, so a hook finds the client as the
// decoder has left it; once the client's input has been dropped meanwhile
// (a close, a ClearInput), the copy ends there too.
class CopiedInput : public InputBufferView
{
public:
    explicit CopiedInput(TcpClient &client) : m_client(client)
    {
        const TcpClient::InputCopy copy = client.CopyInput(0, m_window.data(), m_window.size());
        m_size = copy.unread;
        m_mark = copy.mark;
        m_windowLength = copy.copied;
    }

    std::size_t Count() const override { return m_gone ? 0 : m_size - m_position; }
    std::uint8_t Peek(std::size_t i) const override
    {
        if (i >= Count())
            throw EBufferUnderrun("Not enough data in buffer.");
        return At(m_position + i);
    }
    std::uint8_t ReadByte() override
    {
        const std::uint8_t b = Peek(0);
        ++m_position;
        return b;
    }
    void Extract(std::size_t n) override
    {
        if (n > Count())
            throw EBufferUnderrun("Not enough data in buffer.");
        m_position += n; // a reply's rest is skipped without being copied
    }

    // Drops from the client what the decoder has taken since the last time.
    void Settle() override
    {
        if (m_gone || m_position == m_taken)
            return;
        m_gone = !m_client.TakeInput(m_position - m_taken, m_mark);
        m_taken = m_position;
    }

private:
    // The byte at position p of the input as it was first looked at.
    std::uint8_t At(std::size_t p) const
    {
        if (p < m_windowStart || p >= m_windowStart + m_windowLength) {
            const TcpClient::InputCopy copy = m_client.CopyInput(p - m_taken, m_window.data(), m_window.size());
            if (copy.mark != m_mark || copy.copied == 0) {
                m_gone = true; // dropped meanwhile
                throw EBufferUnderrun("Not enough data in buffer.");
            }
            m_windowStart = p;
            m_windowLength = copy.copied;
        }
        return m_window[p - m_windowStart];
    }

    TcpClient &m_client;
    std::size_t m_size = 0;     // bytes unread when first looked at
    std::uint64_t m_mark = 0;
    std::size_t m_position = 0; // of them, taken by the decoder
    std::size_t m_taken = 0;    // of them, dropped from the client
    mutable bool m_gone = false;
    // The copied part, enough for a few status frames and a reply's head.
    mutable std::array<std::uint8_t, 96> m_window{};
    mutable std::size_t m_windowStart = 0;
    mutable std::size_t m_windowLength = 0;
};

} // namespace

bool ReplyAllowance::RunOut(bool replyCompleted, std::chrono::milliseconds allowance, Clock::time_point now)
{
    if (!m_since || replyCompleted) {
        m_since = now;
        return false;
    }
    if (now - *m_since < allowance)
        return false;
    m_since.reset();
    return true;
}

std::optional<ReplyAllowance::Clock::time_point> ReplyAllowance::Deadline(std::chrono::milliseconds allowance) const
{
    if (!m_since)
        return std::nullopt;
    return *m_since + allowance;
}

DecodeResult DecodeWithAllowance(TcpClient &client, StatusValues &status, const DecoderHooks &hooks,
                                 bool &replyStored, ReplyAllowance &allowance, TrafficLog *log)
{
    replyStored = false;
    CopiedInput in(client);
    DecodeResult result;
    try {
        result = DecodeInput(in, status, hooks);
    } catch (...) {
        in.Settle();
        throw;
    }
    in.Settle();
    if (result != DecodeResult::PartialReply) {
        allowance.Reset();
        return result;
    }
    const int ms = client.ReadTimeout.load();
    if (allowance.RunOut(replyStored, std::chrono::milliseconds(ms))) {
        const std::string text = "transfer reply incomplete after " + std::to_string(ms) + " ms";
        if (log && log->IsOpen())
            log->Line(TrafficKind::Timeout, text);
        throw ESocketError("Read timed out: " + text + ".");
    }
    return result;
}
