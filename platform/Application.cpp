#include "platform/Application.h"

#include <QFont>
#include <QMessageBox>
#include <QStyle>
#include <QStyleFactory>
#include <QString>
#include <QWidget>

#include <stdexcept>

namespace {
ExceptionDisplay &display()
{
    static ExceptionDisplay d;
    return d;
}

bool mainLoopRunning = false;
bool ending = false;
} // namespace

TApplication::TApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
    UsePanelLook();
}

void UsePanelLook()
{
#ifdef Q_OS_WIN
    QStyle *style = QStyleFactory::create(QStringLiteral("Fusion"));
    if (!style)
        return;
    QApplication::setStyle(style);
    QApplication::setPalette(style->standardPalette());
    QFont font;
    font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Segoe UI")});
    font.setPointSize(9);
    QApplication::setFont(font);
#endif
}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowException(std::current_exception(), qobject_cast<QWidget *>(receiver));
        return false;
    }
}

QString ExceptionMessage(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QString();
}

void ShowException(std::exception_ptr error, QWidget *about)
{
    const QString message = ExceptionMessage(error);
    if (display()) {
        display()(message);
        return;
    }
    QWidget *owner = about ? about->window() : QApplication::activeModalWidget();
    if (!owner)
        owner = QApplication::activeWindow();
    // A box owned by a window is kept above it by the window system; one that
    // belongs to an always-on-top window must stay on top itself as well, or
    // it opens hidden behind it.
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), message, QMessageBox::Ok, owner);
    if (owner && owner->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.exec();
}

int RunEventLoop()
{
    ending = false;
    mainLoopRunning = true;
    const int code = QApplication::exec();
    mainLoopRunning = false;
    return code;
}

void EndApplication()
{
    if (!mainLoopRunning)
        return;
    ending = true;
    // Not quit(): that closes every window first, and a dialog whose close
    // runs its Close handler (or refuses to close) would act or stop the end.
    QCoreApplication::exit(0);
}

bool ApplicationEnding()
{
    return ending;
}

void SetExceptionDisplay(ExceptionDisplay d)
{
    display() = std::move(d);
}
