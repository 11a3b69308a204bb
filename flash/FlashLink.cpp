#include "flash/FlashLink.h"

#include "link/TcpSettings.h"

#include <algorithm>

namespace {

int MsUntil(FlashLink::Clock::time_point until, FlashLink::Clock::time_point now)
{
    if (until <= now)
        return 0;
    // Rounded up, so a deadline less than 1 ms away does not spin.
    return int(std::min<long long>(std::chrono::ceil<std::chrono::milliseconds>(until - now).count(),
                                   FlashLink::SliceMs));
}

} // namespace

FlashLink::FlashLink(TrafficLog *log) : m_log(log)
{
    // The texts are built only for an open log: a reply comes for every block.
    m_traced.status = [this](std::uint8_t type, std::uint8_t value) {
        if (Logging())
            Log(TrafficKind::Received, StatusName(type, value));
        if (type == Frame::TypeVersion) {
            ++m_versionReports;
            m_version = value != 0 ? std::optional<std::uint8_t>(value) : std::nullopt;
        }
    };
    m_traced.reply = [this](std::uint8_t code) {
        if (Logging())
            Log(TrafficKind::Received, ReplyName(code));
    };
    m_traced.skipped = [this](std::size_t count) {
        if (Logging())
            Log(TrafficKind::Skipped, std::to_string(count) + (count == 1 ? " byte" : " bytes"));
    };
    m_hooks.storeReply = [this](std::uint8_t code) {
        m_replyCode = code;
        m_replyStored = true;
    };
}

FlashLink::~FlashLink()
{
    Close();
}

bool FlashLink::Logging() const
{
    return m_log && m_log->IsOpen();
}

void FlashLink::Log(TrafficKind kind, const std::string &text) const
{
    if (Logging())
        m_log->Line(kind, text);
}

void FlashLink::Connect(const std::string &host, int port)
{
    Close();
    TcpSettings tcpc; // the panel's connect time-out, Nagle off
    tcpc.SetHost(host);
    tcpc.Port = port;
    m_peer = host + ":" + std::to_string(port);
    m_lost.clear();
    m_heard = false;
    m_partialSince.reset();
    m_client = NewLinkClient(
        tcpc,
        [this](TcpClient *client) {
            Log(TrafficKind::Up, m_peer);
            const TBytes notice = ConnectNotice();
            client->Write(notice, notice.size());
            if (m_log)
                m_log->Frame(TrafficKind::Sent, notice.data(), notice.size());
        },
        [this](TcpClient *) { Log(TrafficKind::Down, "link taken down"); });

    Log(TrafficKind::Connect, m_peer);
    try {
        m_client->Connect();
    } catch (const std::exception &e) {
        Log(TrafficKind::Failed, e.what());
        m_client.reset();
        throw;
    }
}

bool FlashLink::IsUp() const
{
    return m_client && m_lost.empty();
}

void FlashLink::Lose(TrafficKind kind, const std::string &reason)
{
    if (!m_lost.empty())
        return;
    m_lost = reason;
    Log(kind, reason);
}

void FlashLink::Write(const TBytes &frame, std::size_t length)
{
    if (!IsUp())
        throw ESocketError(m_lost.empty() ? "The link is down." : m_lost);
    try {
        m_client->Write(frame, length, 0);
    } catch (const std::exception &e) {
        Lose(TrafficKind::Reset, e.what());
        throw;
    }
    if (m_log)
        m_log->Frame(TrafficKind::Sent, frame.data(), length);
}

void FlashLink::Poll(Clock::time_point until)
{
    if (!IsUp())
        return;
    const auto now = Clock::now();
    int ms = MsUntil(until, now);
    if (m_partialSince)
        ms = std::min(ms, MsUntil(*m_partialSince + std::chrono::milliseconds(m_client->ReadTimeout.load()), now));
    try {
        m_client->CheckForDataOnSource(ms);
    } catch (const std::exception &e) {
        Lose(TrafficKind::Reset, e.what());
        return;
    }
    Decode();
    // The client folds a reset by the device into its close.
    if (m_client->ClosedGracefully())
        Lose(TrafficKind::Closed, "The device closed the connection.");
}

void FlashLink::Decode()
{
    if (m_client->InputBufferIsEmpty())
        return;
    m_heard = true;
    m_replyStored = false;
    TracedInput in(m_client->InputBuffer(), m_traced);
    const DecodeResult result = DecodeInput(in, m_status, m_hooks);
    in.Finish();

    if (result != DecodeResult::PartialReply) {
        m_partialSince.reset();
        return;
    }
    // Each reply gets its own allowance, as with the panel's reader thread.
    const auto now = Clock::now();
    const int allowance = m_client->ReadTimeout.load();
    if (!m_partialSince || m_replyStored) {
        m_partialSince = now;
    } else if (now - *m_partialSince >= std::chrono::milliseconds(allowance)) {
        m_partialSince.reset();
        Lose(TrafficKind::Timeout, "A transfer reply stayed incomplete for " + std::to_string(allowance) + " ms.");
    }
}

void FlashLink::Close()
{
    if (!m_client)
        return;
    if (IsUp()) {
        // What the device sent last is decoded and logged, and an empty
        // receive queue lets the close go out as an orderly one.
        try {
            m_client->CheckForDataOnSource(0);
            Decode();
        } catch (const std::exception &) {
        }
    }
    m_client->ClearInput();
    m_client->CloseGracefully();
    m_client->Disconnect(false);
    m_client.reset();
    m_partialSince.reset();
}
