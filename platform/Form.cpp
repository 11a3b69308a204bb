#include "platform/Form.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

TForm::TForm(QWidget *owner, Qt::WindowFlags flags)
    : QWidget(nullptr, flags | Qt::Window)
    , m_owner(owner)
{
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
    BringToFront();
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
    if (m_modalLoop) {
        if (ModalResult == mrNone)
            ModalResult = mrCancel;
        m_modalLoop->quit();
        return;
    }
    hide();
}

int TForm::ShowModal()
{
    ModalResult = mrNone;
    setWindowModality(Qt::ApplicationModal);
    show();
    BringToFront();
    QEventLoop loop;
    m_modalLoop = &loop;
    // A button with a modal result may have ended the run before exec.
    if (ModalResult == mrNone)
        loop.exec();
    m_modalLoop = nullptr;
    hide();
    setWindowModality(Qt::NonModal);
    return ModalResult;
}

void TForm::showEvent(QShowEvent *event)
{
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
