#pragma once

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QList>
#endif

#include <string>

// A listener on a loopback address whose accept queue is already full: the
// kernel leaves further SYNs unanswered, so a connection attempt to it waits
// for its whole time-out, like one to a host that does not answer. Loopback
// only, by construction. Linux only: Windows answers a full queue with a
// reset, so there Available() is false and no listener is ok().
class SilentListener
{
public:
#ifdef _WIN32
    static constexpr bool Available() { return false; }
    explicit SilentListener(const std::string & = "127.0.0.1", int = 0) {}
    bool ok() const { return false; }
    int port() const { return 0; }
    bool attemptPending() const { return false; }
#else
    static constexpr bool Available() { return true; }
    // port 0 picks a free one.
    explicit SilentListener(const std::string &loopbackAddress = "127.0.0.1", int port = 0)
    {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        const bool loopback = ::inet_pton(AF_INET, loopbackAddress.c_str(), &sa.sin_addr) == 1
            && (ntohl(sa.sin_addr.s_addr) >> 24) == 127;
        if (!loopback)
            return;
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        socklen_t len = sizeof sa;
        m_ok = ::bind(m_listen, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 && ::listen(m_listen, 0) == 0
            && ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&sa), &len) == 0;
        m_port = ntohs(sa.sin_port);
        // One connection that is never accepted fills a queue of length 0.
        m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_ok = m_ok && ::connect(m_filler, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    }
    ~SilentListener()
    {
        if (m_filler >= 0)
            ::close(m_filler);
        if (m_listen >= 0)
            ::close(m_listen);
    }
    SilentListener(const SilentListener &) = delete;
    SilentListener &operator=(const SilentListener &) = delete;

    bool ok() const { return m_ok; }
    int port() const { return m_port; }
    // Whether a connection attempt to this port waits for an answer.
    bool attemptPending() const
    {
        QFile tcp(QStringLiteral("/proc/net/tcp"));
        if (!tcp.open(QIODevice::ReadOnly))
            return false;
        const QByteArray remote = "0100007F:" + QByteArray::number(m_port, 16).toUpper().rightJustified(4, '0');
        for (const QByteArray &line : tcp.readAll().split('\n')) {
            const QList<QByteArray> f = line.simplified().split(' ');
            if (f.size() > 3 && f[2] == remote && f[3] == "02") // 02: SYN sent
                return true;
        }
        return false;
    }

private:
    int m_listen = -1;
    int m_filler = -1;
    int m_port = 0;
    bool m_ok = false;
#endif
};
