/*
 * Names the KELO folder under the home folder, and makes and enters a given folder, reporting
 * failures as text.
 */
#include "app/WorkFolder.h"

#include <QDir>
#include <QFile>

#include <filesystem>
#include <system_error>

QString DesktopWorkFolder()
{
    return QDir::home().filePath(QStringLiteral("KELO"));
}

QString EnterWorkFolder(const QString &folder)
{
    // std::filesystem, not QDir::mkpath: the operator needs the system's reason.
    const std::filesystem::path path(QFile::encodeName(folder).toStdString());
    std::error_code error;
    std::filesystem::create_directories(path, error);
    // is_directory sets error as well. The second check keeps the reason of a failed query, which
    // not_a_directory would otherwise overwrite.
    if (!error && !std::filesystem::is_directory(path, error) && !error)
        error = std::make_error_code(std::errc::not_a_directory);
    if (error)
        return QStringLiteral("Cannot make the folder %1: %2.")
            .arg(QDir::toNativeSeparators(folder), QString::fromLocal8Bit(error.message().c_str()));
    if (!QDir::setCurrent(folder))
        return QStringLiteral("Cannot work in the folder %1.").arg(QDir::toNativeSeparators(folder));
    return {};
}
