/*
 * Gives the simulator one set of socket calls over Winsock and POSIX. Listening, accepting and the
 * socket options share one body with small branches; receive, send, poll and SimWake are written
 * once for each platform. simListen, simLocalPort and SimWake's constructor throw through fail(),
 * which reads the thread's last error, so that value must still be intact when fail() is reached.
 * simListen and simAccept hand out bare non-blocking handles that the caller has to close.
 */
#include "sim/SimSocket.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace {

#ifdef _WIN32
// Winsock's codes in the words Linux uses, so that the simulator reads alike on both.
class WinsockCategory : public std::error_category
{
public:
    const char *name() const noexcept override { return "winsock"; }
    std::string message(int err) const override
    {
        switch (err) {
        case WSAEADDRINUSE: return "Address already in use";
        case WSAEADDRNOTAVAIL: return "Cannot assign requested address";
        case WSAEACCES: return "Permission denied";
        case WSAECONNRESET: return "Connection reset by peer";
        case WSAECONNABORTED: return "Software caused connection abort";
        case WSAETIMEDOUT: return "Connection timed out";
        case WSAENETDOWN: return "Network is down";
        case WSAEINVAL: return "Invalid argument";
        case WSAEMFILE: return "Too many open files";
        case WSAENOBUFS: return "No buffer space available";
        default: break;
        }
        char text[256] = {};
        // No arguments are passed, so inserts such as %1 must stay as plain text instead of being
        // looked up.
        const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, DWORD(err),
                                       0, text, sizeof text, nullptr);
        // n is 0 when the system has no text for the code; words is then empty and the numbered
        // fallback below is returned.
        std::string words(text, n);
        // System messages end in a full stop and a line break, which would split a log line.
        // empty() is tested first because back() needs at least one character.
        while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.'))
            words.pop_back();
        return words.empty() ? "Winsock error " + std::to_string(err) : words;
    }
};

const std::error_category &winsockCategory()
{
    // Error categories are compared by address, so every error has to refer to this one object.
    static const WinsockCategory category;
    return category;
}
#endif

// Takes the code from the calling thread's last error. A caller that cleans up first must save the
// code and put it back before calling this.
[[noreturn]] void fail(const std::string &what)
{
#ifdef _WIN32
    throw std::system_error(WSAGetLastError(), winsockCategory(), what);
#else
    throw std::system_error(errno, std::generic_category(), what);
#endif
}

#ifdef _WIN32
void startWinsock()
{
    // Never cleaned up: sockets may be in use until the process ends.
    static const bool started = [] {
        // Runs once, even when several threads arrive together. The result is not looked at here:
        // if startup failed, the socket calls that follow fail and report it.
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

bool setNonBlocking(SOCKET s)
{
    u_long on = 1;
    // Windows sockets are inheritable by default. A child process holding a copy would keep the
    // port in use, so the flag is cleared, as SOCK_CLOEXEC does on Linux.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return ::ioctlsocket(s, FIONBIO, &on) == 0;
}
#endif

bool toAddress(const std::string &address, sockaddr_in &addr)
{
#ifdef _WIN32
    startWinsock();
#endif
    return inet_pton(AF_INET, address.c_str(), &addr.sin_addr) == 1;
}

} // namespace

bool simValidAddress(const std::string &address)
{
    sockaddr_in addr {};
    return toAddress(address, addr);
}

SimSocket simListen(const std::string &address, std::uint16_t port)
{
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // inet_pton sets no error code for malformed text, so one is set by hand for fail() to pick
    // up.
    if (!toAddress(address, addr)) {
#ifdef _WIN32
        WSASetLastError(WSAEINVAL);
#else
        errno = EINVAL;
#endif
        fail("bad IPv4 address " + address);
    }
#ifdef _WIN32
    const SOCKET fd = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (fd == INVALID_SOCKET || !setNonBlocking(fd)) {
        // closesocket() may overwrite the last error, so the code is kept across it.
        const int err = WSAGetLastError();
        if (fd != INVALID_SOCKET)
            ::closesocket(fd);
        WSASetLastError(err);
        fail("socket");
    }
    // Windows lets a port in TIME_WAIT be listened on again anyway; its
    // SO_REUSEADDR would let a second simulator share the port instead.
    const BOOL on = TRUE;
    ::setsockopt(fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char *>(&on), sizeof on);
#else
    // Setting both flags in the call itself leaves no moment in which another thread's fork and
    // exec could inherit the socket.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        fail("socket");
    // A restarted simulator must get its port back while old connections linger in TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#endif
    // Port 0 lets the system choose a free port, which simLocalPort() then tells. Up to about four
    // connections wait in the backlog until they are accepted.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) {
        // Closing may change the last error, so the reason for the failure is saved first and
        // restored for fail().
        const int err = simLastError();
        simClose(fd);
#ifdef _WIN32
        WSASetLastError(err);
#else
        errno = err;
#endif
        fail("cannot listen on " + address + ":" + std::to_string(port));
    }
    return fd;
}

std::uint16_t simLocalPort(SimSocket fd)
{
    sockaddr_in addr {};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        fail("getsockname");
    return ntohs(addr.sin_port);
}

SimSocket simAccept(SimSocket listener, std::string &peer)
{
    sockaddr_in addr {};
    socklen_t len = sizeof addr;
#ifdef _WIN32
    // Any failure of accept, not only an empty queue, comes back as SimNoSocket and leaves peer
    // untouched.
    const SOCKET fd = ::accept(listener, reinterpret_cast<sockaddr *>(&addr), &len);
    if (fd == INVALID_SOCKET)
        return SimNoSocket;
    if (!setNonBlocking(fd)) {
        ::closesocket(fd);
        return SimNoSocket;
    }
#else
    // On Linux an accepted socket does not take over the listener's non-blocking mode, so the
    // flags are given again.
    const int fd = ::accept4(listener, reinterpret_cast<sockaddr *>(&addr), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
        return SimNoSocket;
#endif
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
    peer = std::string(text) + ":" + std::to_string(ntohs(addr.sin_port));
    return fd;
}

void simSetNoDelay(SimSocket fd)
{
    // Every frame leaves at once, as the panel's own socket does.
#ifdef _WIN32
    const BOOL on = TRUE;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on), sizeof on);
#else
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
#endif
}

void simCloseWithReset(SimSocket fd)
{
    // On with a time of zero: closing drops whatever is still unsent and resets the connection.
    const linger hard {1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&hard), sizeof hard);
    simClose(fd);
}

#ifdef _WIN32

long simReceive(SimSocket fd, void *buffer, std::size_t size)
{
    // Winsock takes the length as an int; the cap keeps a huge size from turning negative. The
    // caller may get fewer bytes than it asked for anyway.
    const int n = ::recv(fd, static_cast<char *>(buffer), int(std::min<std::size_t>(size, 1 << 30)), 0);
    return n == SOCKET_ERROR ? -1 : long(n);
}

long simSend(SimSocket fd, const void *data, std::size_t size)
{
    // Capped as in simReceive(). The count returned may be smaller than size, and the rest is the
    // caller's to send again.
    const int n = ::send(fd, static_cast<const char *>(data), int(std::min<std::size_t>(size, 1 << 30)), 0);
    return n == SOCKET_ERROR ? -1 : long(n);
}

void simShutdownWrite(SimSocket fd)
{
    ::shutdown(fd, SD_SEND);
}

void simClose(SimSocket fd)
{
    ::closesocket(fd);
}

int simLastError()
{
    return WSAGetLastError();
}

bool simTryLater(int err)
{
    return err == WSAEWOULDBLOCK || err == WSAEINTR;
}

std::string simErrorText(int err)
{
    return winsockCategory().message(err);
}

int simPoll(SimPollEntry *entries, int count, int timeoutMs)
{
    // select() rather than WSAPoll: it reports a peer's reset as readable,
    // as poll() does on Linux.
    fd_set readable;
    fd_set writable;
    fd_set broken;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&broken);
    for (int i = 0; i < count; ++i) {
        if (entries[i].events & SimReadable)
            FD_SET(entries[i].fd, &readable);
        if (entries[i].events & SimWritable)
            FD_SET(entries[i].fd, &writable);
        // Watched for every entry, whatever its events ask for, to match poll(), which reports
        // errors unasked.
        FD_SET(entries[i].fd, &broken);
    }
    // Splits the time into seconds and microseconds: 2500 ms becomes 2 s and 500000 us.
    timeval limit {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    const int rc = ::select(0, &readable, &writable, &broken, &limit);
    if (rc == SOCKET_ERROR)
        return WSAGetLastError() == WSAEINTR ? 0 : -1;
    // Counted afresh because select() counts a socket once for each set it is in, while callers
    // expect one per entry.
    int ready = 0;
    for (int i = 0; i < count; ++i) {
        SimPollEntry &e = entries[i];
        e.revents = short((FD_ISSET(e.fd, &readable) ? SimReadable : 0) | (FD_ISSET(e.fd, &writable) ? SimWritable : 0)
                          | (FD_ISSET(e.fd, &broken) ? SimBroken : 0));
        ready += e.revents != 0;
    }
    return ready;
}

// A loopback datagram socket that sends itself a byte: Winsock waits on sockets only.
struct SimWake::Ends
{
    SOCKET s = INVALID_SOCKET;
    sockaddr_in self {};
};

SimWake::SimWake()
    : m_ends(std::make_unique<Ends>())
{
    startWinsock();
    SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET)
        fail("wake socket");
    sockaddr_in &self = m_ends->self;
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof self;
    // self still has port 0 here, so bind picks a free one; getsockname then writes the real port
    // back into self, the address ring() sends to.
    if (!setNonBlocking(s) || ::bind(s, reinterpret_cast<sockaddr *>(&self), sizeof self) != 0
        || ::getsockname(s, reinterpret_cast<sockaddr *>(&self), &len) != 0) {
        // A constructor that throws runs no destructor, so the socket has to be closed here.
        const int err = WSAGetLastError();
        ::closesocket(s);
        WSASetLastError(err);
        fail("wake socket");
    }
    m_ends->s = s;
}

SimWake::~SimWake()
{
    ::closesocket(m_ends->s);
}

SimSocket SimWake::fd() const
{
    return m_ends->s;
}

void SimWake::ring()
{
    const char byte = 0;
    ::sendto(m_ends->s, &byte, 1, 0, reinterpret_cast<const sockaddr *>(&m_ends->self), sizeof m_ends->self);
}

void SimWake::drain()
{
    char scratch[16];
    // Reads until nothing is left, so several rings end in one wake-up. The socket must be
    // non-blocking, or the last recv would hang.
    while (::recv(m_ends->s, scratch, sizeof scratch, 0) > 0) {
    }
}

#else

long simReceive(SimSocket fd, void *buffer, std::size_t size)
{
    return ::recv(fd, buffer, size, 0);
}

long simSend(SimSocket fd, const void *data, std::size_t size)
{
    // With the flag, writing to a connection the peer has closed fails with EPIPE instead of
    // ending the process by a signal.
    return ::send(fd, data, size, MSG_NOSIGNAL);
}

void simShutdownWrite(SimSocket fd)
{
    ::shutdown(fd, SHUT_WR);
}

void simClose(SimSocket fd)
{
    ::close(fd);
}

int simLastError()
{
    return errno;
}

bool simTryLater(int err)
{
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

std::string simErrorText(int err)
{
    return std::strerror(err);
}

int simPoll(SimPollEntry *entries, int count, int timeoutMs)
{
    // Room for four entries. The cap keeps a larger count from overrunning the array; entries past
    // the fourth are neither waited for nor written.
    pollfd fds[4];
    if (count > 4)
        count = 4;
    for (int i = 0; i < count; ++i)
        fds[i] = {entries[i].fd, short(((entries[i].events & SimReadable) ? POLLIN : 0)
                                       | ((entries[i].events & SimWritable) ? POLLOUT : 0)), 0};
    const int rc = ::poll(fds, nfds_t(count), timeoutMs);
    if (rc < 0)
        return errno == EINTR ? 0 : -1;
    // poll() reports hang-up and error even when not asked for, so an entry with no events can
    // still come back with SimBroken.
    for (int i = 0; i < count; ++i)
        entries[i].revents = short(((fds[i].revents & POLLIN) ? SimReadable : 0)
                                   | ((fds[i].revents & POLLOUT) ? SimWritable : 0)
                                   | ((fds[i].revents & (POLLHUP | POLLERR)) ? SimBroken : 0));
    return rc;
}

struct SimWake::Ends
{
    int fds[2] = {-1, -1}; // read, write
};

SimWake::SimWake()
    : m_ends(std::make_unique<Ends>())
{
    // Non-blocking at both ends: drain() has to stop at an empty pipe, and ring() must not stall
    // on a full one.
    if (::pipe2(m_ends->fds, O_CLOEXEC | O_NONBLOCK) != 0)
        fail("pipe");
}

SimWake::~SimWake()
{
    for (int fd : m_ends->fds)
        ::close(fd);
}

SimSocket SimWake::fd() const
{
    return m_ends->fds[0];
}

void SimWake::ring()
{
    const char byte = 0;
    // A failed write on a full pipe loses nothing: the read end is already readable, so the
    // wake-up is pending.
    [[maybe_unused]] const ssize_t n = ::write(m_ends->fds[1], &byte, 1);
}

void SimWake::drain()
{
    char scratch[16];
    while (::read(m_ends->fds[0], scratch, sizeof scratch) > 0) {
    }
}

#endif
