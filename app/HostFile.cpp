#include "app/HostFile.h"

#include <QFile>
#include <QSaveFile>
#include <QRegularExpression>
#include <QStringDecoder>

#include <stdexcept>

std::optional<QString> FirstLineOf(const QByteArray &contents)
{
    if (contents.isEmpty())
        return std::nullopt;
    QByteArrayView bytes(contents);
    QStringDecoder::Encoding encoding = QStringDecoder::Utf8;
    if (auto bom = QStringConverter::encodingForData(bytes)) {
        encoding = *bom;
        // Skip the mark itself; the decoder would keep a UTF-16 one otherwise.
        const qsizetype markSize = encoding == QStringConverter::Utf8 ? 3
            : (encoding == QStringConverter::Utf16LE || encoding == QStringConverter::Utf16BE) ? 2
                                                                                               : 4;
        const bool marked = bytes.size() >= markSize
            && QStringConverter::encodingForData(bytes.first(markSize)).has_value();
        if (marked)
            bytes = bytes.sliced(markSize);
        else
            encoding = QStringDecoder::Utf8;
    }
    QStringDecoder decode(encoding, QStringConverter::Flag::Stateless);
    QString text = decode(bytes);
    if (decode.hasError() && encoding == QStringDecoder::Utf8)
        text = QString::fromLatin1(bytes); // not UTF-8: plain 8-bit text
    if (text.isEmpty())
        return std::nullopt;
    const qsizetype end = text.indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
    return end < 0 ? text : text.left(end);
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
    if (!file.open(QIODevice::WriteOnly) || file.write(line) != line.size() || !file.commit())
        throw std::runtime_error(
            QStringLiteral("Cannot create file \"%1\". %2").arg(path, file.errorString()).toStdString());
}
