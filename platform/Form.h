#pragma once

#include <QDialog>

// Standard modal results of a form.
enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrClose = 8 };

// A top-level window with the show / modal run / close life of the panel's
// forms. Closing hides the form; it lives until the application ends.
//
// The owner is not the Qt parent: the forms are freed explicitly, in the
// order start-up chooses. It is the window the form stays above while shown.
class TForm : public QDialog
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
    bool IsModal() const { return m_modal; }

    int ModalResult = mrNone;

    virtual void FormShow(QObject *Sender) { Q_UNUSED(Sender); }

    void setVisible(bool visible) override;
    // Escape is no way out of a form: like the close box the forms lack.
    void reject() override {}

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    // Places the form at the centre of its owner (or of the screen).
    void CentreOn(QWidget *owner);
    void SetClientSize(int width, int height);
    void BringToFront();

private:
    void StayAboveOwner();

    QWidget *m_owner;
    bool m_modal = false;
};
