#pragma once

#include "flash/InfoRun.h"
#include "link/HostFile.h"

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

// What kelo-flash's command line asks for.
struct FlashOptions
{
    enum class Action {
        Run,     // upload
        Info,    // --info: ask the devices what they report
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

    // The devices of --host (HOST or HOST:PORT), or the host file's, and
    // with --hosts - more from standard input. An upload to one device also
    // has it in host and port.
    std::vector<InfoTarget> targets;
    bool hostsFromInput = false;
    int parallel = 8;    // devices at once
    int maxFailures = 0; // an upload starts no more devices after this many failed; 0: no limit
};

// Parses the arguments, the program name first. Without --host the host is
// the first line of hostFile, read as the panel reads it.
FlashOptions ParseFlashOptions(const std::vector<std::string> &arguments, const std::string &hostFile = HostSettingsFile);

// kelo-flash --help: the options, then the exit codes of an upload and of --info.
std::string FlashHelpText();

// The devices and the output of an --info run: options.targets, then with
// --hosts - those read from input. None, with error set to one line, for a
// line of input that is no host, or when no host is given at all.
std::optional<InfoRequest> InfoRequestOf(const FlashOptions &options, std::istream &input, std::string &error);

// The devices of an upload: options.targets, then with --hosts - those read
// from input; host and port name the device when there is one. False, with
// error set to one line, for a line of input that is no host or none at all.
bool ReadUploadTargets(FlashOptions &options, std::istream &input, std::string &error);

// "HOST" or "HOST:PORT" (PORT 1 to 65535); a HOST alone takes port. None,
// with error set, for an empty host or a PORT that is no port number.
std::optional<InfoTarget> ParseInfoTarget(const std::string &text, int port, std::string &error);

// Hosts one per line, as ParseInfoTarget reads them; blanks around a host,
// empty lines and lines beginning with '#' are ignored. False, with error
// naming the line, for a line that is no host.
bool ReadInfoTargets(std::istream &in, int port, std::vector<InfoTarget> &targets, std::string &error);
