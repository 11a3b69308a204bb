/*
 * Queues writes and sends them when their time comes. push() cuts a write into pieces with
 * staggered times, and flush() works from the front until a piece is not due, the socket takes no
 * more, an error occurs or a drop is asked for. A partly sent piece stays in front and goes on
 * from where it stopped.
 */
#include "sim/SimOutbox.h"

#include "os/SocketError.h"

#include <algorithm>

void SimOutbox::push(SimBytes bytes, Clock::time_point due, std::function<void()> done, const Shape &shape)
{
    const std::size_t piece = shape.pieceBytes > 0 ? shape.pieceBytes : bytes.size();
    for (std::size_t offset = 0, i = 0; offset < bytes.size(); offset += piece, ++i) {
        Out out;
        // 1436 bytes in pieces of 1000, 20 ms apart, leave as 1000 at due and 436 at due + 20 ms.
        out.due = due + std::chrono::milliseconds(shape.pieceDelayMs) * i;
        const std::size_t end = std::min(offset + piece, bytes.size());
        out.bytes.assign(bytes.begin() + std::ptrdiff_t(offset), bytes.begin() + std::ptrdiff_t(end));
        // Only the last piece carries these, so neither takes effect early. Empty bytes queue
        // nothing, and done never runs.
        if (end == bytes.size()) {
            out.done = std::move(done);
            out.dropWhy = shape.dropWhy;
        }
        m_out.push_back(std::move(out));
    }
}

SimOutbox::Result SimOutbox::flush(os::Socket &socket, Clock::time_point now, int &error, std::string &dropWhy)
{
    m_blocked = false;
    while (!m_out.empty()) {
        Out &out = m_out.front();
        if (out.due > now)
            return Result::Done;
        const long n = socket.Send(out.bytes.data() + out.sent, out.bytes.size() - out.sent);
        if (n < 0 && !os::IsNothingYet(os::LastSocketError())) {
            error = os::LastSocketError();
            return Result::Failed;
        }
        // A negative count here means the socket would block, and adds nothing.
        out.sent += std::size_t(std::max<long>(n, 0));
        if (out.sent < out.bytes.size()) {
            m_blocked = true;
            return Result::Blocked;
        }
        // Moved out before the pop destroys the entry; done() then runs with the queue already
        // updated.
        const std::function<void()> done = std::move(out.done);
        dropWhy = std::move(out.dropWhy);
        m_out.pop_front();
        if (done)
            done();
        if (!dropWhy.empty())
            return Result::Drop;
    }
    return Result::Done;
}

SimOutbox::Clock::time_point SimOutbox::due() const
{
    // A blocked write waits until the socket is writable, not for its time.
    if (m_out.empty() || m_blocked)
        return Clock::time_point::max();
    return m_out.front().due;
}

void SimOutbox::clear()
{
    m_out.clear();
    m_blocked = false;
}
