#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The firmware image, read whole before anything is sent.
struct ImageRead
{
    std::optional<QByteArray> bytes; // none when it cannot be sent
    bool missing = false;            // no such file
    QString error;                   // why not, for standard error
};

// Reads path whole. An image that is missing, unreadable, empty or larger
// than an upload can count is refused with its reason.
ImageRead ReadImage(const QString &path);
