#include "forms/Update.h"

#include "forms/Setup.h"
#include "platform/Application.h"
#include "platform/Controls.h"
#include "platform/Events.h"

#include <QEvent>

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
    // TODO(update dialog): search "*.BIN"
    RB_Firmware->setChecked(true);
}

void TF_Update::B_StartClick(QObject *)
{
    // TODO(update dialog): the upload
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
