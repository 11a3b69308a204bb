#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace os {

#ifdef _WIN32
using SocketHandle = std::uintptr_t; // Winsock's SOCKET
#else
using SocketHandle = int;
#endif
inline constexpr SocketHandle NoSocket = SocketHandle(-1);

// One IPv4 socket of the system's (POSIX sockets on Linux, Winsock 2 on
// Windows), closed when the object goes. Every socket it makes is
// non-blocking and inherited by no program started later.
//
// Calls that fail return -1 (or a socket that is not open) and leave the
// reason in LastSocketError() (os/SocketError.h), as errno does on Linux;
// Listen and LocalPort throw std::system_error instead.
// How a connected socket finds a peer that vanished without a word.
struct DeadPeerWatch
{
    int idleS;            // quiet before the first keepalive probe
    int intervalS;        // between probes
    int probes;           // unanswered probes before the connection fails
    int unacknowledgedMs; // Linux: sent data unacknowledged this long fails it
};

class Socket
{
public:
    Socket() = default;
    explicit Socket(SocketHandle handle) : m_handle(handle) {}
    ~Socket() { Close(); }
    Socket(Socket &&other) noexcept;
    Socket &operator=(Socket &&other) noexcept;

    // A TCP socket to connect with StartConnect.
    static Socket OpenStream();
    // A UDP socket, not yet bound.
    static Socket OpenDatagram();
    // A TCP listener on address:port; port 0 takes a free one (LocalPort).
    static Socket Listen(const std::string &address, std::uint16_t port);
    // A connection waiting on this listener, or no socket when none waits.
    // peer gets its address and port, such as 127.0.0.1:40000.
    Socket Accept(std::string &peer) const;
    std::uint16_t LocalPort() const;

    SocketHandle Handle() const { return m_handle; }
    bool IsOpen() const { return m_handle != NoSocket; }

    // Starts the connect: 0 when it completed at once, 1 when under way
    // (wait for WaitWritable, then read PendingError), -1 on failure.
    int StartConnect(std::uint32_t addressNetOrder, std::uint16_t port);
    // The error a connect under way ended with; 0: connected.
    int PendingError() const;
    void SetNoDelay(bool on);
    // Keepalive and, on Linux, the limit for unacknowledged data; false
    // when the system refuses one (Windows: but the probe count, which
    // systems before 10 1703 do not know).
    bool WatchDeadPeer(const DeadPeerWatch &watch);
    // From here on Send waits up to writeLimitMs (> 0) for room before it
    // fails, and Receive waits as each call asks; before, neither waits.
    // False when the socket cannot be readied; it is then left as it was.
    bool ReadyForTransfer(int writeLimitMs);

    // Waits up to waitMs for input and reads what came: the count read, 0 at
    // the end of the stream, or -1 (IsNothingYet when nothing came in time).
    // waitMs 0 only takes what is there.
    long Receive(void *buffer, std::size_t size, int waitMs);
    // Sends some of the bytes: the count sent, or -1 (IsNothingYet when there
    // was no room in time). Never raises SIGPIPE.
    long Send(const void *data, std::size_t size);

    // Wakes every call blocked on the socket without freeing it.
    void Shutdown();
    // Sends FIN; the socket still reads.
    void ShutdownWrite();
    void Close();
    // The peer sees RST, not FIN (SO_LINGER 0).
    void CloseWithReset();

private:
    SocketHandle m_handle = NoSocket;
    // Set by ReadyForTransfer; 0 until then, while the socket never blocks.
    // Send's wait for room on Windows; on Linux the socket's send time-out
    // holds it.
    int m_writeLimitMs = 0;
    // Linux: the receive time-out last set on the socket, so that Receive
    // sets it again only when the wait asked for changes; 0: none yet.
    std::atomic<int> m_armedWaitMs{0};
};

} // namespace os
