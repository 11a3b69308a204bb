#include "platform/HostFileSave.h"

#include <QSaveFile>

#include <stdexcept>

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
