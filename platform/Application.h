#pragma once

#include <QApplication>

#include <exception>
#include <functional>

class QString;
class QWidget;

// The application object: catches what escapes an event handler and shows it
// in the standard exception display, so one failing handler never ends the run.
class TApplication : public QApplication
{
public:
    TApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

// On Windows, the look the panel has on Linux: the Fusion style with its own
// colours and DejaVu Sans 9 pt (Segoe UI where it is missing), instead of the
// native buttons and the dialog font, which falls back to a serif face under
// Wine. Nothing elsewhere. The application object calls it; a test that makes
// its own may too.
void UsePanelLook();

// Shows an exception in a message box with its message; anything thrown that
// is not an exception object shows an empty message. The box opens above the
// window it reports on (about, or else the active window), also above one
// that stays on top, so the operator sees it where the failure happened.
void ShowException(std::exception_ptr error, QWidget *about = nullptr);
QString ExceptionMessage(std::exception_ptr error);

// Runs the application's event loop until EndApplication.
int RunEventLoop();
// Ends the event loop without closing the windows one by one: a dialog's own
// Close handler must not run when the application ends. Does nothing unless
// RunEventLoop is running.
void EndApplication();
// From EndApplication until the next RunEventLoop: the windows are going
// with the application, not closed by the operator.
bool ApplicationEnding();

// Tests replace the message box by a recorder.
using ExceptionDisplay = std::function<void(const QString &message)>;
void SetExceptionDisplay(ExceptionDisplay display);

// Wraps a handler for a Qt signal: a failure reaches the exception display,
// above the window about, instead of unwinding through Qt.
template <typename F>
auto Guarded(QWidget *about, F handler)
{
    return [about, handler](auto &&...) {
        try {
            handler();
        } catch (...) {
            ShowException(std::current_exception(), about);
        }
    };
}

template <typename F>
auto Guarded(F handler)
{
    return Guarded(nullptr, std::move(handler));
}
