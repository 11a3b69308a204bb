#include "forms/Message.h"

#include "platform/Application.h"
#include "platform/Controls.h"

TF_Message *F_Message = nullptr;

TF_Message::TF_Message(QWidget *owner)
    : TForm(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint)
{
    setWindowTitle(QStringLiteral("Attention!"));
    SetClientSize(641, 445);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xFE, 0xCE, 0x7F));
    setPalette(pal);
    // Drawn for a narrower face than the usual sans serif, as the setup dialog.
    QFont narrow = font();
    narrow.setStretch(QFont::SemiCondensed);
    setFont(narrow);

    Label1 = MakeLabel(this, 204, 10, 231, 41, QStringLiteral("Attention!"), 48);
    SetFontSize(Label1, 48, QFont::DemiBold);
    SetTextColour(Label1, QColor(0xDC, 0x14, 0x3C));
    // The title sits centred over the dialog; a face wider than the box it
    // was drawn for grows it to both sides rather than cutting it off.
    Label1->setAlignment(Qt::AlignCenter);
    AutoSize(Label1);
    Rectangle1 = new TRectangle(this);
    Rectangle1->SetBounds(15, 63, 610, 258);
    Rectangle1->SetFill(QColor(0xF0, 0xFF, 0xFF));
    Rectangle1->SetHitTest(false);
    B_OK = MakeButton(this, 208, 352, 225, 65, QStringLiteral("OK"), 36);
    Message = MakeEdit(this, 32, 80, 577, 225, QStringLiteral("No Text"), 24, Qt::AlignCenter);
    Message->setReadOnly(true);
    B_Shutdown = MakeButton(this, 328, 327, 241, 74, QStringLiteral("Shut down!"), 36);
    B_Shutdown->setVisible(false);
    B_Cancel = MakeButton(this, 208, 415, 225, 66, QStringLiteral("Cancel"), 36);
    B_Cancel->setVisible(false);

    // Each button carries its modal result; all three run the same handler.
    const std::pair<QPushButton *, int> answers[] = {{B_OK, mrClose}, {B_Shutdown, mrOk}, {B_Cancel, mrClose}};
    for (auto [button, result] : answers) {
        connect(button, &QPushButton::clicked, this, Guarded(this, [this, button = button, result = result] {
                    ModalResult = result;
                    B_OKClick(button);
                }));
    }
}

void TF_Message::showEvent(QShowEvent *event)
{
    if (!m_placed) {
        CentreOn(nullptr); // the screen's work area, the first time only
        m_placed = true;
    }
    TForm::showEvent(event);
}

void TF_Message::B_OKClick(QObject *)
{
    Close();
}
