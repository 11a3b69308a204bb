#pragma once

#include "flash/options/FlashDefaults.h"
#include "flash/options/ScanRange.h"

// What kelo-flash's exit code tells a script. The meanings never change.
enum class FlashExit : int {
    Ok = 0,           // "Transfer OK!" (and the new version confirmed, with --verify)
    DeviceRefused = 1, // the size frame answered with a code other than 0 or 90, or a block with one other than 0
    Usage = 2,        // bad command line, or an image that cannot or must not be sent; nothing was sent
    TimedOut = 3,     // a reply did not come in time
    LinkFailed = 4,   // cannot connect, or the link dropped during the upload
    NotConfirmed = 5, // --verify: the device did not report a new version
    NotStarted = 6,   // not started: --max-failures was reached before its turn
    Interrupted = 130, // Ctrl+C: stopped between blocks, the link closed
};

constexpr int ToInt(FlashExit code)
{
    return static_cast<int>(code);
}

// The exit codes as --help tells them. The README, the man page and the
// Windows read-me repeat these words; a test holds them to this table.
struct ExitMeaning
{
    FlashExit code;
    const char *meaning;
};

inline constexpr ExitMeaning UploadExitMeanings[] = {
    {FlashExit::Ok, "Transfer OK! (and, with --verify, the new version confirmed)"},
    {FlashExit::DeviceRefused, "the device refused: it answered a data block, or ended its clearing, with a code "
                               "other than 0, shown as its text, or the size frame with one other than 0 or 90 "
                               "(Cannot load file!)"},
    {FlashExit::Usage, "bad command line, or an image that is missing, unreadable, empty or too large, or whose "
                       "SHA-256 is not the one --sha256 gives; nothing was sent"},
    {FlashExit::TimedOut, "a time-out (Timeout1!, Timeout2!, or no answer to the size frame)"},
    {FlashExit::LinkFailed, "link failure: cannot connect, or the link dropped during the upload"},
    {FlashExit::NotConfirmed, "--verify: the new version was not confirmed"},
    {FlashExit::NotStarted, "not started: --max-failures was reached before its turn"},
    {FlashExit::Interrupted, "interrupted (Ctrl+C): stopped between blocks, the link closed"},
};

// The tables stay constant expressions, so the times they name are held to
// their constants here.
static_assert(FlashDefault::InfoCollectMs == 1500, "InfoExitMeanings names the wait: 1.5 s");
static_assert(WidestScanPrefix == 16, "ScanExitMeanings names the widest network: 65536 addresses");

// With --info, for each device; the run's code is the highest of them.
inline constexpr ExitMeaning InfoExitMeanings[] = {
    {FlashExit::Ok, "the device reported its version"},
    {FlashExit::Usage, "bad command line, or a line of the host list that is no host"},
    {FlashExit::TimedOut, "the link stayed up, but no version came within 1.5 s, or the device reports version 0 "
                          "(none known)"},
    {FlashExit::LinkFailed, "the device cannot be reached, or dropped the link before its version"},
    {FlashExit::Interrupted, "interrupted (Ctrl+C): the links closed"},
};

// With --scan, for the run as a whole; each device's line or object carries its own.
inline constexpr ExitMeaning ScanExitMeanings[] = {
    {FlashExit::Ok, "at least one device answered"},
    {FlashExit::Usage, "bad command line, or a network that is no IPv4 network of at most 65536 addresses"},
    {FlashExit::LinkFailed, "no device answered"},
    {FlashExit::Interrupted, "interrupted (Ctrl+C): the links closed; the devices found so far are printed"},
};
