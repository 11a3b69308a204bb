#include "app/Startup.h"

#include "app/Termination.h"

#include "link/runtime/LinkState.h"
#include "forms/Kelo1.h"
#include "forms/Message.h"
#include "forms/Setup.h"
#include "forms/Update.h"
#include "platform/Application.h"

#include <memory>
#include <stdexcept>

void CreateForms(const std::function<void(TF_KELO *)> &beforeLink)
{
    F_KELO = new TF_KELO();
    if (beforeLink)
        beforeLink(F_KELO);
    F_KELO->FormCreate(F_KELO);
    F_Message = new TF_Message(F_KELO);
    F_Setup = new TF_Setup(F_KELO);
    // The setup dialog opens the update dialog, which stays above it.
    F_Update = new TF_Update(F_Setup);
}

void DestroyForms()
{
    // The main form stops the reader thread while the dialogs still exist,
    // so its last hand-overs find every form they touch.
    delete F_KELO;
    F_KELO = nullptr;
    delete F_Update;
    F_Update = nullptr;
    delete F_Setup;
    F_Setup = nullptr;
    delete F_Message;
    F_Message = nullptr;
    SetupHost.reset();
}

int RunApplication(int argc, char **argv, const std::function<void()> &started, TrafficLog *log, int silenceLimitMs)
{
    std::unique_ptr<TApplication> app;
    // Until the forms are gone: a request that comes while they go finds the
    // panel closing already and changes nothing.
    std::unique_ptr<TerminationWatch> termination;
    try {
        app = std::make_unique<TApplication>(argc, argv);
        TApplication::setApplicationName(QStringLiteral("KELO Control"));
        // The desktop entry's name: Wayland's app id, so the launcher finds the window.
        TApplication::setDesktopFileName(QStringLiteral("kelo"));
        // Ended from outside, as at logout or shutdown or by its terminal: the way of the Close
        // button, so the link is closed and the log keeps its last count.
        // Before the link starts; a request that comes before the event loop
        // runs waits for it.
        termination = std::make_unique<TerminationWatch>([] {
            if (F_KELO && !F_KELO->Closing && !ApplicationEnding())
                F_KELO->B_CloseClick(F_KELO);
        });
        CreateForms([log, silenceLimitMs](TF_KELO *form) {
            form->LinkLog = log;
            form->TCPC.SilenceLimit = silenceLimitMs;
        });
        F_KELO->Show();
        if (started)
            started();
        RunEventLoop();
    } catch (...) {
        if (app)
            ShowException(std::current_exception());
    }
    try {
        DestroyForms();
    } catch (...) {
        if (app)
            ShowException(std::current_exception());
    }
    ResetLinkState();
    return 0;
}

void ShowStartupFailure(int argc, char **argv, const QString &message)
{
    TApplication app(argc, argv);
    TApplication::setApplicationName(QStringLiteral("KELO Control"));
    ShowException(std::make_exception_ptr(std::runtime_error(message.toStdString())));
}
