#pragma once

#include "platform/HostFile.h"

#include <string>
#include <vector>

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
    std::string text; // for Help, Version and Error

    std::string host;
    int port = 55556;
    bool verify = false;
    bool json = false;
    bool quiet = false;
    std::string logPath;   // empty: no traffic log
    std::string imagePath; // FILE, as given
};

// Parses the arguments, the program name first. Without --host the host is
// the first line of hostFile, read as the panel reads it.
FlashOptions ParseFlashOptions(const std::vector<std::string> &arguments, const std::string &hostFile = HostSettingsFile);
