/*
 * Keeps the host in a small text file. ReadHostLine passes the file's leading bytes to
 * FirstLineOf, which picks a decoder from the byte-order mark and cuts the text at its first line
 * end. WriteHostLine goes the other way, through QSaveFile.
 */
#include "app/HostFile.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>
#include <stdexcept>

std::optional<QString> FirstLineOf(const QByteArray &contents)
{
    if (contents.isEmpty())
        return std::nullopt;
    QByteArrayView bytes(contents);
    QStringConverter::Encoding encoding = QStringConverter::Utf8;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        bytes = bytes.sliced(3);
    } else if (bytes.startsWith("\xFF\xFE")) {
        encoding = QStringConverter::Utf16LE;
        bytes = bytes.sliced(2);
    } else if (bytes.startsWith("\xFE\xFF")) {
        encoding = QStringConverter::Utf16BE;
        bytes = bytes.sliced(2);
    }
    QStringDecoder decode(encoding, QStringConverter::Flag::Stateless);
    QString text = decode(bytes);
    // The byte E9 alone is invalid UTF-8 and becomes é here; malformed UTF-16 has no such
    // fallback.
    if (decode.hasError() && encoding == QStringConverter::Utf8)
        text = QString::fromLatin1(bytes); // not UTF-8: plain 8-bit text
    // A lone byte-order mark gives nothing, but a file starting with a line end gives an empty
    // string.
    if (text.isEmpty())
        return std::nullopt;
    // A plain scan: the text may hold anything, invalid UTF-16 included.
    const auto end = std::find_if(text.cbegin(), text.cend(),
                                  [](QChar c) { return c == QLatin1Char('\r') || c == QLatin1Char('\n'); });
    return text.left(end - text.cbegin());
}

std::optional<QString> ReadHostLine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Only the first line matters; a few kilobytes hold any host name.
    return FirstLineOf(file.read(64 * 1024));
}

void WriteHostLine(const QString &host, const QString &path)
{
    QSaveFile file(path);
    QByteArray line = host.toUtf8();
    line.append("\r\n");
    // A failed open or short write skips commit, which leaves the old file in place.
    if (!file.open(QIODevice::WriteOnly) || file.write(line) != line.size() || !file.commit())
        throw std::runtime_error(
            QStringLiteral("Cannot create file \"%1\". %2").arg(path, file.errorString()).toStdString());
}
