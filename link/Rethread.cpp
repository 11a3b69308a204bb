#include "link/Rethread.h"

#include "link/Decoder.h"
#include "link/LinkHooks.h"
#include "link/LinkState.h"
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
    : TThread(CreateSuspended)
{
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
                m_partialReply = false;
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
        client->Disconnect(false);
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
    if (TrafficLog &log = TrafficLog::Process(); log.IsOpen())
        log.Line(TrafficKind::Failed, "the reader thread has ended: " + what);
    if (const auto &failed = InstalledLinkHooks().ThreadFailed)
        failed(error);
}

void TReThread::ReadPass(const std::shared_ptr<TcpClient> &client)
{
    client->CheckForDataOnSource(InputWaitMs);
    if (Terminated() || Closing() || client->InputBufferIsEmpty())
        return;

    bool replyStored = false;
    TrafficLog &log = TrafficLog::Process();
    DecoderHooks hooks{
        .storeReply =
            [&replyStored](std::uint8_t code) {
                StoreReplyCode(code);
                replyStored = true;
            },
        .refresh = [this] { SyncShowStatus(); },
    };
    if (log.IsOpen()) {
        hooks.storeReply = [&replyStored, &log](std::uint8_t code) {
            const std::uint8_t head[2] = {Frame::ReplyStart, code};
            log.Frame(TrafficKind::Received, head, sizeof head, Frame::TransferReplySize);
            StoreReplyCode(code);
            replyStored = true;
        };
        hooks.status = [&log](std::uint8_t type, std::uint8_t value) {
            log.Line(TrafficKind::Received, StatusName(type, value));
        };
        hooks.skipped = [&log](std::size_t count) {
            log.Line(TrafficKind::Skipped, std::to_string(count) + (count == 1 ? " byte" : " bytes"));
        };
    }
    const DecodeResult result = DecodeInput(client->InputBuffer(), LinkStatus, hooks);

    if (result == DecodeResult::PartialReply) {
        // Each reply gets its own allowance, also one that began in the read
        // that completed the one before it.
        if (!m_partialReply || replyStored) {
            m_partialReply = true;
            m_partialSince = Clock::now();
        } else if (MsSince(m_partialSince) >= client->ReadTimeout.load()) {
            m_partialReply = false;
            if (log.IsOpen())
                log.Line(TrafficKind::Timeout, "transfer reply incomplete after " +
                                                   std::to_string(client->ReadTimeout.load()) + " ms");
            throw ESocketError("Read timed out: transfer reply incomplete.");
        }
        return;
    }
    m_partialReply = false;
    // The device has gone and left the start of a frame that can never be
    // completed: drop it, or the link would count as connected for ever.
    if (client->ClosedGracefully() && !client->InputBufferIsEmpty())
        client->ClearInput();
}

void TReThread::ConnectPass(const std::shared_ptr<TcpClient> &client)
{
    m_partialReply = false;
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
            client->ClearInput(); // an early answer to ConnectNotice included
        }
    } catch (...) {
        // The device closed the last link and is not back: say so once, or the
        // windows would show a link that is not there.
        if (client->AnnouncedUp())
            client->Disconnect(false);
        // Retried at the next pass; pace attempts that fail at once so that a
        // device that is off costs neither a CPU core nor its network.
        const int spent = MsSince(started);
        if (spent < IdlePauseMs && !Terminated())
            Sleep(IdlePauseMs - spent);
    }
}

void TReThread::Teardown(const std::shared_ptr<TcpClient> &client)
{
    client->ClearInput();
    client->CloseGracefully();
    client->Disconnect(false);
    StatusVersion = 0;
    AliveCount = 0;
}

void TReThread::ReplaceClient()
{
    m_partialReply = false;
    auto client = NewHookedLinkClient();
    LinkClient.reset(client);
    if (TrafficLog &log = TrafficLog::Process(); log.IsOpen())
        log.Line(TrafficKind::Replaced, "a new link client");
    // A Connect press sets the settings' host, then the installed client's:
    // read it once more so a press that fell between the two is not lost.
    client->SetHost(InstalledLinkHooks().TCPC->Host());
}
