#include "forms/Setup.h"

#include "platform/HostFileSave.h"
#include "link/runtime/LinkState.h"
#include "forms/Kelo1.h"
#include "forms/Update.h"
#include "link/TcpClient.h"
#include "platform/Application.h"
#include "platform/Controls.h"
#include "platform/Events.h"

#include <QCloseEvent>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

TF_Setup *F_Setup = nullptr;
std::optional<QString> SetupHost;

TF_Setup::TF_Setup(QWidget *owner)
    : TForm(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint)
{
    setWindowTitle(QStringLiteral("KELO Setup"));
    SetClientSize(541, 311);
    // The layout was drawn for a narrower face than the usual sans serif: at
    // semi-condensed width every text keeps the size its box was made for.
    QFont narrow = font();
    narrow.setStretch(QFont::SemiCondensed);
    setFont(narrow);

    Label1 = MakeLabel(this, 8, -6, 217, 47, QStringLiteral("KELO Setup"), 36);
    SetFontSize(Label1, 36, QFont::DemiBold);
    SetTextColour(Label1, QColor(0xFF, 0x14, 0x93));
    Label2 = MakeLabel(this, 17, 55, 145, 32, QStringLiteral("Host Domain:"), 24, Qt::AlignCenter);
    AutoSize(Label2);
    B_Connect = MakeButton(this, 20, 216, 149, 60, QStringLiteral("Connect"), 28);
    B_Close = MakeButton(this, 191, 216, 154, 60, QStringLiteral("Close"), 28);
    Label3 = MakeLabel(this, 17, 119, 149, 32, QStringLiteral("Alive Counter:"), 24, Qt::AlignCenter);
    AutoSize(Label3);
    LCnt = MakeLabel(this, 185, 119, 13, 32, QStringLiteral("0"), 24, Qt::AlignLeft | Qt::AlignVCenter);
    AutoSize(LCnt);
    E_HDD = MakeEdit(this, 176, 52, 345, 41, QStringLiteral("0.0.0.0"), 24, Qt::AlignRight | Qt::AlignVCenter);
    Label4 = MakeLabel(this, 393, 119, 84, 32, QStringLiteral("Version:"), 24, Qt::AlignCenter);
    AutoSize(Label4);
    LVer = MakeLabel(this, 489, 119, 29, 32, QStringLiteral("XX"), 24, Qt::AlignLeft | Qt::AlignVCenter);
    AutoSize(LVer);
    PB_Con = new TFloatProgressBar(this);
    PB_Con->setGeometry(20, 176, 501, 20);
    PB_Con->SetRange(0, 100);
    Timer1 = new TTimer(this, 100);
    Timer1->OnTimer = [this](QObject *s) { Timer1Timer(s); };
    B_Update = MakeButton(this, 367, 216, 154, 60, QStringLiteral("Update"), 28);

    // The counter and the version grow to the right as their text gets
    // longer; a box reaching towards the next control shows the same.
    LCnt->resize(180, LCnt->height());
    LVer->resize(40, LVer->height());
    for (QPushButton *b : {B_Connect, B_Close, B_Update})
        b->setFocusPolicy(Qt::NoFocus);
    connect(B_Connect, &QPushButton::clicked, this, Guarded(this, [this] { B_ConnectClick(B_Connect); }));
    connect(B_Close, &QPushButton::clicked, this, Guarded(this, [this] { B_CloseClick(B_Close); }));
    connect(B_Update, &QPushButton::clicked, this, Guarded(this, [this] { B_UpdateClick(B_Update); }));
}

void TF_Setup::showEvent(QShowEvent *event)
{
    CentreOn(F_KELO);
    TForm::showEvent(event);
}

void TF_Setup::closeEvent(QCloseEvent *event)
{
    // The dialog goes with the application without storing anything: only a
    // close aimed at the dialog itself is the operator's Close.
    if (ApplicationEnding()) {
        event->accept();
        return;
    }
    // A close from the window system takes the way of the Close button, so
    // the host shown is the one stored and applied.
    event->ignore();
    try {
        B_CloseClick(this);
    } catch (...) {
        ShowException(std::current_exception(), this);
    }
}

void TF_Setup::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QLinearGradient g(0, height(), 0, 0);
    g.setColorAt(0, QColor(0x27, 0xDB, 0xBC));
    g.setColorAt(0.975, QColor(0xE0, 0xF5, 0xF9));
    g.setColorAt(0.994, QColor(0xE0, 0xF5, 0xF9));
    g.setColorAt(1, Qt::white);
    p.fillRect(rect(), g);
}

void TF_Setup::B_ConnectClick(QObject *)
{
    if (QWidget *focused = focusWidget())
        focused->clearFocus(); // editing in E_HDD ends
    LVer->setText(QStringLiteral("XX"));
    SetupHost = E_HDD->text();
    F_KELO->TCPC.SetHost(SetupHost->toStdString());
    if (auto client = LinkClient.get())
        client->SetHost(F_KELO->TCPC.Host());
    Events::ProcessMessages();
    LinkEnabled = B_Connect->text() == QStringLiteral("Connect");
    Timer1->SetEnabled(true);
}

void TF_Setup::Timer1Timer(QObject *)
{
    const double v = PB_Con->Value();
    if (v < 100) {
        auto client = LinkClient.get();
        const int timeout = client ? client->ConnectTimeout.load() : F_KELO->TCPC.ConnectTimeout.load();
        // Whole steps: 3, not 3.33. The design never sets a time-out of 0;
        // should one come, the bar fills at once instead of dividing by zero.
        const int step = 10000 / std::max(timeout, 1);
        PB_Con->SetValue(v + double(step));
    } else {
        Timer1->SetEnabled(false);
        PB_Con->SetValue(0);
    }
}

void TF_Setup::B_CloseClick(QObject *)
{
    WriteHostLine(E_HDD->text()); // a failure leaves the dialog as it is
    Timer1->SetEnabled(false);
    // Before the first Connect press there is no host to apply: the link
    // keeps the one it was started with.
    if (SetupHost) {
        F_KELO->TCPC.SetHost(SetupHost->toStdString());
        if (auto client = LinkClient.get())
            client->SetHost(F_KELO->TCPC.Host());
    }
    Close();
}

void TF_Setup::B_UpdateClick(QObject *)
{
    bool e = false;
    if (LinkEnabled.load()) {
        auto client = LinkClient.get();
        e = client && client->Connected();
    }
    F_Update->B_Start->setEnabled(e);
    F_Update->ShowModal();
}
