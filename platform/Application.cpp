#include "platform/Application.h"

#include <QMessageBox>
#include <QString>

#include <stdexcept>

namespace {
ExceptionDisplay &display()
{
    static ExceptionDisplay d;
    return d;
}
} // namespace

TApplication::TApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowException(std::current_exception());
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

void ShowException(std::exception_ptr error)
{
    const QString message = ExceptionMessage(error);
    if (display()) {
        display()(message);
        return;
    }
    QMessageBox::critical(nullptr, QCoreApplication::applicationName(), message);
}

void SetExceptionDisplay(ExceptionDisplay d)
{
    display() = std::move(d);
}
