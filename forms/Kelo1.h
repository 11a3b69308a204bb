#pragma once

#include "link/TcpSettings.h"
#include "platform/Form.h"
#include "platform/Shapes.h"

#include <QLabel>
#include <QPushButton>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>

class TcpClient;
class TrafficLog;

// The pointer angle at the last press, tap or accepted drag step.
extern float LastAngle;

// The main window: the dial, the device's read-outs, the link state and the
// On/Off, Setup and Close buttons. It also frames the life of the link.
class TF_KELO : public TForm
{
    Q_OBJECT
public:
    explicit TF_KELO(QWidget *owner = nullptr);
    ~TF_KELO() override;

    // Link start-up and shutdown.
    void FormCreate(QObject *Sender);
    void FormDestroy(QObject *Sender);
    // Notifications of every link client; raised on the thread that connects or disconnects.
    void TCPCConnected(TcpClient *Sender);
    void TCPCDisconnected(TcpClient *Sender);

    void B_OffClick(QObject *Sender);
    void B_SetupClick(QObject *Sender);
    void B_CloseClick(QObject *Sender);

    void S_GeberMouseDown(QObject *Sender, TMouseButton Button, TShiftState Shift, float X, float Y);
    void S_GeberMouseMove(QObject *Sender, TShiftState Shift, float X, float Y);
    void S_GeberMouseWheel(QObject *Sender, TShiftState Shift, int WheelDelta, bool &Handled);
    void S_GeberTap(QObject *Sender, const QPointF &Point);

    void UpdateDial();
    void Close() override;

    // What only the device can confirm, its current and its on/off state, is
    // greyed while no report on the present link has confirmed it; texts and
    // values stay, and On/Off stays usable.
    void ShowCurrentConfirmed(bool confirmed);
    void ShowOnOffConfirmed(bool confirmed);

    std::atomic<bool> Closing{false};
    std::int32_t DialPosition = 0;
    TcpSettings TCPC;
    // Where the link logs its traffic, set before FormCreate; null: nowhere.
    TrafficLog *LinkLog = nullptr;
    // The reader thread's clock, set before FormCreate; empty: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> LinkClock;

    TCircle *S_Geber;
    TCircle *S_Pitch1;
    TCircle *S_Pitch;
    QLabel *Label1;
    QPushButton *B_Close;
    QLabel *L_Grad;
    QLabel *LConnect;
    TLine *LNull;
    QPushButton *B_Off;
    QLabel *L_Current;
    QPushButton *B_Setup;
    TLine *Line8, *Line1, *Line7, *Line2, *Line3, *Line6, *Line4, *Line5;
    QLabel *Label3, *Label2, *Label11, *Label4;
    QLabel *Label5;

protected:
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void SendDialPosition();
    // Runs a change of controls on the UI thread, now or queued.
    void OnUiThread(std::function<void()> change);
    bool m_destroyed = false;
};

extern TF_KELO *F_KELO;
