#include "app/Display.h"

#include <QtGlobal>

QString MissingDisplay()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // A chosen platform (offscreen, vnc, ...) needs no window system of ours.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return QStringLiteral("no display: set DISPLAY, or start it on a desktop");
#endif
    return {};
}
