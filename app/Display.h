#pragma once

#include <QString>

// Why the panel has no display to open its windows on, or an empty string.
// Asked before the application object exists: Qt's platform plugin ends the
// process with a core dump when it finds none.
QString MissingDisplay();
