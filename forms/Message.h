#pragma once

#include "platform/Form.h"
#include "platform/Shapes.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

// An attention window with a message and up to three answers.
class TF_Message : public TForm
{
    Q_OBJECT
public:
    explicit TF_Message(QWidget *owner = nullptr);

    void B_OKClick(QObject *Sender);

    QLabel *Label1;
    TRectangle *Rectangle1;
    QPushButton *B_OK;
    QLineEdit *Message;
    QPushButton *B_Shutdown;
    QPushButton *B_Cancel;

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool m_placed = false;
};

extern TF_Message *F_Message;
