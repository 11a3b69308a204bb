#include "flash/FlashImage.h"

#include "link/TransferFrames.h"

#include <QFile>
#include <QFileInfo>

namespace {

ImageRead refused(const QString &why, bool missing = false)
{
    ImageRead read;
    read.missing = missing;
    read.error = why;
    return read;
}

} // namespace

ImageRead ReadImage(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return refused(QStringLiteral("No image file '%1'.").arg(path), true);
    if (info.isDir())
        return refused(QStringLiteral("'%1' is a folder, not an image file.").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refused(QStringLiteral("Cannot read '%1': %2").arg(path, file.errorString()));
    // A regular file's size is known before it is read: a huge one is not loaded.
    if (info.isFile() && info.size() > Transfer::MaxImageSize)
        return refused(QStringLiteral("'%1' is too large: %2 bytes, at most %3 can be uploaded.")
                           .arg(path)
                           .arg(info.size())
                           .arg(Transfer::MaxImageSize));
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return refused(QStringLiteral("Cannot read '%1': %2").arg(path, file.errorString()));
    if (bytes.isEmpty())
        return refused(QStringLiteral("'%1' is empty: there is nothing to upload.").arg(path));
    if (!ImageSizeAccepted(bytes.size()))
        return refused(QStringLiteral("'%1' is too large: %2 bytes, at most %3 can be uploaded.")
                           .arg(path)
                           .arg(bytes.size())
                           .arg(Transfer::MaxImageSize));
    ImageRead read;
    read.bytes = std::move(bytes);
    return read;
}
