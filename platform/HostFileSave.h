#pragma once

#include "link/HostFile.h"

#include <QString>

// Replaces the host settings file with exactly one line, the host and CR LF,
// as UTF-8 without a byte-order mark. The new file is written beside the old
// one and renamed over it once complete, so a failure never leaves a cut-off
// file. Throws std::runtime_error when it cannot be written, or when the host
// holds a line break and so cannot be stored as one line. ReadHostLine reads
// it back.
void WriteHostLine(const QString &host, const QString &path = QString::fromLatin1(HostSettingsFile));
