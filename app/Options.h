#pragma once

#include "link/SilenceLimit.h"
#include "link/LogFile.h"

#include <QString>
#include <QStringList>

// What the panel's command line asks for.
struct PanelOptions
{
    enum class Action {
        Run,     // start the panel
        Help,    // print text on standard output, exit 0
        Version, // the same
        Error,   // print text (one line) on standard error, exit 2
    };
    Action action = Action::Run;
    QString text;    // for Help, Version and Error
    QString logPath; // --log FILE; empty: no traffic log
    int logMaxMb = LogMaxMbDefault; // --log-max-mb: the log file's cap
    QString folder;  // the working directory to take (--desktop); empty: the current one
    int silenceLimitMs = SilenceLimitMs; // --silence-ms; 0: the device may stay silent for ever
};

// Parses the arguments, the program name first. Needs no application object,
// so --help and --version work without a display.
PanelOptions ParseOptions(const QStringList &arguments);
