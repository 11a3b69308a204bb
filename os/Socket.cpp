#include "os/Socket.h"

#include "os/Address.h"
#include "os/SocketError.h"
#include "os/StartSockets.h"
#include "os/Wait.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace os {

namespace {

#ifdef _WIN32
constexpr int ShutWrite = SD_SEND;
constexpr int ShutBoth = SD_BOTH;
#else
constexpr int ShutWrite = SHUT_WR;
constexpr int ShutBoth = SHUT_RDWR;
#endif

int setOption(SocketHandle s, int level, int name, const void *value, int size)
{
    return ::setsockopt(s, level, name, static_cast<const char *>(value), size);
}

// A new socket, non-blocking and inherited by no program started later:
// Linux sets both as it makes it, Windows afterwards. Closed when that fails.
SocketHandle setUp(SocketHandle s)
{
#ifdef _WIN32
    if (s == NoSocket)
        return s;
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    u_long nonBlocking = 1;
    if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        const int err = WSAGetLastError();
        ::closesocket(s);
        WSASetLastError(err);
        return NoSocket;
    }
#endif
    return s;
}

SocketHandle newSocket(int type)
{
    StartSockets();
#ifdef _WIN32
    const int protocol = type == SOCK_DGRAM ? IPPROTO_UDP : IPPROTO_TCP;
#else
    const int protocol = 0;
    type |= SOCK_CLOEXEC | SOCK_NONBLOCK;
#endif
    return setUp(::socket(AF_INET, type, protocol));
}

sockaddr_in ipv4(std::uint32_t addressNetOrder, std::uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = addressNetOrder;
    return sa;
}

} // namespace

Socket::Socket(Socket &&other) noexcept
    : m_handle(std::exchange(other.m_handle, NoSocket))
    , m_writeLimitMs(other.m_writeLimitMs)
    , m_armedWaitMs(other.m_armedWaitMs.load())
{
}

Socket &Socket::operator=(Socket &&other) noexcept
{
    if (this != &other) {
        Close();
        m_handle = std::exchange(other.m_handle, NoSocket);
        m_writeLimitMs = other.m_writeLimitMs;
        m_armedWaitMs = other.m_armedWaitMs.load();
    }
    return *this;
}

Socket Socket::OpenStream()
{
    return Socket(newSocket(SOCK_STREAM));
}

Socket Socket::OpenDatagram()
{
    return Socket(newSocket(SOCK_DGRAM));
}

Socket Socket::Listen(const std::string &address, std::uint16_t port)
{
    std::uint32_t addr = 0;
    if (!ParseIPv4(address, addr))
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), "bad IPv4 address " + address);
    Socket s(newSocket(SOCK_STREAM));
    if (!s.IsOpen()) {
        const int err = LastSocketError();
        ThrowSocketError(err, "socket");
    }
#ifdef _WIN32
    // Windows lets a port in TIME_WAIT be listened on again anyway; its
    // SO_REUSEADDR would let a second simulator share the port instead.
    const int portRule = SO_EXCLUSIVEADDRUSE;
#else
    // A restarted simulator must get its port back while old connections linger in TIME_WAIT.
    const int portRule = SO_REUSEADDR;
#endif
    const int on = 1; // a BOOL on Windows
    setOption(s.m_handle, SOL_SOCKET, portRule, &on, sizeof on);
    const sockaddr_in sa = ipv4(addr, port);
    if (::bind(s.m_handle, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) != 0 || ::listen(s.m_handle, 4) != 0) {
        const int err = LastSocketError();
        s.Close();
        ThrowSocketError(err, "cannot listen on " + address + ":" + std::to_string(port));
    }
    return s;
}

Socket Socket::Accept(std::string &peer) const
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
#ifdef _WIN32
    Socket s(setUp(::accept(m_handle, reinterpret_cast<sockaddr *>(&sa), &len)));
#else
    Socket s(setUp(::accept4(m_handle, reinterpret_cast<sockaddr *>(&sa), &len, SOCK_CLOEXEC | SOCK_NONBLOCK)));
#endif
    if (s.IsOpen()) {
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
        peer = std::string(text) + ":" + std::to_string(ntohs(sa.sin_port));
    }
    return s;
}

std::uint16_t Socket::LocalPort() const
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(m_handle, reinterpret_cast<sockaddr *>(&sa), &len) != 0) {
        const int err = LastSocketError();
        ThrowSocketError(err, "getsockname");
    }
    return ntohs(sa.sin_port);
}

int Socket::StartConnect(std::uint32_t addressNetOrder, std::uint16_t port)
{
    const sockaddr_in sa = ipv4(addressNetOrder, port);
    if (::connect(m_handle, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) == 0)
        return 0;
#ifdef _WIN32
    return WSAGetLastError() == WSAEWOULDBLOCK ? 1 : -1;
#else
    return errno == EINPROGRESS ? 1 : -1;
#endif
}

int Socket::PendingError() const
{
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(m_handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&err), &len) != 0)
        return LastSocketError();
    return err;
}

void Socket::SetNoDelay(bool on)
{
    const int noDelay = on ? 1 : 0; // a BOOL on Windows
    setOption(m_handle, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
}

bool Socket::WatchDeadPeer(const DeadPeerWatch &watch)
{
#ifdef _WIN32
    tcp_keepalive values{};
    values.onoff = 1;
    values.keepalivetime = ULONG(watch.idleS) * 1000;
    values.keepaliveinterval = ULONG(watch.intervalS) * 1000;
    DWORD returned = 0;
    if (::WSAIoctl(m_handle, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr) != 0)
        return false;
#ifdef TCP_KEEPCNT
    // Windows 10 1703 and later; older ones refuse it and send their fixed 10 probes.
    const DWORD probes = DWORD(watch.probes);
    setOption(m_handle, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
#endif
    return true;
#else
    const int on = 1;
    const unsigned int unacknowledged = unsigned(watch.unacknowledgedMs);
    return setOption(m_handle, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0
        && setOption(m_handle, IPPROTO_TCP, TCP_KEEPIDLE, &watch.idleS, sizeof watch.idleS) == 0
        && setOption(m_handle, IPPROTO_TCP, TCP_KEEPINTVL, &watch.intervalS, sizeof watch.intervalS) == 0
        && setOption(m_handle, IPPROTO_TCP, TCP_KEEPCNT, &watch.probes, sizeof watch.probes) == 0
        && setOption(m_handle, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledged, sizeof unacknowledged) == 0;
#endif
}

bool Socket::ReadyForTransfer(int writeLimitMs)
{
    // On Windows the socket stays non-blocking, and Receive and Send wait in
    // WaitForSockets: Winsock leaves a socket whose receive or send timed out
    // through SO_RCVTIMEO or SO_SNDTIMEO in no state fit for use.
#ifndef _WIN32
    // Writes block until sent, bounded by the send time-out; reads wait
    // through the receive time-out Receive sets. A socket that blocks without
    // its time-out could hold a write for ever, so it is not readied then.
    const int flags = ::fcntl(m_handle, F_GETFL);
    if (flags < 0)
        return false;
    const timeval sendLimit{writeLimitMs / 1000, (writeLimitMs % 1000) * 1000};
    if (setOption(m_handle, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit) != 0
        || ::fcntl(m_handle, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return false;
#endif
    m_writeLimitMs = writeLimitMs;
    return true;
}

long Socket::Receive(void *buffer, std::size_t size, int waitMs)
{
#ifdef _WIN32
    if (waitMs > 0) {
        const int rc = WaitFor(m_handle, WaitReadable, waitMs);
        if (rc < 0)
            return -1;
        if (rc == 0) {
            WSASetLastError(WSAEWOULDBLOCK);
            return -1;
        }
    }
    const int n = ::recv(m_handle, static_cast<char *>(buffer), int(std::min<std::size_t>(size, 1 << 30)), 0);
    return n == SOCKET_ERROR ? -1 : long(n);
#else
    // One call waits and reads: the receive blocks for up to waitMs, the
    // socket's receive time-out, and returns as soon as input arrives. A wait
    // and a read apart would cost every reply a second system call.
    if (waitMs > 0 && m_armedWaitMs.exchange(waitMs) != waitMs) {
        const timeval limit{waitMs / 1000, (waitMs % 1000) * 1000};
        // Without its time-out the receive would block without bound.
        if (setOption(m_handle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
            m_armedWaitMs = 0;
            return -1;
        }
    }
    // A socket not yet readied never blocks; a readied one waits only when asked.
    return ::recv(m_handle, buffer, size, waitMs > 0 || m_writeLimitMs == 0 ? 0 : MSG_DONTWAIT);
#endif
}

long Socket::Send(const void *data, std::size_t size)
{
#ifdef _WIN32
    const int chunk = int(std::min<std::size_t>(size, 1 << 30));
    for (;;) {
        const int n = ::send(m_handle, static_cast<const char *>(data), chunk, 0);
        if (n != SOCKET_ERROR)
            return n;
        if (m_writeLimitMs <= 0 || WSAGetLastError() != WSAEWOULDBLOCK)
            return -1;
        const int rc = WaitFor(m_handle, WaitWritable, m_writeLimitMs);
        if (rc < 0)
            return -1;
        if (rc == 0) {
            WSASetLastError(WSAEWOULDBLOCK); // as a send time-out reads on Linux
            return -1;
        }
    }
#else
    return ::send(m_handle, data, size, MSG_NOSIGNAL);
#endif
}

void Socket::Shutdown()
{
    ::shutdown(m_handle, ShutBoth);
}

void Socket::ShutdownWrite()
{
    ::shutdown(m_handle, ShutWrite);
}

void Socket::Close()
{
    if (m_handle == NoSocket)
        return;
#ifdef _WIN32
    ::closesocket(m_handle);
#else
    ::close(m_handle);
#endif
    m_handle = NoSocket;
}

void Socket::CloseWithReset()
{
    const linger hard{1, 0};
    setOption(m_handle, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    Close();
}

} // namespace os
