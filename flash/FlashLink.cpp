#include "flash/FlashLink.h"

#include "link/DecoderLog.h"
#include "link/LinkWords.h"
#include "link/LinkUp.h"
#include "link/TcpSettings.h"

#include <algorithm>
#include <utility>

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
    DecoderHooks hooks{
        .storeReply =
            [this](std::uint8_t code) {
                m_replyCode = code;
                m_replyStored = true;
            },
        .status =
            [this](std::uint8_t type, std::uint8_t value) {
                if (type == Frame::TypeVersion) {
                    ++m_versionReports;
                    m_version = value != 0 ? std::optional<std::uint8_t>(value) : std::nullopt;
                }
            },
    };
    m_hooks = LoggingDecoderHooks(log, std::move(hooks));
}

FlashLink::~FlashLink()
{
    Close();
}

void FlashLink::Connect(const std::string &host, int port, int connectMs)
{
    Close();
    TcpSettings tcpc; // the panel's connect time-out, Nagle off
    tcpc.SetHost(host);
    tcpc.Port = port;
    if (connectMs > 0)
        tcpc.ConnectTimeout = connectMs;
    m_lost.clear();
    m_heard = false;
    m_replyWait.Reset();
    m_client = NewLinkClient(
        tcpc, [](TcpClient *client) { WriteConnectNotice(*client); }, {}, m_log);
    try {
        m_client->Connect();
    } catch (...) {
        m_client.reset();
        throw;
    }
}

bool FlashLink::IsUp() const
{
    return m_client && m_lost.empty();
}

void FlashLink::Lose(const std::string &reason)
{
    if (m_lost.empty())
        m_lost = reason;
}

void FlashLink::Lose(TrafficKind kind, const std::string &reason)
{
    if (m_lost.empty() && m_log && m_log->IsOpen())
        m_log->Line(kind, reason);
    Lose(reason);
}

void FlashLink::Write(const TBytes &frame, std::size_t length)
{
    if (!IsUp())
        throw ESocketError(m_lost.empty() ? "The link is down." : m_lost);
    try {
        m_client->Write(frame, length, 0);
    } catch (const std::exception &e) {
        Lose(e.what()); // the client has logged the failure
        throw;
    }
}

void FlashLink::Poll(Clock::time_point until)
{
    if (!IsUp())
        return;
    const auto now = Clock::now();
    int ms = MsUntil(until, now);
    if (const auto runsOut = m_replyWait.Deadline(std::chrono::milliseconds(m_client->ReadTimeout.load())))
        ms = std::min(ms, MsUntil(*runsOut, now));
    try {
        m_client->CheckForDataOnSource(ms);
    } catch (const std::exception &e) {
        Lose(TrafficKind::Reset, e.what());
        return;
    }
    Decode();
    // The client folds a reset by the device into its close, and has logged which it was.
    if (m_client->ClosedGracefully())
        Lose(m_client->PeerReset() ? PeerResetText : PeerClosedText);
}

void FlashLink::Decode()
{
    if (m_client->InputBufferIsEmpty())
        return;
    m_heard = true;
    try {
        DecodeWithAllowance(*m_client, m_status, m_hooks, m_replyStored, m_replyWait, m_log);
    } catch (const ESocketError &e) {
        Lose(e.what()); // logged where it was thrown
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
    m_client->TakeDown();
    m_client.reset();
    m_replyWait.Reset();
}
