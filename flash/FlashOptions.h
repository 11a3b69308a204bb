#pragma once

#include "platform/HostFile.h"

#include <QString>
#include <QStringList>

#include <string>

// What kelo-flash's command line asks for.
struct FlashOptions
{
    enum class Action {
        Run,     // upload
        Help,    // print text on standard output, exit 0
        Version, // the same
        Error,   // print text (one line) on standard error, exit 2
    };
    Action action = Action::Run;
    QString text; // for Help, Version and Error

    std::string host;
    int port = 55556;
    bool verify = false;
    bool json = false;
    bool quiet = false;
    QString logPath;   // empty: no traffic log
    QString imagePath; // FILE
};

// Parses the arguments, the program name first. Without --host the host is
// the first line of hostFile, read as the panel reads it. Needs no
// application object, so --help works without one.
FlashOptions ParseFlashOptions(const QStringList &arguments, const QString &hostFile = HostSettingsFile);
