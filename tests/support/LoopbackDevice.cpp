#include "support/LoopbackDevice.h"

#include "os/SocketError.h"
#include "os/Wait.h"

#include <chrono>
#include <stdexcept>
#include <string>

LoopbackDevice::LoopbackDevice()
    : m_listen(os::Socket::Listen("127.0.0.1", 0))
{
    m_port = m_listen.LocalPort();
    m_thread = std::thread([this] { run(); });
}

LoopbackDevice::~LoopbackDevice()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.Ring();
    m_thread.join();
}

void LoopbackDevice::setFrameHandler(FrameHandler handler)
{
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

void LoopbackDevice::closeListener()
{
    std::lock_guard lock(m_mutex);
    m_closeListener = true; // the device's thread closes it: it may be polling it
    wake();
}

void LoopbackDevice::run()
{
    std::uint8_t chunk[65536];
    for (;;) {
        os::SocketHandle client;
        os::SocketHandle listener;
        {
            std::lock_guard lock(m_mutex);
            if (m_stop)
                return;
            if (m_closeListener)
                m_listen.Close();
            if (m_dropRequest) {
                dropClient(m_dropRequest == 2);
                m_dropRequest = 0;
                m_changed.notify_all();
            }
            client = m_client.Handle();
            listener = m_listen.Handle();
        }
        // Slots: the wake-up, then the listener and the client while open.
        os::WaitEntry p[3] = {{m_wake.Handle(), os::WaitReadable, 0}};
        std::size_t n = 1;
        const std::size_t listenerAt = listener != os::NoSocket ? n++ : 0;
        if (listenerAt)
            p[listenerAt] = {listener, os::WaitReadable, 0};
        const std::size_t clientAt = client != os::NoSocket ? n++ : 0;
        if (clientAt)
            p[clientAt] = {client, os::WaitReadable, 0};
        if (os::WaitForSockets(p, n, 1000) <= 0)
            continue;
        if (p[0].revents)
            m_wake.Drain();
        if (listenerAt && p[listenerAt].revents) {
            std::string peer;
            os::Socket c = m_listen.Accept(peer);
            if (c.IsOpen()) {
                c.SetNoDelay(true);
                std::lock_guard lock(m_mutex);
                m_client = std::move(c);
                m_pending.clear();
                ++m_connections;
                m_changed.notify_all();
                continue;
            }
        }
        if (clientAt && p[clientAt].revents) {
            std::vector<std::pair<FrameHandler, TBytes>> calls;
            {
                std::lock_guard lock(m_mutex);
                if (m_client.Handle() != client)
                    continue;
                const long got = m_client.Receive(chunk, sizeof chunk, 0);
                if (got < 0 && os::IsNothingYet(os::LastSocketError()))
                    continue;
                if (got <= 0) {
                    m_client.Close();
                } else {
                    m_received.insert(m_received.end(), chunk, chunk + got);
                    m_pending.insert(m_pending.end(), chunk, chunk + got);
                    const std::size_t before = m_frames.size();
                    takeFrames();
                    for (std::size_t i = before; i < m_frames.size(); ++i)
                        if (m_handler)
                            calls.emplace_back(m_handler, m_frames[i]);
                }
                m_changed.notify_all();
            }
            for (auto &[handler, frame] : calls)
                handler(*this, frame);
        }
    }
}

void LoopbackDevice::takeFrames()
{
    std::size_t at = 0;
    for (;;) {
        const std::size_t left = m_pending.size() - at;
        if (left == 0)
            break;
        const std::uint8_t first = m_pending[at];
        // The first byte alone decides the length; a value outside the three known kinds becomes a
        // frame of one byte. With 13, 1, 2, 9, 4 pending, the first three bytes form a frame, and
        // the last two stay until the five-byte frame is complete.
        const std::size_t size = first == 13 ? 3 : first == 9 ? 5 : first >= 0x80 ? 1436 : 1;
        if (left < size)
            break;
        m_frames.emplace_back(m_pending.begin() + std::ptrdiff_t(at), m_pending.begin() + std::ptrdiff_t(at + size));
        at += size;
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(at));
}

TBytes LoopbackDevice::received() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

std::vector<TBytes> LoopbackDevice::frames() const
{
    std::lock_guard lock(m_mutex);
    return m_frames;
}

int LoopbackDevice::connections() const
{
    std::lock_guard lock(m_mutex);
    return m_connections;
}

bool LoopbackDevice::connected() const
{
    std::lock_guard lock(m_mutex);
    return m_client.IsOpen();
}

// m_pending is kept, so a frame that is half received now still appears whole in m_frames later,
// although received() then shows only its tail.
void LoopbackDevice::clearReceived()
{
    std::lock_guard lock(m_mutex);
    m_received.clear();
    m_frames.clear();
}

void LoopbackDevice::send(const TBytes &bytes)
{
    std::lock_guard lock(m_mutex);
    // The socket does not block: what the system takes at once goes, as a
    // device with a small buffer would send it, the rest after a wait.
    std::size_t at = 0;
    while (m_client.IsOpen() && at < bytes.size()) {
        const long n = m_client.Send(bytes.data() + at, bytes.size() - at);
        if (n < 0 && !(os::IsNothingYet(os::LastSocketError())
                       && os::WaitFor(m_client.Handle(), os::WaitWritable, 1000) == 1))
            return;
        if (n > 0)
            at += std::size_t(n);
    }
}

void LoopbackDevice::sendSplit(const TBytes &bytes, const std::vector<std::size_t> &pieces, int pauseMs)
{
    std::size_t at = 0;
    // Ten bytes with pieces 3 and 4 go out as 3, 4 and, after the loop, the remaining 3. The lock
    // is taken per piece, not held through the pauses.
    for (std::size_t piece : pieces) {
        if (at >= bytes.size())
            break;
        const std::size_t n = std::min(piece, bytes.size() - at);
        send(TBytes(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + n)));
        at += n;
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    if (at < bytes.size())
        send(TBytes(bytes.begin() + std::ptrdiff_t(at), bytes.end()));
}

void LoopbackDevice::wake()
{
    m_wake.Ring();
}

void LoopbackDevice::dropClient(bool reset)
{
    if (!m_client.IsOpen())
        return;
    if (reset)
        m_client.CloseWithReset();
    else
        m_client.Close();
    m_changed.notify_all();
}

void LoopbackDevice::requestDrop(bool reset)
{
    std::unique_lock lock(m_mutex);
    if (!m_client.IsOpen())
        return;
    if (std::this_thread::get_id() == m_thread.get_id()) {
        dropClient(reset); // from a frame handler: this is the device's thread
        return;
    }
    m_dropRequest = reset ? 2 : 1;
    wake();
    m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_dropRequest == 0; });
}

void LoopbackDevice::closeClient()
{
    requestDrop(false);
}

void LoopbackDevice::resetClient()
{
    requestDrop(true);
}

bool LoopbackDevice::waitForBytes(std::size_t count, int timeoutMs) const
{
    // A condition that already holds returns true at once; on a time-out the result is the
    // condition's last value.
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_received.size() >= count; });
}

bool LoopbackDevice::waitForFrames(std::size_t count, int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_frames.size() >= count; });
}

bool LoopbackDevice::waitForConnections(int count, int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_connections >= count; });
}

bool LoopbackDevice::waitForDisconnect(int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !m_client.IsOpen(); });
}

TBytes LoopbackDevice::reply(std::uint8_t code)
{
    TBytes r(Frame::TransferReplySize, 0);
    r[0] = Frame::ReplyStart;
    r[1] = code;
    return r;
}
