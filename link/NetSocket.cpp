/*
 * Puts TCP sockets behind one set of functions, written once for Winsock and once for POSIX, with
 * results that read alike on both. A connection goes through them in order: OpenStreamSocket gives
 * a non-blocking socket, StartConnect begins, AwaitWritable waits, PendingSocketError tells the
 * outcome, and ReadyForTransfer prepares for Receive and Send. A failed socket call leaves its
 * code for LastSocketError, while the lookup returns a code of its own. Windows waits with
 * select(); POSIX transfers block within the socket's own time-outs.
 */
#include "link/NetSocket.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32

namespace {

// The static initialiser runs once even when several threads arrive together, so any function that
// may come first can call this. A failed start shows as an error from the next Winsock call.
void startWinsock()
{
    // Never cleaned up: sockets may be in use until the process ends.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

// select() for one socket; the time-out in ms, at least 0.
int selectOne(NetSocket s, bool forWrite, int timeoutMs)
{
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(SOCKET(s), &ready);
    FD_SET(SOCKET(s), &failed); // a failed connect shows here, not as writable
    // Splits the time-out into seconds and microseconds: 1500 ms gives 1 and 500000.
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    // Positive when the socket is ready or its connect failed, 0 on time-out, negative on error.
    // Winsock ignores the first argument.
    return ::select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, forWrite ? &failed : nullptr,
                    &limit);
}

} // namespace

int LastSocketError()
{
    return WSAGetLastError();
}

std::string SocketErrorText(int err)
{
    // The words Linux uses, so that logs and messages read alike on both.
    switch (err) {
    case WSAECONNREFUSED: return "Connection refused";
    case WSAECONNRESET: return "Connection reset by peer";
    case WSAECONNABORTED: return "Software caused connection abort";
    case WSAETIMEDOUT: return "Connection timed out";
    case WSAEHOSTUNREACH: return "No route to host";
    case WSAENETUNREACH: return "Network is unreachable";
    case WSAENETDOWN: return "Network is down";
    case WSAEWOULDBLOCK: return "Resource temporarily unavailable";
    case WSAENOTCONN: return "Transport endpoint is not connected";
    case WSAESHUTDOWN: return "Cannot send after transport endpoint shutdown";
    case WSAEADDRNOTAVAIL: return "Cannot assign requested address";
    case WSAEACCES: return "Permission denied";
    case WSAEMFILE: return "Too many open files";
    case WSAENOBUFS: return "No buffer space available";
    case WSAEINTR: return "Interrupted system call";
    case WSAHOST_NOT_FOUND: return "Name or service not known";
    case WSATRY_AGAIN: return "Temporary failure in name resolution";
    default: break;
    }
    char text[256] = {};
    // No arguments are supplied, so inserts such as %1 must be left as they stand.
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, DWORD(err), 0,
                                   text, sizeof text, nullptr);
    std::string words(text, n);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.'))
        words.pop_back();
    // With no system text n is 0, words is empty, and the bare number is shown instead.
    return words.empty() ? "Winsock error " + std::to_string(err) : words;
}

bool IsPeerGone(int err)
{
    // WSAESHUTDOWN stands where EPIPE does on POSIX.
    return err == WSAECONNRESET || err == WSAECONNABORTED || err == WSAENOTCONN || err == WSAESHUTDOWN;
}

bool IsNothingYet(int err)
{
    return err == WSAEWOULDBLOCK || err == WSAEINTR;
}

bool IsInterrupted(int err)
{
    return err == WSAEINTR;
}

bool ParseIPv4(const std::string &text, std::uint32_t &addressNetOrder)
{
    startWinsock();
    in_addr addr{};
    if (inet_pton(AF_INET, text.c_str(), &addr) != 1)
        return false;
    addressNetOrder = addr.s_addr;
    return true;
}

int LookupIPv4(const std::string &host, std::uint32_t &addressNetOrder)
{
    startWinsock();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    // Takes the first address of the list; on failure the output keeps its old value.
    if (rc == 0 && res)
        addressNetOrder = reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr.s_addr;
    if (res)
        freeaddrinfo(res);
    return rc;
}

std::string LookupErrorText(int code)
{
    return SocketErrorText(code); // getaddrinfo's codes are Winsock's
}

NetSocket OpenStreamSocket()
{
    startWinsock();
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return NetNoSocket;
    // A child process that inherited the socket would keep the connection open after this process
    // closed it.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    u_long nonBlocking = 1;
    if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        // Closing may overwrite the last error, so it is saved and put back for LastSocketError.
        const int err = WSAGetLastError();
        ::closesocket(s);
        WSASetLastError(err);
        return NetNoSocket;
    }
    return s;
}

int StartConnect(NetSocket s, std::uint32_t addressNetOrder, std::uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = addressNetOrder;
    if (::connect(SOCKET(s), reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0)
        return 0;
    // 0 is connected at once, 1 is under way and needs AwaitWritable, -1 is failed.
    return WSAGetLastError() == WSAEWOULDBLOCK ? 1 : -1;
}

int AwaitWritable(NetSocket s, int timeoutMs)
{
    // A positive result only ends the wait: a refused connect gives one too, so PendingSocketError
    // must follow.
    return selectOne(s, true, timeoutMs);
}

int PendingSocketError(NetSocket s)
{
    // Reading SO_ERROR also clears it, so the result must be kept; 0 means that no error is
    // pending.
    int err = 0;
    int len = sizeof err;
    if (::getsockopt(SOCKET(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&err), &len) != 0)
        return WSAGetLastError();
    return err;
}

void SetNoDelay(NetSocket s, bool on)
{
    const BOOL noDelay = on ? TRUE : FALSE;
    ::setsockopt(SOCKET(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&noDelay), sizeof noDelay);
}

void WatchDeadPeer(NetSocket s)
{
    tcp_keepalive values{};
    values.onoff = 1;
    // These two fields take milliseconds, while the POSIX options take seconds.
    values.keepalivetime = KeepAliveIdleS * 1000;
    values.keepaliveinterval = KeepAliveIntervalS * 1000;
    DWORD returned = 0;
    ::WSAIoctl(SOCKET(s), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr);
#ifdef TCP_KEEPCNT
    // Windows 10 1703 and later; older ones send their fixed 10 probes.
    const DWORD probes = KeepAliveProbes;
    ::setsockopt(SOCKET(s), IPPROTO_TCP, TCP_KEEPCNT, reinterpret_cast<const char *>(&probes), sizeof probes);
#endif
}

void ReadyForTransfer(NetSocket)
{
    // The socket stays non-blocking: Receive and Send wait with select(), as
    // Winsock leaves a socket whose receive or send timed out through
    // SO_RCVTIMEO or SO_SNDTIMEO in no state fit for use.
}

long Receive(NetSocket s, std::uint8_t *buffer, std::size_t size, int waitMs, std::atomic<int> &)
{
    if (waitMs > 0) {
        const int rc = selectOne(s, false, waitMs);
        if (rc < 0)
            return -1;
        if (rc == 0) {
            // A time-out is given the code of an empty non-blocking read, so IsNothingYet covers
            // both.
            WSASetLastError(WSAEWOULDBLOCK);
            return -1;
        }
    }
    // recv takes an int, so the cap keeps a huge size from turning negative. A result of 0 means
    // the peer has closed its side.
    const int n = ::recv(SOCKET(s), reinterpret_cast<char *>(buffer), int(std::min<std::size_t>(size, 1 << 30)), 0);
    return n == SOCKET_ERROR ? -1 : long(n);
}

long Send(NetSocket s, const std::uint8_t *data, std::size_t size)
{
    const int chunk = int(std::min<std::size_t>(size, 1 << 30));
    // Tries first and waits only when the send buffer is full. The count returned may be less than
    // size, so the caller has to send the rest.
    for (;;) {
        const int n = ::send(SOCKET(s), reinterpret_cast<const char *>(data), chunk, 0);
        if (n != SOCKET_ERROR)
            return n;
        if (WSAGetLastError() != WSAEWOULDBLOCK)
            return -1;
        const int rc = selectOne(s, true, WriteLimitMs);
        if (rc < 0)
            return -1;
        if (rc == 0) {
            WSASetLastError(WSAEWOULDBLOCK); // as a send time-out reads on Linux
            return -1;
        }
    }
}

void ShutdownSocket(NetSocket s)
{
    ::shutdown(SOCKET(s), SD_BOTH);
}

void CloseSocket(NetSocket s)
{
    ::closesocket(SOCKET(s));
}

#else

int LastSocketError()
{
    return errno;
}

std::string SocketErrorText(int err)
{
    return std::strerror(err);
}

bool IsPeerGone(int err)
{
    // EPIPE is what a send gets once the connection is shut down for writing.
    return err == ECONNRESET || err == ECONNABORTED || err == EPIPE || err == ENOTCONN;
}

bool IsNothingYet(int err)
{
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

bool IsInterrupted(int err)
{
    return err == EINTR;
}

bool ParseIPv4(const std::string &text, std::uint32_t &addressNetOrder)
{
    in_addr addr{};
    if (inet_pton(AF_INET, text.c_str(), &addr) != 1)
        return false;
    addressNetOrder = addr.s_addr;
    return true;
}

int LookupIPv4(const std::string &host, std::uint32_t &addressNetOrder)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc == 0 && res)
        addressNetOrder = reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr.s_addr;
    if (res)
        freeaddrinfo(res);
    return rc;
}

std::string LookupErrorText(int code)
{
    // These are getaddrinfo's own codes, not errno values, so strerror would give the wrong words.
    return gai_strerror(code);
}

NetSocket OpenStreamSocket()
{
    // Setting both flags at creation leaves no moment in which another thread's fork and exec
    // could inherit the socket.
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

int StartConnect(NetSocket s, std::uint32_t addressNetOrder, std::uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = addressNetOrder;
    if (::connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0)
        return 0;
    // A non-blocking connect normally ends here with EINPROGRESS, giving 1: the handshake goes on
    // in the background.
    return errno == EINPROGRESS ? 1 : -1;
}

int AwaitWritable(NetSocket s, int timeoutMs)
{
    pollfd p{s, POLLOUT, 0};
    // poll reports errors and hang-ups unasked, so a failed connect also ends the wait with 1. A
    // negative time-out would wait without limit.
    return ::poll(&p, 1, timeoutMs);
}

int PendingSocketError(NetSocket s)
{
    // Zero after the wait means the connect succeeded; otherwise this is the reason it failed.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        return errno;
    return err;
}

void SetNoDelay(NetSocket s, bool on)
{
    const int noDelay = on ? 1 : 0;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
}

void WatchDeadPeer(NetSocket s)
{
    const int on = 1;
    const int idle = KeepAliveIdleS;
    const int interval = KeepAliveIntervalS;
    const int probes = KeepAliveProbes;
    // Keep-alive probes test an idle link; this limit covers the other case, data sent but never
    // acknowledged.
    const unsigned int unacknowledged = UnacknowledgedLimitMs;
    ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    ::setsockopt(s, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledged, sizeof unacknowledged);
}

void ReadyForTransfer(NetSocket s)
{
    // Writes block until sent, bounded by the send time-out; reads wait
    // through the receive time-out Receive sets.
    ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) & ~O_NONBLOCK);
    // timeval wants seconds and microseconds, so 2500 ms would be 2 and 500000.
    const timeval sendLimit{WriteLimitMs / 1000, (WriteLimitMs % 1000) * 1000};
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
}

// armedWaitMs holds the time-out last set on this socket, so each socket needs its own.
long Receive(NetSocket s, std::uint8_t *buffer, std::size_t size, int waitMs, std::atomic<int> &armedWaitMs)
{
    // One call waits and reads: the receive blocks for up to waitMs, the
    // socket's receive time-out, and returns as soon as input arrives. A wait
    // and a read apart would cost every reply a second system call.
    if (waitMs > 0 && armedWaitMs.exchange(waitMs) != waitMs) {
        // Reached only when the wait changes: after 100, another 100 skips the system call, while
        // 250 sets 0 s and 250000 µs.
        const timeval limit{waitMs / 1000, (waitMs % 1000) * 1000};
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    // The socket blocks by now, so a call without a wait needs MSG_DONTWAIT. An expired wait fails
    // with EAGAIN, which IsNothingYet accepts.
    return ::recv(s, buffer, size, waitMs > 0 ? 0 : MSG_DONTWAIT);
}

long Send(NetSocket s, const std::uint8_t *data, std::size_t size)
{
    // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE, which ends the
    // process by default. Fewer bytes than asked may be taken.
    return ::send(s, data, size, MSG_NOSIGNAL);
}

// Wakes a thread blocked in Receive or Send, yet the descriptor stays taken until CloseSocket, so
// its number cannot be reused under that thread.
void ShutdownSocket(NetSocket s)
{
    ::shutdown(s, SHUT_RDWR);
}

// After this the number may be given to a new socket, so no thread may still be using it.
void CloseSocket(NetSocket s)
{
    ::close(s);
}

#endif
