#include "app/Display.h"

#include "os/WindowSystem.h"

#include <QtGlobal>

QString MissingDisplay()
{
    // A chosen platform (offscreen, vnc, ...) needs no window system of ours.
    if (os::WindowSystemFromEnvironment() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
        qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return QStringLiteral("no display: set DISPLAY, or start it on a desktop");
    return {};
}
