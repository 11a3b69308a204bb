#include "platform/Form.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

TForm::TForm(QWidget *owner, Qt::WindowFlags flags)
    : QDialog(nullptr, flags | Qt::Window)
    , m_owner(owner)
{
    // The application ends by the main form's Close, never because some form
    // happened to be the last window to close.
    setAttribute(Qt::WA_QuitOnClose, false);
}

void TForm::SetClientSize(int width, int height)
{
    setFixedSize(width, height);
}

void TForm::CentreOn(QWidget *owner)
{
    QRect area;
    if (owner && owner->isVisible())
        area = owner->frameGeometry();
    else if (auto *screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    // move() places the frame, so centre the frame, not the client area.
    const QSize frame = frameGeometry().size();
    if (area.isValid())
        move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
}

void TForm::Show()
{
    show();
}

void TForm::BringToFront()
{
    // The headless platform has no stacking order to change.
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        raise();
}

void TForm::Hide()
{
    hide();
}

void TForm::Close()
{
    if (m_modal) {
        if (ModalResult == mrNone)
            ModalResult = mrCancel;
        done(ModalResult);
        return;
    }
    hide();
}

int TForm::ShowModal()
{
    ModalResult = mrNone;
    m_modal = true;
    exec();
    m_modal = false;
    return ModalResult;
}

void TForm::setVisible(bool visible)
{
    if (visible) {
        // Enter presses no button: the forms have no default one.
        for (QPushButton *button : findChildren<QPushButton *>())
            button->setAutoDefault(false);
        StayAboveOwner();
    }
    QDialog::setVisible(visible);
    if (visible)
        BringToFront();
}

void TForm::StayAboveOwner()
{
    // An owned window is kept above its owner by the window system, also when
    // the owner is always on top. The window system reads the tie when the
    // window is mapped, so it is made before every showing: the owner may
    // have got its window only after this form was first shown.
    if (!m_owner)
        return;
    QWindow *above = m_owner->window()->windowHandle();
    if (!above)
        return;
    create();
    if (QWindow *own = windowHandle())
        own->setTransientParent(above);
}

void TForm::showEvent(QShowEvent *event)
{
    // Each form places itself; the dialog's own centring is left out.
    QWidget::showEvent(event);
    if (!event->spontaneous())
        FormShow(this);
}

void TForm::closeEvent(QCloseEvent *event)
{
    // The window system's close goes the same way as the form's own Close.
    event->ignore();
    Close();
}
