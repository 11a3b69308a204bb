#include "link/Rethread.h"

#include "app/LinkState.h"
#include "forms/Kelo1.h"
#include "forms/Setup.h"
#include "link/Decoder.h"
#include "link/TcpClient.h"
#include "link/TcpSettings.h"

#include <chrono>

using Clock = std::chrono::steady_clock;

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

void TReThread::SyncShowStatus()
{
    Synchronize([this] { ShowStatus(); });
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
                        if (F_KELO->Closing.load())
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
                const bool closing = F_KELO->Closing.load();
                // A link the device dropped counts too: taking it down tells the
                // forms, which otherwise keep offering "Disconnect" for ever.
                if (!closing && (client->Connected() || client->AnnouncedUp()))
                    Teardown(client);
                else if (!closing)
                    Sleep(IdlePauseMs);
            }
        } catch (...) {
            // Other failures. One inside this handling ends the thread.
            if (!F_KELO->Closing.load()) {
                ReplaceClient();
                SyncShowStatus();
            }
        }
    }
    if (auto client = LinkClient.get())
        client->Disconnect(false);
}

void TReThread::ReadPass(const std::shared_ptr<TcpClient> &client)
{
    client->CheckForDataOnSource(InputWaitMs);
    if (Terminated() || F_KELO->Closing.load() || client->InputBufferIsEmpty())
        return;

    const DecoderHooks hooks{
        [](std::uint8_t code) { StoreReplyCode(code); },
        [this] { SyncShowStatus(); },
    };
    const DecodeResult result = DecodeInput(client->InputBuffer(), LinkStatus, hooks);

    if (result == DecodeResult::PartialReply) {
        const auto now = Clock::now();
        if (!m_partialReply) {
            m_partialReply = true;
            m_partialSince = now;
        } else if (now - m_partialSince >= std::chrono::milliseconds(client->ReadTimeout.load())) {
            m_partialReply = false;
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
    if (F_KELO->Closing.load())
        return;
    const auto started = Clock::now();
    ++ConnectAttempts;
    try {
        client->Connect();
        if (client->Connected())
            client->ClearInput(); // an early answer to ConnectNotice included
    } catch (...) {
        // Retried at the next pass; pace attempts that fail at once so that a
        // device that is off costs neither a CPU core nor its network.
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
        if (spent.count() < IdlePauseMs && !Terminated())
            Sleep(int(IdlePauseMs - spent.count()));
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
    auto client = NewLinkClient(
        F_KELO->TCPC, [](TcpClient *s) { F_KELO->TCPCConnected(s); },
        [](TcpClient *s) { F_KELO->TCPCDisconnected(s); });
    LinkClient.reset(client);
    // A Connect press sets the settings' host, then the installed client's:
    // read it once more so a press that fell between the two is not lost.
    client->SetHost(F_KELO->TCPC.Host());
}

void TReThread::ShowStatus()
{
    // Only forms that exist are touched: the event loop that serves this runs
    // once all of them are created, and the forms go only after this thread.
    if (F_Setup) {
        F_Setup->LCnt->setText(QString::number(AliveCount));
        F_Setup->LVer->setText(StatusVersion != 0 && LinkEnabled.load()
                                   ? QStringLiteral("%1").arg(StatusVersion, 2, 16, QLatin1Char('0')).toUpper()
                                   : QStringLiteral("XX"));
    }
    if (!F_KELO)
        return;
    F_KELO->L_Current->setText(QString::number(StatusCurrent) + QStringLiteral(" mA"));
    if (StatusPosition != 0) {
        F_KELO->DialPosition = StatusPosition;
        F_KELO->S_Pitch1->SetFill(QColor::fromRgba(0xFFFFFACD));
        F_KELO->S_Pitch->SetFill(QColor::fromRgba(0xFFFFFF00));
        F_KELO->B_Off->setChecked(true);
        PowerOn = true;
    } else {
        F_KELO->B_Off->setChecked(false);
        PowerOn = false;
    }
    F_KELO->UpdateDial();
}
