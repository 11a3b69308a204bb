#pragma once

#include <QApplication>

#include <exception>
#include <functional>

class QString;

// The application object: catches what escapes an event handler and shows it
// in the standard exception display, so one failing handler never ends the run.
class TApplication : public QApplication
{
public:
    TApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

// Shows an exception in a message box with its message; anything thrown that
// is not an exception object shows an empty message.
void ShowException(std::exception_ptr error);
QString ExceptionMessage(std::exception_ptr error);

// Tests replace the message box by a recorder.
using ExceptionDisplay = std::function<void(const QString &message)>;
void SetExceptionDisplay(ExceptionDisplay display);

// Wraps a handler for a Qt signal: a failure reaches the exception display
// instead of unwinding through Qt.
template <typename F>
auto Guarded(F handler)
{
    return [handler](auto &&...) {
        try {
            handler();
        } catch (...) {
            ShowException(std::current_exception());
        }
    };
}
