#include "link/runtime/Rethread.h"

#include "link/DecoderLog.h"
#include "link/runtime/LinkHooks.h"
#include "link/runtime/LinkState.h"
#include "link/TcpClient.h"
#include "link/TcpSettings.h"
#include "link/TrafficLog.h"

#include <chrono>
#include <utility>

namespace {

int MsSince(std::chrono::steady_clock::time_point since)
{
    using namespace std::chrono;
    return int(duration_cast<milliseconds>(steady_clock::now() - since).count());
}

} // namespace

std::atomic<int> TReThread::ConnectAttempts{0};

TReThread::TReThread(bool CreateSuspended)
    : TThread(CreateSuspended), m_log(InstalledLinkHooks().Log)
{
    DecoderHooks hooks{
        .storeReply =
            [this](std::uint8_t code) {
                StoreReplyCode(code);
                m_replyStored = true;
                m_frameSeen = true;
            },
        .refresh = [this] { SyncShowStatus(); },
        .status = [this](std::uint8_t, std::uint8_t) { m_frameSeen = true; },
    };
    m_decoderHooks = LoggingDecoderHooks(m_log, std::move(hooks));
    AfterConstruction();
}

TReThread::~TReThread()
{
    Terminate();
    WaitFor();
}

bool TReThread::Closing() const
{
    const auto &closing = InstalledLinkHooks().Closing;
    return closing && closing();
}

void TReThread::SyncShowStatus()
{
    Synchronize([this] { ShowStatus(); });
}

void TReThread::ShowStatus()
{
    if (const auto &show = InstalledLinkHooks().ShowStatus)
        show();
}

void TReThread::Execute()
{
    while (!Terminated()) {
        try {
            if (LinkEnabled.load()) {
                auto client = LinkClient.get();
                if (client->Connected()) {
                    try {
                        ReadPass(client);
                        WatchSilence();
                    } catch (...) {
                        // Read-failure recovery: a failure in here is one of the other failures.
                        Teardown(client);
                        if (Closing())
                            continue;
                        ReplaceClient();
                        SyncShowStatus();
                    }
                } else {
                    ConnectPass(client);
                }
            } else {
                m_replyWait.Reset();
                auto client = LinkClient.get();
                const bool closing = Closing();
                // A link the device dropped counts too: taking it down tells the
                // windows, which otherwise keep offering "Disconnect" for ever.
                if (!closing && (client->Connected() || client->AnnouncedUp()))
                    Teardown(client);
                else if (!closing)
                    Sleep(IdlePauseMs);
            }
        } catch (...) {
            // Other failures. One inside this handling ends the thread.
            if (!Closing()) {
                ReplaceClient();
                SyncShowStatus();
            }
        }
    }
    if (auto client = LinkClient.get())
        client->Disconnect();
}

void TReThread::Failed(std::exception_ptr error)
{
    std::string what = "unknown failure";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        what = e.what();
    } catch (...) {
    }
    if (m_log && m_log->IsOpen())
        m_log->Line(TrafficKind::Failed, "the reader thread has ended: " + what);
    if (const auto &failed = InstalledLinkHooks().ThreadFailed)
        failed(error);
}

void TReThread::ReadPass(const std::shared_ptr<TcpClient> &client)
{
    client->CheckForDataOnSource(InputWaitMs);
    if (Terminated() || Closing() || client->InputBufferIsEmpty())
        return;

    const DecodeResult result =
        DecodeWithAllowance(*client, LinkStatus, m_decoderHooks, m_replyStored, m_replyWait, m_log);
    if (result == DecodeResult::PartialReply)
        return;
    // The device has gone and left the start of a frame that can never be
    // completed: drop it, or the link would count as connected for ever.
    if (client->ClosedGracefully() && !client->InputBufferIsEmpty())
        client->ClearInput();
}

TReThread::Clock::time_point TReThread::Now() const
{
    const auto &now = InstalledLinkHooks().Now;
    return now ? now() : Clock::now();
}

void TReThread::WatchSilence()
{
    const auto now = Now();
    if (std::exchange(m_frameSeen, false) || UploadRunning.load()) {
        m_alive.Restart(now);
        return;
    }
    // Close takes the link down itself.
    if (Terminated() || Closing())
        return;
    const TcpSettings *tcpc = InstalledLinkHooks().TCPC;
    const int limit = tcpc ? tcpc->SilenceLimit.load() : SilenceLimitMs;
    if (!m_alive.Silent(limit, now))
        return;
    m_alive.Restart(now);
    const std::string why = "no frame for " + std::to_string(limit) + " ms";
    if (m_log && m_log->IsOpen())
        m_log->Line(TrafficKind::Silent, why);
    throw ESocketError("The device has gone silent: " + why + ".");
}

void TReThread::ConnectPass(const std::shared_ptr<TcpClient> &client)
{
    m_replyWait.Reset();
    if (Closing())
        return;
    if (const auto upSince = std::exchange(m_upSince, std::nullopt)) {
        // The link went as soon as it came: something that accepts and drops
        // at once must not get a connection, a notice and a link-up back to back.
        const int spent = MsSince(*upSince);
        if (spent < IdlePauseMs) {
            Sleep(IdlePauseMs - spent);
            return; // the next pass looks at the flags again, then connects
        }
    }
    const auto started = Clock::now();
    ++ConnectAttempts;
    try {
        client->Connect();
        if (client->Connected()) {
            m_upSince = Clock::now();
            m_alive.Restart(Now());
            m_frameSeen = false;
            client->ClearInput(); // an early answer to ConnectNotice included
            ForgetReports();
        }
    } catch (...) {
        // The device closed the last link and is not back: say so once, or the
        // windows would show a link that is not there.
        if (client->AnnouncedUp())
            client->Disconnect();
        // Retried at the next pass; pace attempts that fail at once so that a
        // device that is off costs neither a CPU core nor its network.
        const int spent = MsSince(started);
        if (spent < IdlePauseMs && !Terminated())
            Sleep(IdlePauseMs - spent);
    }
}

void TReThread::Teardown(const std::shared_ptr<TcpClient> &client)
{
    client->TakeDown();
    StatusVersion = 0;
    AliveCount = 0;
    ForgetReports();
}

void TReThread::ForgetReports()
{
    // A report that no refresh has shown yet came over a link that is gone:
    // it confirms nothing on the next one.
    LinkStatus.CurrentReported = false;
    LinkStatus.PositionReported = false;
}

void TReThread::ReplaceClient()
{
    m_replyWait.Reset();
    auto client = NewHookedLinkClient();
    LinkClient.reset(client);
    if (m_log && m_log->IsOpen())
        m_log->Line(TrafficKind::Replaced, "a new link client");
    // A Connect press sets the settings' host, then the installed client's:
    // read it once more so a press that fell between the two is not lost.
    if (const TcpSettings *tcpc = InstalledLinkHooks().TCPC)
        client->SetHost(tcpc->Host());
}
