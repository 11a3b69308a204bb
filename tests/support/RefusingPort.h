#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A port on 127.0.0.1 where nothing listens, held for the object's life: a
// socket bound to it without SO_REUSEADDR and never listening, so every
// connect is refused at once and no other process can take the port meanwhile.
class RefusingPort
{
public:
    RefusingPort()
    {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        socklen_t len = sizeof sa;
        if (m_socket >= 0 && ::bind(m_socket, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0
            && ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&sa), &len) == 0)
            m_port = ntohs(sa.sin_port);
    }
    ~RefusingPort()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;

    // 0 when no port could be held.
    int port() const { return m_port; }

private:
    int m_socket = -1;
    int m_port = 0;
};
