#pragma once

#include <QString>

#include <optional>

// The one-line text file naming the device's host, in the working directory.
inline const QString HostSettingsFile = QStringLiteral("TOSK.CFG");

// The first line of the file, taken whole (no trimming); nothing when the file
// cannot be read or holds no line. CR LF, LF and CR end a line; a UTF-8 or
// UTF-16 byte-order mark selects that encoding, otherwise 8-bit UTF-8 text.
std::optional<QString> ReadHostLine(const QString &path = HostSettingsFile);
// Decodes file contents the same way (for tests and fuzzing without files).
std::optional<QString> FirstLineOf(const QByteArray &contents);

// Replaces the file with exactly one line, the host and CR LF, as 8-bit text
// without a byte-order mark. The old file is replaced only once the new one
// is complete. Throws std::runtime_error on failure.
void WriteHostLine(const QString &host, const QString &path = HostSettingsFile);
