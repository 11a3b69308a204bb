#pragma once

#include "platform/FloatProgressBar.h"
#include "platform/Form.h"
#include "platform/Timer.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>

#include <optional>

// Where the operator names the device's host, asks for the link to be brought
// up or taken down and stores the host in the host settings file.
class TF_Setup : public TForm
{
    Q_OBJECT
public:
    explicit TF_Setup(QWidget *owner = nullptr);

    void B_ConnectClick(QObject *Sender);
    void Timer1Timer(QObject *Sender);
    void B_CloseClick(QObject *Sender);
    void B_UpdateClick(QObject *Sender);

    QLabel *Label1;
    QLabel *Label2;
    QPushButton *B_Connect;
    QPushButton *B_Close;
    QLabel *Label3;
    QLabel *LCnt;
    QLineEdit *E_HDD;
    QLabel *Label4;
    QLabel *LVer;
    TFloatProgressBar *PB_Con;
    TTimer *Timer1;
    QPushButton *B_Update;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
};

// The host taken at the last Connect press; none before the first one.
extern std::optional<QString> SetupHost;

extern TF_Setup *F_Setup;
