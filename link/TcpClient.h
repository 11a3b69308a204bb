#pragma once

#include "link/Frames.h"
#include "link/HostLookup.h"
#include "link/InputBuffer.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

class TrafficLog;

class ESocketError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A TCP client over the OS layer's sockets (os/Socket.h) with an input buffer that only the
// reader thread fills. Writes may come from another thread at the same time.
//
// Thread rules: every method may be called from any thread. The open socket is
// shared with the calls that use it, so a disconnect on one thread never lets
// another write to a closed or re-used descriptor: the descriptor is closed
// when its last user lets go of it.
class TcpClient
{
public:
    using Notify = std::function<void(TcpClient *sender)>;

    // Connect attempts, link-up and link-down, the device's closes and
    // resets, frames written and failed writes go to log, if given and open.
    explicit TcpClient(TrafficLog *log = nullptr);
    ~TcpClient();
    TcpClient(const TcpClient &) = delete;
    TcpClient &operator=(const TcpClient &) = delete;

    // Settings. The host is read whole by Connect, also while another thread sets it.
    std::string Host() const;
    void SetHost(const std::string &host);
    std::atomic<int> Port{0};
    std::atomic<int> ConnectTimeout{0}; // ms; 0 leaves it to the OS
    std::atomic<int> ReadTimeout{-1};   // ms a transfer reply split over reads has to complete (DecodeWithAllowance)
    std::atomic<bool> UseNagle{true};

    // Set before the client is used; raised on the thread that connects or disconnects.
    Notify OnConnected;
    Notify OnDisconnected;

    // What a connect to no host (empty, or the unspecified address that
    // stands for none) fails with; empty: a plain "not a device address".
    // Set before the client is used.
    std::string NoHostText;

    // True while the connection is open or unread input remains.
    bool Connected() const;
    // Opens the connection within ConnectTimeout (IPv4) and raises OnConnected
    // before returning; a failed attempt closes what it opened and throws.
    void Connect();
    // Closes without a goodbye; raises OnDisconnected if the link was
    // announced up, also when the device had already dropped it.
    // Every way a connection ends takes the one close sequence (Close,
    // below): this, TakeDown, the destructor, and a Connect over what the
    // device left.
    void Disconnect();

    // Waits up to timeoutMs for input and moves what arrives into the input
    // buffer; returns at once on input. A close, reset or abort by the peer is
    // no failure: the connection then counts as closed.
    void CheckForDataOnSource(int timeoutMs);
    bool InputBufferIsEmpty() const;
    InputBufferView &InputBuffer() { return m_input; }
    void ClearInput();

    // Marks the connection closed from this side: no more writes, and it
    // counts as connected only while input is unread. The Disconnect that
    // follows closes it.
    void CloseGracefully();
    bool ClosedGracefully() const;
    // The device ended the connection with a reset, not a close.
    bool PeerReset() const;
    // Takes the link down from this side: drops unread input, closes
    // gracefully, then disconnects. The panel's Close button, the reader
    // thread's teardown and kelo-flash's close all end a link this way.
    void TakeDown();
    // From a successful Connect until the Disconnect that follows it. A link
    // the device dropped stays announced: its link-down comes with that Disconnect.
    bool AnnouncedUp() const;

    // Sends bytes [offset, offset + length) of buffer in full, or throws.
    void Write(const TBytes &buffer, std::size_t length, std::size_t offset = 0);

    // Stands in for the socket's receive call, for socket errors a loopback
    // peer cannot cause. Same contract: the count read, 0 at the end of the
    // stream, or -1 with errno set. Set before the client is used.
    std::function<long(std::uint8_t *buffer, std::size_t size)> ReceiveForTests;
    // Stands in for the resolver of every client, for a name server that a
    // test owns. Same contract as LookupIPv4. Set while no client connects.
    // A lookup that outlasts ConnectTimeout runs on; the next attempt for the
    // same name waits for it (link/HostLookup.h), so a client never has two
    // under way, and a lookup still running holds up the process's exit.
    static std::function<int(const std::string &host, std::uint32_t &addressNetOrder)> LookupForTests;

private:
    struct Socket;

    // The input buffer as the decoder sees it; each call takes the client's lock.
    class LockedInput : public InputBufferView
    {
    public:
        explicit LockedInput(TcpClient &owner) : m_owner(owner) {}
        std::size_t Count() const override;
        std::uint8_t Peek(std::size_t i) const override;
        std::uint8_t ReadByte() override;
        void Extract(std::size_t n) override;

    private:
        TcpClient &m_owner;
    };

    // Whether a line is wanted: checked before its text is built.
    bool Logging() const;

    // Who ends the connection, which decides what the close owes:
    // Disconnect logs the link-down and raises OnDisconnected when the link
    // was open or announced; a Connect drops what the device left silently
    // and keeps the link announced, so the Disconnect after a failed attempt
    // still owes its link-down; the destructor tells no one.
    enum class CloseFor { Disconnect, Reconnect, Destruction };
    // The one close sequence: forgets the socket, unread input and the
    // close flags under the lock, shuts the connection down, then owes what
    // why says.
    void Close(CloseFor why);

    TrafficLog *const m_log;
    mutable std::mutex m_mutex;
    std::string m_host;
    HostLookup m_lookup; // under its own lock
    std::shared_ptr<Socket> m_socket;
    ByteQueue m_buffer;
    bool m_peerClosed = false;       // the device closed, reset or aborted
    bool m_peerReset = false;        // reset or aborted
    bool m_closedGracefully = false; // closed by either side; no more writes
    bool m_announced = false;        // OnConnected raised, OnDisconnected not yet
    LockedInput m_input{*this};
};
