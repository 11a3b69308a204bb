#include "platform/HostFile.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>
#include <stdexcept>

namespace {

qsizetype lineEnd(QByteArrayView bytes)
{
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' || bytes[i] == '\n')
            return i;
    }
    return bytes.size();
}

// CR and LF never occur inside a multi-byte UTF-8 sequence, so the line can be
// cut before it is decoded; the rest of the file cannot spoil its decoding.
QString decode8Bit(QByteArrayView bytes, bool marked)
{
    const QByteArrayView line = bytes.first(lineEnd(bytes));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(line);
    if (utf8.hasError() && !marked)
        text = QString::fromLatin1(line);
    return text;
}

QString decode16Bit(QByteArrayView bytes, QStringDecoder::Encoding encoding)
{
    QStringDecoder utf16(encoding, QStringDecoder::Flag::Stateless);
    QString text = utf16(bytes);
    const auto end = std::find_if(text.cbegin(), text.cend(), [](QChar c) { return c == u'\r' || c == u'\n'; });
    text.truncate(end - text.cbegin());
    return text;
}

} // namespace

std::optional<QString> FirstLineOf(const QByteArray &contents)
{
    QByteArrayView bytes(contents);
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        bytes = bytes.sliced(3);
        if (bytes.isEmpty())
            return std::nullopt;
        return decode8Bit(bytes, true);
    }
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        const auto encoding = bytes[0] == '\xFF' ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE;
        bytes = bytes.sliced(2);
        if (bytes.isEmpty())
            return std::nullopt;
        return decode16Bit(bytes, encoding);
    }
    if (bytes.isEmpty())
        return std::nullopt;
    return decode8Bit(bytes, false);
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
    // A break inside the host would split it over two lines, and the next
    // start would read only the first part.
    if (host.contains(u'\r') || host.contains(u'\n'))
        throw std::runtime_error(
            QStringLiteral("Cannot write the host settings file \"%1\": the host holds a line break.")
                .arg(path)
                .toStdString());
    QSaveFile file(path);
    QByteArray line = host.toUtf8();
    line.append("\r\n");
    // The explicit flush matters: a commit does not notice when the bytes it
    // flushes itself meet a full disk, and would rename a cut-off file.
    if (!file.open(QIODevice::WriteOnly) || file.write(line) != line.size() || !file.flush() || !file.commit())
        throw std::runtime_error(QStringLiteral("Cannot write the host settings file \"%1\": %2")
                                     .arg(path, file.errorString())
                                     .toStdString());
}
