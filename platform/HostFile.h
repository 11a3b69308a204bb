#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The one-line text file naming the device's host, in the working directory.
inline const QString HostSettingsFile = QStringLiteral("TOSK.CFG");

// The first line of the file, taken whole (no trimming); nothing when the file
// cannot be read or holds no line. CR LF, LF and CR end a line. A UTF-8 or
// UTF-16 byte-order mark selects that encoding; unmarked text is UTF-8, or
// Latin-1 where its bytes are not UTF-8.
std::optional<QString> ReadHostLine(const QString &path = HostSettingsFile);
// Decodes file contents the same way (for tests and fuzzing without files).
std::optional<QString> FirstLineOf(const QByteArray &contents);

// Replaces the file with exactly one line, the host and CR LF, as UTF-8
// without a byte-order mark. The new file is written beside the old one and
// renamed over it once complete, so a failure never leaves a cut-off file.
// Throws std::runtime_error when it cannot be written, or when the host holds
// a line break and so cannot be stored as one line.
void WriteHostLine(const QString &host, const QString &path = HostSettingsFile);
