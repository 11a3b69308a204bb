#include "link/TcpClient.h"

#include "link/TrafficLog.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <thread>

namespace {

std::string errorText(int err)
{
    return std::strerror(err);
}

// The device closed, reset or aborted the connection. Any other error, a
// time-out included, is a failure of the read.
bool isPeerGone(int err)
{
    return err == ECONNRESET || err == ECONNABORTED || err == EPIPE || err == ENOTCONN;
}

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// The unspecified address names no device; Linux would quietly take it for
// the local machine and connect there.
in_addr checked(in_addr addr, const std::string &host)
{
    if (addr.s_addr == htonl(INADDR_ANY))
        throw ESocketError("Host " + host + " is not a device address.");
    return addr;
}

// Resolves an IPv4 address. Names go through the resolver on a helper thread
// so that a silent name server cannot hold the attempt past its time-out.
in_addr resolve(const std::string &host, Clock::time_point deadline, bool bounded)
{
    in_addr addr{};
    if (host.empty())
        throw ESocketError("Host is empty.");
    if (inet_pton(AF_INET, host.c_str(), &addr) == 1)
        return checked(addr, host);

    auto lookup = [host]() -> std::pair<int, in_addr> {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *res = nullptr;
        const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
        in_addr found{};
        if (rc == 0 && res)
            found = reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr;
        if (res)
            freeaddrinfo(res);
        return {rc, found};
    };
    std::pair<int, in_addr> result;
    if (bounded) {
        std::packaged_task<std::pair<int, in_addr>()> task(lookup);
        auto future = task.get_future();
        std::thread(std::move(task)).detach();
        if (future.wait_until(deadline) != std::future_status::ready)
            throw ESocketError("Host " + host + " could not be resolved in time.");
        result = future.get();
    } else {
        result = lookup();
    }
    if (result.first != 0)
        throw ESocketError("Host " + host + " not found: " + gai_strerror(result.first));
    return checked(result.second, host);
}

} // namespace

struct TcpClient::Socket
{
    explicit Socket(int d) : fd(d) {}
    ~Socket() { ::close(fd); }
    // Wakes every call blocked on the descriptor without freeing it.
    void Shutdown() { ::shutdown(fd, SHUT_RDWR); }

    const int fd;
    std::mutex writeMutex; // one frame at a time on the wire
    std::atomic<int> receiveWaitMs{0}; // the receive time-out set on fd; 0: none yet
};

TcpClient::TcpClient(TrafficLog *log) : m_log(log) {}

TcpClient::~TcpClient()
{
    std::shared_ptr<Socket> s;
    {
        std::lock_guard lock(m_mutex);
        s = std::move(m_socket);
    }
    if (s)
        s->Shutdown();
}

std::string TcpClient::Host() const
{
    std::lock_guard lock(m_mutex);
    return m_host;
}

void TcpClient::SetHost(const std::string &host)
{
    std::lock_guard lock(m_mutex);
    m_host = host;
}

bool TcpClient::Logging() const
{
    return m_log && m_log->IsOpen();
}

bool TcpClient::Connected() const
{
    std::lock_guard lock(m_mutex);
    return (m_socket && !m_closedGracefully) || m_buffer.Count() > 0;
}

int TcpClient::OpenSocket(const std::string &host, int port, int timeoutMs, bool nagle)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 600000);
    const in_addr addr = resolve(host, deadline, timeoutMs > 0);

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        throw ESocketError("Socket error: " + errorText(errno));
    try {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        sa.sin_addr = addr;
        if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
            if (errno != EINPROGRESS)
                throw ESocketError("Connect to " + host + " failed: " + errorText(errno));
            pollfd p{fd, POLLOUT, 0};
            int rc;
            do {
                rc = ::poll(&p, 1, remainingMs(deadline));
            } while (rc < 0 && errno == EINTR);
            if (rc == 0)
                throw ESocketError("Connect to " + host + " timed out.");
            int err = 0;
            socklen_t len = sizeof err;
            if (rc < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0)
                throw ESocketError("Connect to " + host + " failed: " + errorText(err ? err : errno));
        }
        const int noDelay = nagle ? 0 : 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        // Writes block until sent (bounded below); reads never block.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        timeval sendLimit{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
    } catch (...) {
        ::close(fd);
        throw;
    }
    return fd;
}

void TcpClient::Connect()
{
    std::string host;
    {
        std::lock_guard lock(m_mutex);
        // What is left of a connection the device closed goes silently.
        if (m_socket)
            m_socket->Shutdown();
        m_socket.reset();
        m_buffer.Clear();
        m_peerClosed = false;
        m_closedGracefully = false;
        host = m_host;
    }
    const int port = Port.load();
    if (Logging())
        m_log->Line(TrafficKind::Connect, host + ":" + std::to_string(port));
    int fd;
    try {
        fd = OpenSocket(host, port, ConnectTimeout.load(), UseNagle.load());
    } catch (const std::exception &e) {
        if (Logging())
            m_log->Line(TrafficKind::Failed, e.what());
        throw;
    }
    {
        std::lock_guard lock(m_mutex);
        m_socket = std::make_shared<Socket>(fd);
        m_announced = true;
    }
    if (Logging())
        m_log->Line(TrafficKind::Up, host + ":" + std::to_string(port));
    if (OnConnected) {
        try {
            OnConnected(this);
        } catch (...) {
            // The link-up was announced; take it down the ordinary way.
            Disconnect();
            throw;
        }
    }
}

void TcpClient::Disconnect()
{
    std::shared_ptr<Socket> s;
    bool wasOpen;
    {
        std::lock_guard lock(m_mutex);
        wasOpen = m_socket || m_buffer.Count() > 0 || m_announced;
        m_announced = false;
        s = std::move(m_socket);
        m_buffer.Clear();
        m_peerClosed = false;
        m_closedGracefully = false;
    }
    if (s)
        s->Shutdown();
    s.reset();
    if (wasOpen) {
        if (Logging())
            m_log->Line(TrafficKind::Down, "link taken down");
        if (OnDisconnected)
            OnDisconnected(this);
    }
}

void TcpClient::CheckForDataOnSource(int timeoutMs)
{
    std::shared_ptr<Socket> s;
    {
        std::lock_guard lock(m_mutex);
        if (!m_peerClosed)
            s = m_socket;
    }
    if (!s) {
        // Nothing can arrive; keep the promised pace instead of spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return;
    }
    // One call waits and reads: the receive blocks for up to timeoutMs, the
    // socket's receive time-out, and returns as soon as input arrives. A wait
    // and a read apart would cost every reply a second system call.
    if (timeoutMs > 0 && s->receiveWaitMs.exchange(timeoutMs) != timeoutMs) {
        const timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        ::setsockopt(s->fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    std::uint8_t chunk[65536];
    const ssize_t n = ReceiveForTests ? ssize_t(ReceiveForTests(chunk, sizeof chunk))
                                      : ::recv(s->fd, chunk, sizeof chunk, timeoutMs > 0 ? 0 : MSG_DONTWAIT);
    const int err = errno;
    std::lock_guard lock(m_mutex);
    if (m_socket != s)
        return; // disconnected meanwhile: these bytes belong to nobody
    if (n > 0) {
        m_buffer.Append(chunk, std::size_t(n));
    } else if (n == 0 || isPeerGone(err)) {
        m_peerClosed = true;
        m_closedGracefully = true;
        if (Logging()) {
            if (n == 0)
                m_log->Line(TrafficKind::Closed, "The device closed the connection.");
            else
                m_log->Line(TrafficKind::Reset, errorText(err));
        }
    } else if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR) {
        throw ESocketError("Socket error: " + errorText(err));
    }
}

bool TcpClient::InputBufferIsEmpty() const
{
    std::lock_guard lock(m_mutex);
    return m_buffer.Count() == 0;
}

void TcpClient::ClearInput()
{
    std::lock_guard lock(m_mutex);
    m_buffer.Clear();
}

void TcpClient::CloseGracefully()
{
    std::lock_guard lock(m_mutex);
    m_closedGracefully = true;
}

void TcpClient::TakeDown()
{
    ClearInput();
    CloseGracefully();
    Disconnect();
}

bool TcpClient::AnnouncedUp() const
{
    std::lock_guard lock(m_mutex);
    return m_announced;
}

bool TcpClient::ClosedGracefully() const
{
    std::lock_guard lock(m_mutex);
    return m_closedGracefully;
}

void TcpClient::Write(const TBytes &buffer, std::size_t length, std::size_t offset)
{
    if (offset > buffer.size() || length > buffer.size() - offset)
        throw ESocketError("Write beyond the end of the buffer.");
    std::shared_ptr<Socket> s;
    {
        std::lock_guard lock(m_mutex);
        if (!m_socket)
            throw ESocketError("Not connected.");
        if (m_closedGracefully)
            throw ESocketError("Connection closed gracefully.");
        s = m_socket;
    }
    std::lock_guard writing(s->writeMutex);
    const std::uint8_t *data = buffer.data() + offset;
    // Logged before it leaves, so the device's answer cannot come first in the log.
    if (m_log)
        m_log->Frame(TrafficKind::Sent, data, length);
    std::size_t left = length;
    while (left > 0) {
        const ssize_t n = ::send(s->fd, data, left, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const std::string reason = "Write failed: " + errorText(errno);
            if (Logging())
                m_log->Line(TrafficKind::Failed, reason);
            throw ESocketError(reason);
        }
        data += n;
        left -= std::size_t(n);
    }
}

std::size_t TcpClient::LockedInput::Count() const
{
    std::lock_guard lock(m_owner.m_mutex);
    return m_owner.m_buffer.Count();
}

std::uint8_t TcpClient::LockedInput::Peek(std::size_t i) const
{
    std::lock_guard lock(m_owner.m_mutex);
    if (i >= m_owner.m_buffer.Count())
        throw EBufferUnderrun("Not enough data in buffer.");
    return m_owner.m_buffer.Peek(i);
}

std::uint8_t TcpClient::LockedInput::ReadByte()
{
    std::lock_guard lock(m_owner.m_mutex);
    return m_owner.m_buffer.ReadByte();
}

void TcpClient::LockedInput::Extract(std::size_t n)
{
    std::lock_guard lock(m_owner.m_mutex);
    m_owner.m_buffer.Extract(n);
}
