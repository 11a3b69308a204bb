#pragma once

#include "link/UploadStepper.h"
#include "platform/FloatProgressBar.h"
#include "platform/Form.h"
#include "platform/Shapes.h"
#include "platform/Timer.h"

#include <QByteArray>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <QTimer>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The software update dialog: picks the firmware image and uploads it.
class TF_Update : public TForm
{
    Q_OBJECT
public:
    explicit TF_Update(QWidget *owner = nullptr);

    void RB_FirmwareClick(QObject *Sender);
    void B_StartClick(QObject *Sender);
    void FormShow(QObject *Sender) override;
    void Timer2Timer(QObject *Sender);
    void FormCreate(QObject *Sender);
    void B_CloseClick(QObject *Sender);
    void Timer1Timer(QObject *Sender);
    void TimerTimer(QObject *Sender);
    // Ends the modal run, or hides the dialog; asked for during an upload it
    // takes effect once the upload has ended.
    void Close() override;

    QLabel *Label1;
    QPushButton *B_Start;
    TRectangle *Rectangle1;
    QPushButton *B_Close;
    QGroupBox *GB_Update;
    QRadioButton *RB_Firmware;
    QLineEdit *E_Firmware;
    TFloatProgressBar *PB_Sent;
    QLabel *L_Bytes;
    QLabel *L_Send;
    TTimer *Timer;
    TTimer *Timer2;
    TTimer *Timer1;

    // The upload's state and decisions; the transfer variables are its own,
    // seen here under the names the handlers and checks know.
    UploadStepper Stepper;
    const std::int32_t &TransferStep = Stepper.TransferStep();
    const std::int32_t &BytesSent = Stepper.BytesSent();
    const std::string &ResultText = Stepper.ResultText();
    bool &Transferring = Stepper.Transferring;
    QString FirmwareFileName;
    std::unique_ptr<std::vector<std::uint8_t>> ImageStream;
    const TBytes &BlockBuffer = Stepper.BlockBuffer();

    // Time limits of an attempt, the stepper's; tests shorten them. The
    // progress maximum is PB_Sent's, taken as the attempt starts.
    UploadStepper::Limits UploadLimits;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Upload();
    std::uint64_t LoadImage();
    void Perform(const UploadStepper::Action &action);
    void WriteFrame(const TBytes &frame, std::size_t length);
    void Await(bool spin);
    std::int32_t WakeBeforeReply(std::chrono::steady_clock::time_point waitStart);
    void HandleEvents(bool wait);
    bool EventsDue() const;
    void ShowCount();
    void ReleasePaint();

    bool m_uploading = false;      // B_StartClick is running
    bool m_closeRequested = false; // a close came while it ran
    // The count and progress of the latest acknowledgement, shown before
    // events are next handled: only then can anybody see or paint them.
    bool m_countDue = false;
    std::int64_t m_count = 0;
    float m_progress = 0.0f;
    std::chrono::steady_clock::time_point m_eventsHandled; // by the upload, last
    int m_spinMisses = 0;  // replies in a row that came only after the spin
    int m_unspunWaits = 0; // waits without a spin since the device seemed slow
    // How long the latest replies took from the start of their wait, in µs:
    // when a slow device's next reply is due.
    std::array<std::int64_t, 8> m_replyUs{};
    std::size_t m_replies = 0;
    QTimer m_replyDue;
    // Their paint follows at most once per pump period: while it is held,
    // the two controls take new values without painting them.
    bool m_paintHeld = false;
    std::chrono::steady_clock::time_point m_countPainted;
    QTimer m_paintRelease;
};

extern TF_Update *F_Update;
