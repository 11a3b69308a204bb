#include "link/TcpClient.h"

#include "link/LinkWords.h"
#include "link/TrafficLog.h"

#include "os/Address.h"
#include "os/Socket.h"
#include "os/SocketError.h"
#include "os/Wait.h"

#include <cerrno>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// A write that makes no progress for this long fails.
constexpr int WriteLimitMs = 10000;

// The socket's own watch on the path to the device, for when nothing is read
// or written: keepalive probes after 2 s of quiet, one a second, the link
// failed after 3 unanswered; and (Linux) data unacknowledged for 10 s fails
// the connection, so a write to a vanished device cannot hang on
// retransmissions for minutes.
constexpr os::DeadPeerWatch DeadPeerWatch{.idleS = 2, .intervalS = 1, .probes = 3, .unacknowledgedMs = 10000};

int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// The unspecified address names no device; Linux would quietly take it for
// the local machine and connect there.
std::uint32_t checked(std::uint32_t addr, const std::string &host)
{
    if (addr == 0)
        throw ESocketError("Host " + host + " is not a device address.");
    return addr;
}

// Throws the operator's words for a host that no lookup could make sense of.
void checkHost(const std::string &host, int port, const std::string &noHostText)
{
    if (!noHostText.empty() && (host.empty() || host == "0.0.0.0"))
        throw ESocketError(noHostText);
    if (IsIPv6Host(host))
        throw ESocketError(IPv6HostText(host));
    if (NamesPort(host))
        throw ESocketError(HostWithPortText(host, port));
}

// Resolves an IPv4 address. Names go through the resolver on a helper thread
// (lookup), so that a silent name server cannot hold the attempt past its time-out.
std::uint32_t resolve(const std::string &host, Clock::time_point deadline, bool bounded, HostLookup &lookup)
{
    std::uint32_t addr = 0;
    if (host.empty())
        throw ESocketError("Host is empty.");
    if (os::ParseIPv4(host, addr))
        return checked(addr, host);

    const HostLookup::Resolver resolver = TcpClient::LookupForTests ? TcpClient::LookupForTests : os::LookupIPv4;
    HostLookup::Result result{};
    if (bounded) {
        const auto found = lookup.Await(host, deadline, resolver);
        if (!found)
            throw ESocketError("Host " + host + " could not be resolved in time.");
        result = *found;
    } else {
        result.rc = resolver(host, result.addressNetOrder);
    }
    if (result.rc != 0)
        throw ESocketError("Host " + host + " not found: " + os::LookupErrorText(result.rc));
    return checked(result.addressNetOrder, host);
}

// Opens a connected socket within timeoutMs; closes what it opened and
// throws when the attempt fails.
os::Socket openSocket(const std::string &host, int port, int timeoutMs, bool nagle, HostLookup &lookup)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 600000);
    const std::uint32_t addr = resolve(host, deadline, timeoutMs > 0, lookup);

    // Closed by its destructor when the attempt throws.
    os::Socket s = os::Socket::OpenStream();
    if (!s.IsOpen()) {
        const int err = os::LastSocketError();
        throw ESocketError("Socket error: " + os::SocketErrorText(err));
    }
    const int started = s.StartConnect(addr, static_cast<std::uint16_t>(port));
    if (started < 0) {
        const int err = os::LastSocketError();
        throw ESocketError("Connect to " + host + " failed: " + os::SocketErrorText(err));
    }
    if (started > 0) {
        int rc;
        do {
            rc = os::WaitFor(s.Handle(), os::WaitWritable, remainingMs(deadline));
        } while (rc < 0 && os::IsInterrupted(os::LastSocketError()));
        if (rc == 0)
            throw ESocketError("Connect to " + host + " timed out.");
        const int err = rc < 0 ? os::LastSocketError() : s.PendingError();
        if (err != 0)
            throw ESocketError("Connect to " + host + " failed: " + os::SocketErrorText(err));
    }
    s.SetNoDelay(!nagle);
    // Without its watch and its time-outs a read or write could wait for ever.
    if (!s.WatchDeadPeer(DeadPeerWatch) || !s.ReadyForTransfer(WriteLimitMs)) {
        const int err = os::LastSocketError();
        throw ESocketError("Connect to " + host + " failed: " + os::SocketErrorText(err));
    }
    return s;
}

} // namespace

struct TcpClient::Socket
{
    explicit Socket(os::Socket opened) : socket(std::move(opened)) {}

    os::Socket socket;     // closed when the last user lets go
    std::mutex writeMutex; // one frame at a time on the wire
};

std::function<int(const std::string &, std::uint32_t &)> TcpClient::LookupForTests;

TcpClient::TcpClient(TrafficLog *log) : m_log(log) {}

TcpClient::~TcpClient()
{
    // Tells no one: the holders of the notifications may be gone already.
    Close(CloseFor::Destruction);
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

void TcpClient::Connect()
{
    Close(CloseFor::Reconnect);
    const std::string host = Host();
    const int port = Port.load();
    if (Logging())
        m_log->Line(TrafficKind::Connect, host + ":" + std::to_string(port));
    os::Socket opened;
    try {
        checkHost(host, port, NoHostText);
        opened = openSocket(host, port, ConnectTimeout.load(), UseNagle.load(), m_lookup);
    } catch (const std::exception &e) {
        if (Logging())
            m_log->Line(TrafficKind::Failed, e.what());
        throw;
    }
    {
        std::lock_guard lock(m_mutex);
        m_socket = std::make_shared<Socket>(std::move(opened));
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
    Close(CloseFor::Disconnect);
}

void TcpClient::Close(CloseFor why)
{
    std::shared_ptr<Socket> s;
    bool owed;
    {
        std::lock_guard lock(m_mutex);
        owed = m_socket || m_buffer.Count() > 0 || m_announced;
        if (why != CloseFor::Reconnect)
            m_announced = false;
        s = std::move(m_socket);
        m_buffer.Clear();
        m_peerClosed = false;
        m_peerReset = false;
        m_closedGracefully = false;
    }
    // A write under way on another thread keeps the descriptor until it
    // returns; the shutdown makes it fail instead of wait.
    if (s)
        s->socket.Shutdown();
    s.reset();
    if (why != CloseFor::Disconnect || !owed)
        return;
    if (Logging())
        m_log->Line(TrafficKind::Down, "link taken down");
    if (OnDisconnected)
        OnDisconnected(this);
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
    std::uint8_t chunk[65536];
    const long n = ReceiveForTests ? ReceiveForTests(chunk, sizeof chunk)
                                   : s->socket.Receive(chunk, sizeof chunk, timeoutMs);
    const int err = ReceiveForTests ? errno : os::LastSocketError();
    std::lock_guard lock(m_mutex);
    if (m_socket != s)
        return; // disconnected meanwhile: these bytes belong to nobody
    if (n > 0) {
        m_buffer.Append(chunk, std::size_t(n));
    } else if (n == 0 || os::IsPeerGone(err)) {
        m_peerClosed = true;
        m_peerReset = n != 0;
        m_closedGracefully = true;
        if (Logging()) {
            if (n == 0)
                m_log->Line(TrafficKind::Closed, PeerClosedText);
            else
                m_log->Line(TrafficKind::Reset, os::SocketErrorText(err));
        }
    } else if (!os::IsNothingYet(err)) {
        throw ESocketError("Socket error: " + os::SocketErrorText(err));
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

bool TcpClient::PeerReset() const
{
    std::lock_guard lock(m_mutex);
    return m_peerReset;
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
        const long n = s->socket.Send(data, left);
        if (n < 0) {
            const int err = os::LastSocketError();
            if (os::IsInterrupted(err))
                continue;
            const std::string reason = "Write failed: " + os::SocketErrorText(err);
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
