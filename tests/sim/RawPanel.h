#pragma once

// A bare TCP client that plays the panel against the simulator: it writes raw
// frames and splits what comes back into status frames and transfer replies.
// Every read waits on poll() with a limit, never on a sleep.

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

class RawPanel
{
public:
    using Bytes = std::vector<std::uint8_t>;

    struct Frame
    {
        bool reply = false;    // a TransferReply; else a status frame
        std::uint8_t type = 0; // status type, or the reply code
        std::uint8_t value = 0;
        Bytes tail;            // the 1434 bytes behind a reply code
    };

    enum class End { Open, Eof, Reset, Timeout };

    RawPanel() = default;
    RawPanel(const RawPanel &) = delete;
    RawPanel &operator=(const RawPanel &) = delete;
    ~RawPanel() { close(); }

    // False when the connection is refused (or fails otherwise).
    bool connectTo(std::uint16_t port)
    {
        close();
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            close();
            return false;
        }
        const int on = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        return true;
    }

    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        m_buffer.clear();
        m_end = End::Open;
    }

    bool send(const Bytes &bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += std::size_t(n);
        }
        return true;
    }

    // The next whole frame; nothing when the link ends or the time is up.
    // Bytes that start no frame are counted in garbage().
    std::optional<Frame> next(int timeoutMs = 5000)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            while (!m_buffer.empty() && m_buffer[0] != 13 && m_buffer[0] != 15) {
                m_buffer.erase(m_buffer.begin());
                ++m_garbage;
            }
            const std::size_t need = m_buffer.empty() ? 1 : (m_buffer[0] == 13 ? 3 : 1436);
            if (!m_buffer.empty() && m_buffer.size() >= need) {
                Frame frame;
                frame.reply = m_buffer[0] == 15;
                frame.type = m_buffer[1];
                if (frame.reply)
                    frame.tail.assign(m_buffer.begin() + 2, m_buffer.begin() + 1436);
                else
                    frame.value = m_buffer[2];
                m_buffer.erase(m_buffer.begin(), m_buffer.begin() + std::ptrdiff_t(need));
                return frame;
            }
            if (!readSome(until))
                return std::nullopt;
        }
    }

    // Reads until the device ends the link; returns how, and counts the bytes.
    End readToEnd(std::size_t &bytes, int timeoutMs = 5000)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (readSome(until)) {
        }
        bytes = m_buffer.size();
        return m_end;
    }

    // True when nothing arrives and the link does not end within timeoutMs.
    bool quietFor(int timeoutMs)
    {
        pollfd pfd {m_fd, POLLIN, 0};
        return m_fd >= 0 && ::poll(&pfd, 1, timeoutMs) == 0;
    }

    int garbage() const { return m_garbage; }
    End end() const { return m_end; }

private:
    bool readSome(std::chrono::steady_clock::time_point until)
    {
        if (m_fd < 0 || m_end != End::Open)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd pfd {m_fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&pfd, 1, int(left.count())) <= 0) {
            m_end = End::Timeout;
            return false;
        }
        std::uint8_t chunk[4096];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            m_buffer.insert(m_buffer.end(), chunk, chunk + n);
            return true;
        }
        m_end = n == 0 ? End::Eof : (errno == ECONNRESET ? End::Reset : End::Timeout);
        return false;
    }

    int m_fd = -1;
    Bytes m_buffer;
    int m_garbage = 0;
    End m_end = End::Open;
};
