/*
 * Plays the device end of a TCP link on one background thread, which alone polls, accepts and
 * reads, while test threads call in from outside. Shared state is guarded by m_mutex; a test
 * thread that wants a socket closed sets a flag, writes to the wake pipe and leaves the closing to
 * run(). Incoming bytes are recorded and also queued in m_pending, which takeFrames() cuts into
 * m_frames. Changes are announced on m_changed, where the waiting methods sleep.
 */
#include "support/LoopbackDevice.h"

#include "support/LoopbackListen.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

LoopbackDevice::LoopbackDevice()
{
    m_listen = ListenOnLoopback(m_port, "loopback device: cannot listen");
    // Non-blocking, so that the drain loop in run() ends when the pipe is empty and a full pipe
    // cannot hold up a caller of wake().
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("loopback device: no pipe");
    // Started last, because run() uses the listener and the pipe at once.
    m_thread = std::thread([this] { run(); });
}

LoopbackDevice::~LoopbackDevice()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    const char c = 0;
    (void)!::write(m_wake[1], &c, 1);
    // The mutex is free again by now: run() needs it to see m_stop. The descriptors are closed
    // only after the join, since the thread may still be polling them.
    m_thread.join();
    if (m_client >= 0)
        ::close(m_client);
    if (m_listen >= 0)
        ::close(m_listen);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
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
        pollfd p[3];
        int n = 0;
        int client;
        int listener;
        {
            // Flags are handled and descriptors copied under the lock, but poll() runs without it,
            // so other threads are not shut out while the device is idle.
            std::lock_guard lock(m_mutex);
            if (m_stop)
                return;
            if (m_closeListener && m_listen >= 0) {
                ::close(m_listen);
                m_listen = -1;
            }
            if (m_dropRequest) {
                dropClient(m_dropRequest == 2);
                m_dropRequest = 0;
                m_changed.notify_all();
            }
            client = m_client;
            listener = m_listen;
        }
        // Fixed slots: wake pipe, listener, client; a closed one is ignored (-1).
        p[n++] = {m_wake[0], POLLIN, 0};
        p[n++] = {listener, POLLIN, 0};
        p[n++] = {client, POLLIN, 0};
        if (::poll(p, nfds_t(n), 1000) <= 0)
            continue;
        if (p[0].revents) {
            char drain[16];
            // Emptied completely, otherwise the next poll() would return at once for the same old
            // bytes.
            while (::read(m_wake[0], drain, sizeof drain) > 0) {
            }
        }
        if (listener >= 0 && (p[1].revents & POLLIN)) {
            const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                int one = 1;
                ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                std::lock_guard lock(m_mutex);
                if (m_client >= 0)
                    ::close(m_client);
                m_client = c;
                // Half a frame from the old connection must not be joined to the new one's first
                // bytes. m_received and m_frames carry on across connections.
                m_pending.clear();
                ++m_connections;
                m_changed.notify_all();
                // The local client may now name a closed descriptor, so the loop starts over with
                // fresh copies.
                continue;
            }
        }
        if (client >= 0 && (p[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t got = ::recv(client, chunk, sizeof chunk, 0);
            // Handlers are copied here and called after the lock is released, because they may
            // call send() or closeClient(), which take the same non-recursive mutex. A
            // waitForFrames() caller can therefore wake before the handler has answered.
            std::vector<std::pair<FrameHandler, TBytes>> calls;
            {
                std::lock_guard lock(m_mutex);
                if (m_client != client)
                    continue;
                // Zero is an orderly close by the peer, a negative value an error such as a reset;
                // both end the connection.
                if (got <= 0) {
                    ::close(m_client);
                    m_client = -1;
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
    return m_client >= 0;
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
    // Holding the lock keeps the device's thread from closing the socket during the call.
    // MSG_NOSIGNAL turns a broken connection into an ignored error instead of a SIGPIPE that would
    // end the process.
    if (m_client >= 0)
        (void)!::send(m_client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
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
    const char c = 1;
    (void)!::write(m_wake[1], &c, 1);
}

void LoopbackDevice::dropClient(bool reset)
{
    if (m_client < 0)
        return;
    if (reset) {
        // Lingering for zero seconds makes close() discard unsent data and send a RST.
        linger l{1, 0};
        ::setsockopt(m_client, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(m_client);
    m_client = -1;
    m_changed.notify_all();
}

void LoopbackDevice::requestDrop(bool reset)
{
    std::unique_lock lock(m_mutex);
    if (m_client < 0)
        return;
    // Waiting here would stall for the full five seconds, as only this thread can clear
    // m_dropRequest.
    if (std::this_thread::get_id() == m_thread.get_id()) {
        dropClient(reset); // from a frame handler: this is the device's thread
        return;
    }
    m_dropRequest = reset ? 2 : 1;
    wake();
    // The wait releases the mutex so that run() can carry out the request; after five seconds it
    // returns regardless.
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
    // Also true straight away when no client has connected yet, so wait for the connection first.
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_client < 0; });
}

TBytes LoopbackDevice::reply(std::uint8_t code)
{
    TBytes r(Frame::TransferReplySize, 0);
    r[0] = Frame::ReplyStart;
    r[1] = code;
    return r;
}
