#include "forms/Update.h"

#include "link/LinkState.h"
#include "forms/Setup.h"
#include "link/TcpClient.h"
#include "link/TransferFrames.h"
#include "platform/Application.h"
#include "platform/Controls.h"
#include "platform/Events.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <stdexcept>
#include <utility>

TF_Update *F_Update = nullptr;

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
    L_Send = MakeLabel(this, 32, 288, 201, 33, QStringLiteral("Bytes:"), 24, Qt::AlignRight | Qt::AlignVCenter);
    Timer = new TTimer(this, 1000);
    Timer->OnTimer = [this](QObject *s) { TimerTimer(s); };
    Timer2 = new TTimer(this, 500);
    Timer2->OnTimer = [this](QObject *s) { Timer2Timer(s); };
    Timer1 = new TTimer(this, 12);
    Timer1->OnTimer = [this](QObject *s) { Timer1Timer(s); };

    connect(B_Start, &QPushButton::clicked, this, Guarded([this] { B_StartClick(B_Start); }));
    connect(B_Close, &QPushButton::clicked, this, Guarded([this] {
                ModalResult = mrClose;
                B_CloseClick(B_Close);
            }));
    connect(RB_Firmware, &QRadioButton::clicked, this, Guarded([this] { RB_FirmwareClick(RB_Firmware); }));
    E_Firmware->installEventFilter(this);
    FormCreate(this);
}

bool TF_Update::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == E_Firmware && event->type() == QEvent::MouseButtonRelease) {
        try {
            RB_FirmwareClick(E_Firmware);
        } catch (...) {
            ShowException(std::current_exception());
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
        L_Bytes->setText(QStringLiteral("No File found!"));
        return;
    }
    if (!LinkEnabled.load()) {
        L_Bytes->setText(QStringLiteral("No connection!"));
        return;
    }
    Transferring = false;
    TransferStep = 1;
    ImageStream = std::make_unique<QByteArray>();

    const bool imageThere = QFileInfo(FirmwareFileName).isFile();
    const auto client = imageThere ? LinkClient.get() : nullptr;
    if (client && client->Connected() && !client->ClosedGracefully()) {
        m_uploading = true;
        try {
            B_Start->setEnabled(false); // before the first event is processed: no second start
            Upload();
        } catch (...) {
            Transferring = false;
            L_Bytes->setText(QStringLiteral("Aborted!"));
        }
        m_uploading = false;
    }

    Timer->SetEnabled(false);
    Timer1->SetEnabled(false);
    Timer2->SetEnabled(false);
    ImageStream.reset();
    if (std::exchange(m_closeRequested, false))
        TForm::Close();
}

void TF_Update::Upload()
{
    Transferring = true;
    QFile file(FirmwareFileName);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("Cannot open the image.");
    *ImageStream = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw std::runtime_error("Cannot read the image.");
    const std::int64_t size = ImageStream->size();
    if (!ImageSizeAccepted(size)) {
        // An empty image has no block to send and no progress to show.
        Transferring = false;
        ResultText = QStringLiteral("Cannot load file!");
        L_Bytes->setText(ResultText);
        return;
    }

    WriteFrame(UpdateStart(), Frame::CommandSize); // no reply is awaited for it
    Events::ProcessMessages();

    // Sized once for the whole attempt; the size frame uses its first five bytes.
    BlockBuffer.resize(Transfer::BlockSize);
    PutSizeFrame(BlockBuffer, std::uint64_t(size));
    ResultText = QStringLiteral("Cannot load file!");
    L_Bytes->setText(QStringLiteral("0"));

    ResetReplyCode(); // before the write: a fast reply must not be lost
    StartWatchdog(ReplyTimeoutMs);
    WriteFrame(BlockBuffer, Transfer::SizeFrameSize);

    AwaitReply();
    Timer->SetEnabled(false);
    std::int32_t code = ReplyCode.load();
    if (code == Transfer::ReplyClearing) {
        L_Send->setText(QStringLiteral("Clearing memory:"));
        Timer2->SetInterval(ClearingTickMs);
        Timer2->SetEnabled(true);
    } else if (code == Transfer::ReplyAck) {
        L_Send->setText(QStringLiteral("Bytes sent:"));
        ResultText = QStringLiteral("Timeout1!");
        TransferStep = 2;
    } else {
        Transferring = false; // ResultText stays "Cannot load file!"
    }

    Events::ProcessMessages();
    PB_Sent->SetValue(0);
    BytesSent = 0;
    StartWatchdog(ClearingTimeoutMs);
    const auto *image = reinterpret_cast<const std::uint8_t *>(ImageStream->constData());

    while (Transferring) {
        if (TransferStep == 1) {
            // Clearing: the code stays 90 until the device answers again.
            code = ReplyCode.load();
            while (code == Transfer::ReplyClearing && Transferring) {
                Events::HandleMessage();
                code = ReplyCode.load();
            }
            Timer2->SetEnabled(false);
            L_Send->setText(QStringLiteral("Bytes sent:"));
            ResultText = QStringLiteral("Timeout2!");
            TransferStep = 2;
        }
        Timer1->SetEnabled(true);
        if (TransferStep > 2) { // a block is outstanding
            AwaitReply();
            code = ReplyCode.load();
        }
        Timer->SetEnabled(false);
        if (Transferring) {
            if (code == Transfer::ReplyAck) {
                ShowAck(size);
                if (std::int64_t(BytesSent) >= size) {
                    // The last block goes out twice: the device expects it.
                    Transferring = false;
                    ResultText = QStringLiteral("Transfer OK!");
                } else {
                    PutDataBlock(BlockBuffer, image, std::size_t(size), std::size_t(BytesSent), TransferStep);
                    ++TransferStep;
                }
                BytesSent += std::int32_t(Transfer::BlockPayload);
                StartWatchdog(ReplyTimeoutMs);
                ResetReplyCode();
                WriteFrame(BlockBuffer, Transfer::BlockSize);
            } else {
                Transferring = false;
                ResultText = QString::fromLatin1(ReplyText(code));
            }
        }
        // Events are handled once per pass: by the next pass's wait, which
        // sleeps in the event loop while the reply is pending, or here when
        // nothing is left to wait for. A sleep here while the reply is
        // already stored would last until the pump's next tick.
        if (!Transferring || ReplyCode.load() != ReplyPending)
            Events::ProcessMessages();
    }
    L_Bytes->setText(ResultText);
}

void TF_Update::ShowAck(std::int64_t imageSize)
{
    L_Bytes->setText(QLocale().toString(qlonglong(BytesSent)));
    PB_Sent->SetValue(TransferProgress(BytesSent, float(PB_Sent->Max()), imageSize));
}

void TF_Update::StartWatchdog(int milliseconds)
{
    Timer->SetInterval(milliseconds);
    Timer->SetEnabled(true);
}

void TF_Update::ResetReplyCode()
{
    ::ResetReplyCode();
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

void TF_Update::AwaitReply()
{
    // Sleeps in the event loop: the reader thread wakes it when it stores a
    // code, and the watchdog's tick ends the wait by clearing Transferring.
    while (Transferring && ReplyCode.load() == ReplyPending)
        Events::HandleMessage();
}

void TF_Update::TimerTimer(QObject *)
{
    Transferring = false;
    Timer->SetEnabled(false);
}

void TF_Update::Timer2Timer(QObject *)
{
    const int n = L_Bytes->text().toInt();
    L_Bytes->setText(QString::number(n + 1));
    if (n > 20)
        Transferring = false;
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
