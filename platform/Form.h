#pragma once

#include <QEventLoop>
#include <QWidget>

// Standard modal results of a form.
enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrClose = 8 };

// A top-level window with the show / modal run / close life of the panel's
// forms. Closing hides the form; it lives until the application ends.
class TForm : public QWidget
{
    Q_OBJECT
public:
    explicit TForm(QWidget *owner = nullptr, Qt::WindowFlags flags = {});

    void Show();
    void Hide();
    // Hides a modeless form; ends the modal run of a modal one. The run only
    // returns to its caller once the handler that asked for the close is done.
    virtual void Close();
    int ShowModal();
    bool IsModal() const { return m_modalLoop != nullptr; }

    int ModalResult = mrNone;

    virtual void FormShow(QObject *Sender) { Q_UNUSED(Sender); }

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    // Places the form at the centre of its owner (or of the screen).
    void CentreOn(QWidget *owner);
    void SetClientSize(int width, int height);
    void BringToFront();

private:
    QEventLoop *m_modalLoop = nullptr;
    QWidget *m_owner;
};
