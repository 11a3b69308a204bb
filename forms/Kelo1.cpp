#include "forms/Kelo1.h"

#include "link/HostFile.h"
#include "link/runtime/LinkState.h"
#include "link/LinkWords.h"
#include "core/DialMath.h"
#include "forms/Setup.h"
#include "link/Frames.h"
#include "link/runtime/Rethread.h"
#include "link/TcpClient.h"
#include "platform/Application.h"
#include "platform/Controls.h"
#include "core/Thread.h"
#include "forms/StatusDisplay.h"
#include "link/runtime/LinkHooks.h"
#include "link/LinkUp.h"
#include "platform/UiCrossing.h"

#include <QCloseEvent>
#include <QLinearGradient>
#include <QPainter>

TF_KELO *F_KELO = nullptr;
float LastAngle = 0;

// A small title bar without border icons, so Close is the way out; still an
// ordinary top-level window: a utility window drops out of the taskbar and
// Alt+Tab on many desktops, and a covered panel could not be found again.
TF_KELO::TF_KELO(QWidget *owner)
    : TForm(owner, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setWindowTitle(QString());
    SetClientSize(480, 543);

    // Created bottom to top: later controls are drawn over earlier ones.
    S_Geber = new TCircle(this);
    S_Geber->SetBounds(60, 48, 360, 360);
    S_Geber->OnMouseDown = [this](QObject *s, TMouseButton b, TShiftState sh, float x, float y) {
        S_GeberMouseDown(s, b, sh, x, y);
    };
    S_Geber->OnMouseMove = [this](QObject *s, TShiftState sh, float x, float y) { S_GeberMouseMove(s, sh, x, y); };
    S_Geber->OnMouseWheel = [this](QObject *s, TShiftState sh, int d, bool &h) { S_GeberMouseWheel(s, sh, d, h); };
    S_Geber->OnTap = [this](QObject *s, const QPointF &p) { S_GeberTap(s, p); };

    S_Pitch1 = new TCircle(this);
    S_Pitch1->SetBounds(150, 48, 180, 180);
    S_Pitch1->SetFill(QColor::fromRgba(0xFFFFFACD));
    S_Pitch1->SetEnabled(false);
    S_Pitch1->SetHitTest(false);

    S_Pitch = new TCircle(this);
    S_Pitch->SetBounds(150, 228, 180, 180);
    S_Pitch->SetFill(QColor::fromRgba(0xFFFFFF00));
    S_Pitch->SetEnabled(false);
    S_Pitch->SetHitTest(false);

    Label1 = MakeLabel(this, 8, -6, 217, 47, QStringLiteral("KELO Control"), 36);
    SetTextColour(Label1, QColor::fromRgba(0xFFFF1493));

    B_Close = MakeButton(this, 175, 464, 130, 56, QStringLiteral("Close"), 32);

    L_Grad = MakeLabel(this, 17, 39, 30, 43, QStringLiteral("0°"), 32, Qt::AlignCenter);
    AutoSize(L_Grad, Qt::AlignLeft); // grows to the right, away from the window's edge

    LConnect = MakeLabel(this, 288, -1, 185, 32, QString::fromLatin1(LinkDownText), 24,
                         Qt::AlignRight | Qt::AlignVCenter);

    LNull = new TLine(this, TLine::Kind::Top);
    LNull->SetBounds(60, 228, 360, 13);
    LNull->SetRotationCenter(0.5, 0);

    B_Off = MakeButton(this, 20, 464, 130, 56, QStringLiteral("On/Off"), 32);
    B_Off->setCheckable(true); // stays pressed: each click toggles the look

    L_Current = MakeLabel(this, 356, 31, 113, 43, QStringLiteral("0 mA"), 32, Qt::AlignRight | Qt::AlignBottom);

    B_Setup = MakeButton(this, 330, 464, 130, 56, QStringLiteral("Setup"), 32);

    auto line = [this](TLine::Kind kind, double x, double y, double w, double h, double angle) {
        auto *l = new TLine(this, kind);
        l->SetBounds(x, y, w, h);
        l->SetRotationAngle(angle);
        return l;
    };
    auto letter = [this](double x, double y, double w, const QString &text) {
        auto *l = MakeLabel(this, x, y, w, 27, text, 20, Qt::AlignCenter);
        AutoSize(l);
        return l;
    };
    Line8 = line(TLine::Kind::Diagonal, 365.5, 89, 12, 13, 90);
    Line1 = line(TLine::Kind::Diagonal, 101, 89.5, 13, 12, 0);
    Line7 = line(TLine::Kind::Diagonal, 100.5, 354, 14, 13, 90);
    Line2 = line(TLine::Kind::Diagonal, 366, 354, 12, 13, 0);
    Label3 = letter(232, 4, 16, QStringLiteral("N"));
    Line3 = line(TLine::Kind::Left, 239, 32, 17, 16, 0);
    Label2 = letter(17, 214, 20, QStringLiteral("W"));
    Line6 = line(TLine::Kind::Top, 44, 228, 16, 16, 0);
    Label11 = letter(233, 423, 11, QStringLiteral("S"));
    Line4 = line(TLine::Kind::Left, 239, 408, 17, 16, 0);
    Line5 = line(TLine::Kind::Top, 418, 228, 16, 16, 0);
    Label4 = letter(441, 214, 16, QStringLiteral("O"));

    Label5 = MakeLabel(this, 400, 415, 51, 32, QStringLiteral("V_02"), 24, Qt::AlignRight | Qt::AlignVCenter);
    AutoSize(Label5);

    for (QPushButton *b : {B_Off, B_Setup, B_Close})
        b->setFocusPolicy(Qt::NoFocus);
    // Nothing the device reported is known before the first link.
    ShowCurrentConfirmed(false);
    ShowOnOffConfirmed(false);

    connect(B_Off, &QPushButton::clicked, this, Guarded(this, [this] { B_OffClick(B_Off); }));
    connect(B_Setup, &QPushButton::clicked, this, Guarded(this, [this] { B_SetupClick(B_Setup); }));
    connect(B_Close, &QPushButton::clicked, this, Guarded(this, [this] { B_CloseClick(B_Close); }));
}

TF_KELO::~TF_KELO()
{
    FormDestroy(this);
}

void TF_KELO::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QLinearGradient g(width() * 0.5, height(), width() * 0.5, 0);
    g.setColorAt(0, QColor::fromRgba(0xFF66ECAB));
    g.setColorAt(1, QColor::fromRgba(0xFF9FD1EF));
    p.fillRect(rect(), g);
}

void TF_KELO::FormCreate(QObject *)
{
    // Without TOSK.CFG the host stays the design value, which names no device: the log says where a host goes.
    TCPC.NoHostText = PanelNoHostText();
    if (auto host = ReadHostLine())
        TCPC.SetHost(*host);
    // The link reaches this window only through these hooks; the reader
    // thread's hand-overs and notifications run from this thread's event loop.
    InstallUiCrossing();
    InstallLinkHooks(LinkHooks{
        [this] { return Closing.load(); },
        &TCPC,
        [](TcpClient *s) { F_KELO->TCPCConnected(s); },
        [](TcpClient *s) { F_KELO->TCPCDisconnected(s); },
        [] { RefreshStatusDisplay(); },
        LinkLog,
        // Nothing serves the link any more: the operator must know.
        [this](std::exception_ptr error) { OnUiThread([error] { ShowException(error, F_KELO); }); },
        LinkClock,
    });
    LinkLock = std::make_unique<std::mutex>();
    LinkClient.reset(NewHookedLinkClient());
    Closing = false;
    if (!ReaderThread)
        ReaderThread = new TReThread(false);
    LinkEnabled = true;
}

void TF_KELO::FormDestroy(QObject *)
{
    if (m_destroyed)
        return;
    m_destroyed = true;
    if (ReaderThread) {
        ReaderThread->Terminate();
        ReaderThread->WaitFor();
        delete ReaderThread;
        ReaderThread = nullptr;
    }
    LinkClient.reset();
    LinkLock.reset();
    RemoveLinkHooks();
    RemoveUiCrossing();
}

void TF_KELO::OnUiThread(std::function<void()> change)
{
    if (TThread::IsUiThread()) {
        change();
        return;
    }
    // Run by the event loop, which starts once every window exists; dropped
    // if this window is going by then (what is still queued when it has gone
    // is dropped with the crossing).
    TThread::Queue([self = this, change = Guarded(std::move(change))] {
        if (F_KELO == self && !self->m_destroyed)
            change();
    });
}

void TF_KELO::TCPCConnected(TcpClient *Sender)
{
    OnUiThread([this] {
        if (m_destroyed)
            return;
        LConnect->setText(QString::fromLatin1(LinkUpText));
        // The device may have dropped the last link without a link-down: what
        // it reported there is confirmed again by its next reports here.
        ShowCurrentConfirmed(false);
        ShowOnOffConfirmed(false);
        if (F_Setup) {
            F_Setup->B_Connect->setText(QStringLiteral("Disconnect"));
            F_Setup->PB_Con->SetValue(100);
            F_Setup->Timer1->SetEnabled(false);
            F_Setup->E_HDD->setEnabled(false);
        }
    });
    // Sender is the client that has just connected, the one in LinkClient;
    // without either there is no link to announce on.
    if (Sender)
        WriteConnectNotice(*Sender);
    else if (const auto client = LinkClient.get())
        WriteConnectNotice(*client);
}

void TF_KELO::TCPCDisconnected(TcpClient *)
{
    OnUiThread([this] {
        if (m_destroyed)
            return;
        LConnect->setText(QString::fromLatin1(LinkDownText));
        ShowCurrentConfirmed(false);
        ShowOnOffConfirmed(false);
        if (F_Setup) {
            F_Setup->B_Connect->setText(QStringLiteral("Connect"));
            F_Setup->PB_Con->SetValue(0);
            F_Setup->LVer->setText(QStringLiteral("XX"));
            F_Setup->E_HDD->setEnabled(true);
        }
    });
}

void TF_KELO::ShowCurrentConfirmed(bool confirmed)
{
    SetStaleLook(L_Current, !confirmed);
}

void TF_KELO::ShowOnOffConfirmed(bool confirmed)
{
    // Not disabled: On/Off while the link is down is still the operator's to press.
    SetStaleLook(B_Off, !confirmed);
}

void TF_KELO::B_OffClick(QObject *)
{
    try {
        auto client = LinkClient.get();
        if (client && client->Connected()) {
            const std::int32_t value = PowerOn ? 0 : (DialPosition == 0 ? 1 : DialPosition);
            const TBytes frame = SetPosition(static_cast<std::uint8_t>(value));
            client->Write(frame, frame.size(), 0);
        }
    } catch (...) {
        // A failed command is dropped; the next status refresh shows the truth.
    }
}

void TF_KELO::B_SetupClick(QObject *)
{
    try {
        if (auto host = ReadHostLine())
            F_Setup->E_HDD->setText(QString::fromStdString(*host));
    } catch (...) {
    }
    F_Setup->Show();
}

void TF_KELO::B_CloseClick(QObject *)
{
    Closing = true; // first: the reader thread leaves the link alone from now on
    auto client = LinkClient.get();
    if (client && client->Connected())
        client->TakeDown();
    Close();
}

void TF_KELO::closeEvent(QCloseEvent *event)
{
    // The window has no close box; a close request from the window system
    // takes the way of the Close button, so the link is left the same way.
    event->ignore();
    if (!Closing && !ApplicationEnding())
        B_CloseClick(this);
}

void TF_KELO::Close()
{
    hide();
    // Closing the main window ends the application; the dialogs go with it.
    EndApplication();
}

void TF_KELO::SendDialPosition()
{
    try {
        auto client = LinkClient.get();
        if (client && client->Connected()) {
            const TBytes frame = SetPosition(Dial::SendValue(DialPosition));
            client->Write(frame, frame.size(), 0);
        }
    } catch (...) {
        // Dropped like every failed operator command.
    }
}

void TF_KELO::S_GeberMouseDown(QObject *, TMouseButton, TShiftState, float X, float Y)
{
    LastAngle = Dial::PointerAngle(X, Y, float(S_Geber->Width()), float(S_Geber->Height()));
}

void TF_KELO::S_GeberTap(QObject *, const QPointF &Point)
{
    LastAngle = Dial::PointerAngle(float(Point.x()), float(Point.y()), float(S_Geber->Width()),
                                   float(S_Geber->Height()));
}

void TF_KELO::S_GeberMouseMove(QObject *, TShiftState Shift, float X, float Y)
{
    if (!(Shift & (ssLeft | ssTouch)))
        return;
    const auto position = Dial::DragTo(X, Y, float(S_Geber->Width()), float(S_Geber->Height()), LastAngle);
    if (!position)
        return;
    DialPosition = *position;
    SendDialPosition(); // also when the position stayed: every accepted step is sent
}

void TF_KELO::S_GeberMouseWheel(QObject *, TShiftState, int WheelDelta, bool &)
{
    DialPosition = Dial::WheelStep(DialPosition, WheelDelta);
    SendDialPosition();
}

void TF_KELO::UpdateDial()
{
    const float theta = Dial::AngleOfPosition(DialPosition);
    S_Geber->Repaint();
    const auto at = Dial::PlacePitches(float(S_Geber->X()), float(S_Geber->Y()), float(S_Geber->Width()),
                                       float(S_Geber->Height()), float(S_Pitch->Width()), float(S_Pitch->Height()),
                                       theta);
    S_Pitch->SetX(at.pitchX);
    S_Pitch->SetY(at.pitchY);
    S_Pitch1->SetX(at.pitch1X);
    S_Pitch1->SetY(at.pitch1Y);
    LNull->SetRotationAngle(Dial::LineAngleOf(theta));
    L_Grad->setText(QString::number(Dial::DegreesOf(DialPosition)) + QStringLiteral("°"));
    AutoSize(L_Grad, Qt::AlignLeft);
}
