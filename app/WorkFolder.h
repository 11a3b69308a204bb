#pragma once

#include <QString>

// The folder the desktop entry's panel works in: KELO in the home folder. A
// launcher starts programs wherever it likes (the home folder, or /), where
// the update dialog would search the wrong files and TOSK.CFG may not be
// writable.
QString DesktopWorkFolder();

// Makes folder (with its parents) if need be and makes it the working
// directory. Returns the reason it could not, worded for the operator, or
// an empty string.
QString EnterWorkFolder(const QString &folder);
