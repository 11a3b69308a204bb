#pragma once

// A port on 127.0.0.1 that refuses every connection at once and stays this
// test's: a socket bound to it that never listens. A listener closed instead
// would give the port back, and in a parallel run another test's device may
// be given it, so that the panel would bring a link up behind the test's back.
// Bound without SO_REUSEADDR, so no listener of another test can share it.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

class RefusingPort
{
public:
    RefusingPort()
    {
#ifdef _WIN32
        WSADATA data;
        m_started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
#endif
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (m_socket != Invalid && ::bind(m_socket, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 &&
            ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&sa), &len) == 0)
            m_port = ntohs(sa.sin_port);
    }
    ~RefusingPort()
    {
#ifdef _WIN32
        if (m_socket != Invalid)
            ::closesocket(m_socket);
        if (m_started)
            WSACleanup();
#else
        if (m_socket != Invalid)
            ::close(m_socket);
#endif
    }
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;

    // 0 when no port could be bound.
    int port() const { return m_port; }

private:
#ifdef _WIN32
    using Handle = SOCKET;
    static constexpr Handle Invalid = INVALID_SOCKET;
    bool m_started = false;
#else
    using Handle = int;
    static constexpr Handle Invalid = -1;
#endif
    Handle m_socket = Invalid;
    int m_port = 0;
};
