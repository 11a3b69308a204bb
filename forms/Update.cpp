#include "forms/Update.h"

#include "link/runtime/LinkState.h"
#include "forms/Setup.h"
#include "link/runtime/LinkHooks.h"
#include "link/TcpClient.h"
#include "link/ImageFile.h"
#include "link/UploadLog.h"
#include "platform/Application.h"
#include "platform/Controls.h"
#include "platform/Events.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <utility>

TF_Update *F_Update = nullptr;

namespace {

using Clock = std::chrono::steady_clock;

// How long a wait for a reply reads the reply code before it sleeps in the
// event loop. A device on a fast link answers within tens of microseconds,
// sooner than a sleep there and the reader thread's wake-up take; a slow
// device costs no more than this per frame.
constexpr auto ReplySpin = std::chrono::microseconds(50);
// A device slower than a millisecond: how long before its reply is due the
// wait stops sleeping, and how long it then spins at most.
constexpr auto WakeAhead = std::chrono::microseconds(100);
constexpr auto SpinLimit = std::chrono::microseconds(200);
// A device that answered this many frames in a row only after the spin is
// slow: spinning for it is waste, but every so often one wait spins to find
// out whether it has become fast again.
constexpr int SlowAfterMisses = 4;
constexpr int SpinProbeEvery = 16;
// While replies come within the spin, events are handled once per pump
// period rather than after every block: a round of event handling (and the
// paint it brings) costs more than a block, and no operator sees the
// difference.
constexpr auto EventGap = std::chrono::milliseconds(UploadStepper::PumpMs);

// The panel's traffic log, where the upload's own events go beside its frames.
TrafficLog *UploadLogFile()
{
    return InstalledLinkHooks().Log;
}

} // namespace

TF_Update::TF_Update(QWidget *owner)
    : TForm(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setWindowTitle(QStringLiteral("Software Update"));
    SetClientSize(567, 480);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xC7, 0x15, 0x85)); // medium violet red
    setPalette(pal);

    Label1 = MakeLabel(this, 8, 2, 313, 47, QStringLiteral("Software Update"), 38);
    SetTextColour(Label1, Qt::yellow);
    B_Start = MakeButton(this, 80, 374, 169, 65, QStringLiteral("Start"), 32);
    B_Start->setEnabled(false);
    Rectangle1 = new TRectangle(this);
    Rectangle1->SetBounds(15, 63, 538, 274);
    Rectangle1->SetFill(QColor(0xF0, 0xFF, 0xFF));
    Rectangle1->SetHitTest(false);
    B_Close = MakeButton(this, 320, 374, 169, 65, QStringLiteral("Close"), 32);
    GB_Update = new QGroupBox(QStringLiteral("Update"), this);
    GB_Update->setGeometry(24, 80, 505, 145);
    SetFontSize(GB_Update, 28);
    RB_Firmware = new QRadioButton(QStringLiteral("Firmware"), GB_Update);
    RB_Firmware->setGeometry(16, 64, 305, 41);
    RB_Firmware->setFocusPolicy(Qt::NoFocus);
    SetFontSize(RB_Firmware, 32);
    E_Firmware = MakeEdit(GB_Update, 184, 64, 305, 44, QStringLiteral("No File"), 32,
                          Qt::AlignRight | Qt::AlignBottom);
    E_Firmware->setReadOnly(true);
    PB_Sent = new TFloatProgressBar(this);
    // A vertical bar turned by 90 degrees about its centre (286, 260.5): it
    // shows as a horizontal bar 441 wide and 28 high.
    PB_Sent->setGeometry(286 - 441 / 2, 260 - 14, 441, 28);
    PB_Sent->SetRange(0, 100);
    L_Bytes = MakeLabel(this, 240, 288, 305, 33, QStringLiteral("0"), 24);
    // Its size never changes; fixed, a new count asks the dialog for no new
    // layout, which would be an event posted, and the event loop woken, for
    // every count shown during an upload.
    L_Bytes->setFixedSize(L_Bytes->size());
    L_Send = MakeLabel(this, 32, 288, 201, 33, QStringLiteral("Bytes:"), 24, Qt::AlignRight | Qt::AlignVCenter);
    Timer = new TTimer(this, 1000);
    Timer->OnTimer = [this](QObject *s) { TimerTimer(s); };
    Timer2 = new TTimer(this, 500);
    Timer2->OnTimer = [this](QObject *s) { Timer2Timer(s); };
    Timer1 = new TTimer(this, UploadStepper::PumpMs);
    Timer1->OnTimer = [this](QObject *s) { Timer1Timer(s); };

    connect(B_Start, &QPushButton::clicked, this, Guarded(this, [this] { B_StartClick(B_Start); }));
    connect(B_Close, &QPushButton::clicked, this, Guarded(this, [this] {
                ModalResult = mrClose;
                B_CloseClick(B_Close);
            }));
    connect(RB_Firmware, &QRadioButton::clicked, this, Guarded(this, [this] { RB_FirmwareClick(RB_Firmware); }));
    E_Firmware->installEventFilter(this);
    m_replyDue.setSingleShot(true);
    m_replyDue.setTimerType(Qt::PreciseTimer); // it only ends the wait's sleep
    m_paintRelease.setSingleShot(true);
    m_paintRelease.setTimerType(Qt::PreciseTimer);
    connect(&m_paintRelease, &QTimer::timeout, this, [this] { ReleasePaint(); });
    Stepper.LimitExpired = [](UploadStepper::Limit limit, const UploadStepper::Limits &limits) {
        LogLimitExpired(UploadLogFile(), limit, limits);
    };
    FormCreate(this);
}

bool TF_Update::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == E_Firmware && event->type() == QEvent::MouseButtonRelease) {
        try {
            RB_FirmwareClick(E_Firmware);
        } catch (...) {
            ShowException(std::current_exception(), this);
        }
    }
    return TForm::eventFilter(watched, event);
}

void TF_Update::showEvent(QShowEvent *event)
{
    CentreOn(F_Setup);
    TForm::showEvent(event);
}

void TF_Update::FormCreate(QObject *)
{
    // A display field: no caret, the arrow cursor, no pop-up menu.
    E_Firmware->setCursor(Qt::ArrowCursor);
    E_Firmware->setContextMenuPolicy(Qt::NoContextMenu);
    E_Firmware->setFocusPolicy(Qt::NoFocus);
}

void TF_Update::FormShow(QObject *)
{
    E_Firmware->setText(QStringLiteral("No File"));
    RB_Firmware->setAutoExclusive(false);
    RB_Firmware->setChecked(false);
    RB_Firmware->setAutoExclusive(true);
}

void TF_Update::RB_FirmwareClick(QObject *)
{
    // Entries of any kind count. The first in name order wins, so the choice
    // does not depend on the order in which the file system lists them.
    const QStringList found =
        QDir::current().entryList({QStringLiteral("*.BIN")},
                                  QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name | QDir::IgnoreCase);
    if (!found.isEmpty()) {
        E_Firmware->setText(found.first());
        FirmwareFileName = found.first();
    }
    RB_Firmware->setChecked(true);
}

void TF_Update::B_StartClick(QObject *)
{
    if (E_Firmware->text() == QStringLiteral("No File")) {
        L_Bytes->setText(QString::fromLatin1(NoFileText));
        return;
    }
    if (!LinkEnabled.load()) {
        L_Bytes->setText(QStringLiteral("No connection!"));
        return;
    }
    Stepper.Prepare();
    m_countDue = false;
    m_spinMisses = 0;
    m_unspunWaits = 0;
    m_replies = 0;
    ImageStream = std::make_unique<std::vector<std::uint8_t>>();

    const bool imageThere = QFileInfo(FirmwareFileName).isFile();
    const auto client = imageThere ? LinkClient.get() : nullptr;
    if (client && client->Connected() && !client->ClosedGracefully()) {
        m_uploading = true;
        B_Start->setEnabled(false); // before the first event is processed: no second start
        {
            const UploadUnderway underway;
            Upload();
        }
        m_uploading = false;
    }

    Timer->SetEnabled(false);
    Timer1->SetEnabled(false);
    Timer2->SetEnabled(false);
    ReleasePaint();
    ImageStream.reset();
    if (std::exchange(m_closeRequested, false))
        TForm::Close();
}

void TF_Update::Upload()
{
    // Any step that fails ends the attempt; the stepper then finishes with "Aborted!".
    try {
        const std::uint64_t size = LoadImage();
        // No hash of an image too large to be kept.
        const QByteArray sha256 =
            ImageStream->size() != size
                ? QByteArray()
                : QCryptographicHash::hash(QByteArrayView(reinterpret_cast<const char *>(ImageStream->data()),
                                                          qsizetype(ImageStream->size())),
                                           QCryptographicHash::Sha256)
                      .toHex();
        LogUploadStarted(UploadLogFile(), FirmwareFileName.toStdString(), std::int64_t(size), sha256.toStdString());
        UploadStepper::Limits limits = UploadLimits;
        limits.progressMaximum = float(PB_Sent->Max());
        Stepper.Start(*ImageStream, limits);
    } catch (...) {
        Stepper.Failed();
    }
    for (;;) {
        try {
            const UploadStepper::Action action = Stepper.Next();
            if (action.kind == UploadStepper::Kind::Finished) {
                ShowCount();
                ReleasePaint();
                L_Bytes->setText(QString::fromStdString(action.text));
                LogUploadEnded(UploadLogFile(), action.text);
                return;
            }
            Perform(action);
        } catch (...) {
            Stepper.Failed();
        }
    }
}

std::uint64_t TF_Update::LoadImage()
{
    // Not opened unless it is a regular file still: the check before may be
    // past, and a FIFO put in its place would block this thread in open().
    ImageFile file = ReadImageFile(QFile::encodeName(FirmwareFileName).toStdString());
    if (!file.read)
        throw std::runtime_error("Cannot read the image.");
    // Too large: left empty, which the stepper refuses before anything is written.
    *ImageStream = std::move(file.bytes);
    return file.size;
}

void TF_Update::Perform(const UploadStepper::Action &action)
{
    using Kind = UploadStepper::Kind;
    switch (action.kind) {
    case Kind::Write:
        WriteFrame(*action.frame, action.length);
        break;
    case Kind::ResetReply:
        ::ResetReplyCode();
        break;
    case Kind::StartWatchdog:
        Timer->SetInterval(action.ms);
        Timer->SetEnabled(true);
        break;
    case Kind::StopWatchdog:
        Timer->SetEnabled(false);
        break;
    case Kind::StartTicker:
        Timer2->SetInterval(action.ms);
        Timer2->SetEnabled(true);
        break;
    case Kind::StopTicker:
        Timer2->SetEnabled(false);
        break;
    case Kind::StartPump:
        Timer1->SetEnabled(true); // its interval is fixed; a running pump keeps its rhythm
        break;
    case Kind::ProcessEvents:
        HandleEvents(false);
        break;
    case Kind::ProcessEventsIfReplied:
        // While the reply is pending the next wait handles the events. With
        // the reply in, they are handled now, once a pump period has passed
        // since the last time, and always when the attempt is over.
        if (!Stepper.Waiting(ReplyCode.load()) && (!Transferring || EventsDue()))
            HandleEvents(false);
        break;
    case Kind::AwaitReply:
        Await(true);
        break;
    case Kind::AwaitClearingEnd:
        Await(false); // the clearing takes seconds
        break;
    case Kind::ShowCaption:
        ShowCount();
        L_Send->setText(QString::fromStdString(action.text));
        break;
    case Kind::ShowClearingCount:
        ShowCount();
        L_Bytes->setText(QString::number(action.count));
        break;
    case Kind::ShowBytesSent:
        m_countDue = true;
        m_count = action.count;
        m_progress = action.progress;
        break;
    case Kind::ShowProgress:
        ShowCount();
        PB_Sent->SetValue(action.progress);
        break;
    case Kind::Finished:
        break;
    }
}

void TF_Update::WriteFrame(const TBytes &frame, std::size_t length)
{
    // Fetched anew for every write: the reader thread may have replaced the
    // client, and a write on a closed or new, unconnected one throws.
    const std::shared_ptr<TcpClient> client = LinkClient.get();
    if (!client)
        throw ESocketError("No link.");
    client->Write(frame, length, 0);
}

void TF_Update::Await(bool spin)
{
    const bool replyWait = spin;
    const auto waitStart = Clock::now();
    std::int32_t code = ReplyCode.load();
    if (spin && m_spinMisses >= SlowAfterMisses)
        spin = ++m_unspunWaits % SpinProbeEvery == 0;
    if (spin && Stepper.Waiting(code)) {
        // Only the reader thread can end the wait meanwhile: Transferring
        // changes in this thread's handlers alone.
        const auto until = Clock::now() + ReplySpin;
        for (int round = 1; Stepper.Waiting(code); ++round) {
            if (round % 8 == 0 && Clock::now() >= until)
                break;
            // Yields rather than pauses: the device's or the reader thread's
            // wake-up often lands on this core, and a thread that only
            // pauses keeps them off it until its time slice ends, which
            // lengthens the very wait it spins through.
            std::this_thread::yield();
            code = ReplyCode.load();
        }
        m_spinMisses = Stepper.Waiting(code) ? m_spinMisses + 1 : 0;
    }
    // The events of a pass whose reply came without a sleep, when they are due.
    if (!Stepper.Waiting(code) && EventsDue()) {
        HandleEvents(false);
        code = ReplyCode.load();
    }
    if (replyWait && Stepper.Waiting(code))
        code = WakeBeforeReply(waitStart);
    // Sleeps in the event loop: the reader thread wakes it when it stores a
    // code, and the watchdog's or the ticker's handler ends the wait by
    // clearing Transferring.
    while (Stepper.Waiting(code)) {
        HandleEvents(true);
        code = ReplyCode.load();
    }
    if (replyWait)
        m_replyUs[m_replies++ % m_replyUs.size()] =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - waitStart).count();
    Stepper.Replied(code);
}

std::int32_t TF_Update::WakeBeforeReply(Clock::time_point waitStart)
{
    // A device slower than a millisecond answers when the latest replies
    // say: the wait sleeps in the event loop until just before then, on a
    // timer of its own, and spins for the rest. The reply then finds this
    // thread awake instead of having the reader thread wake it, which costs
    // the wake-up of an idle core on top of the reader thread's own.
    std::int32_t code = ReplyCode.load();
    const std::size_t n = std::min(m_replies, m_replyUs.size());
    if (n < m_replyUs.size())
        return code;
    auto times = m_replyUs;
    std::nth_element(times.begin(), times.begin() + n / 2, times.end());
    const auto due = std::chrono::microseconds(times[n / 2]);
    const auto sleep = std::chrono::floor<std::chrono::milliseconds>(due - WakeAhead);
    // Timers count whole milliseconds: where the rest would be longer than
    // a spin, the doorbell wakes the wait as before.
    if (sleep.count() < 1 || due - sleep > SpinLimit + WakeAhead)
        return code;
    // The timer counts from now: only a wait that began just now (no probe's
    // spin, no round of events since the write) can time it from the write.
    if (Clock::now() - waitStart > WakeAhead)
        return code;
    m_replyDue.start(sleep);
    while (Stepper.Waiting(code) && m_replyDue.isActive()) {
        HandleEvents(true);
        code = ReplyCode.load();
    }
    m_replyDue.stop();
    const auto until = Clock::now() + SpinLimit;
    for (int round = 1; Stepper.Waiting(code); ++round) {
        if (round % 8 == 0 && Clock::now() >= until)
            break;
        std::this_thread::yield();
        code = ReplyCode.load();
    }
    return code;
}

void TF_Update::HandleEvents(bool wait)
{
    ShowCount();
    if (wait)
        Events::HandleMessage();
    else
        Events::ProcessMessages();
    m_eventsHandled = Clock::now();
}

bool TF_Update::EventsDue() const
{
    return Clock::now() - m_eventsHandled >= EventGap;
}

void TF_Update::ShowCount()
{
    if (!std::exchange(m_countDue, false))
        return;
    // A paint of the count costs more than a block on a fast link, and a
    // device that answers each block after a millisecond would have it
    // painted a thousand times a second.
    const auto sincePaint = Clock::now() - m_countPainted;
    if (sincePaint >= EventGap) {
        ReleasePaint();
    } else if (!m_paintHeld) {
        m_paintHeld = true;
        L_Bytes->setUpdatesEnabled(false);
        PB_Sent->setUpdatesEnabled(false);
        m_paintRelease.start(std::chrono::duration_cast<std::chrono::milliseconds>(EventGap - sincePaint) +
                             std::chrono::milliseconds(1));
    }
    L_Bytes->setText(QLocale().toString(qlonglong(m_count)));
    PB_Sent->SetValue(m_progress);
}

void TF_Update::ReleasePaint()
{
    m_countPainted = Clock::now();
    if (!std::exchange(m_paintHeld, false))
        return;
    m_paintRelease.stop();
    // Enabled again, each paints what it holds now.
    L_Bytes->setUpdatesEnabled(true);
    PB_Sent->setUpdatesEnabled(true);
}

void TF_Update::TimerTimer(QObject *)
{
    Stepper.WatchdogExpired();
    Timer->SetEnabled(false);
}

void TF_Update::Timer2Timer(QObject *)
{
    // The count lives where the operator reads it; the stepper counts on and
    // ends the clearing at its limit.
    L_Bytes->setText(QString::number(Stepper.ClearingTick(L_Bytes->text().toInt())));
}

void TF_Update::Timer1Timer(QObject *)
{
    Events::ProcessMessages();
}

void TF_Update::B_CloseClick(QObject *)
{
    Close();
}

void TF_Update::Close()
{
    // The window stays while an upload runs; the close follows its end.
    if (m_uploading) {
        m_closeRequested = true;
        return;
    }
    TForm::Close();
}
