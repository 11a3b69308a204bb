#pragma once

// What kelo-flash's exit code tells a script. The meanings never change.
enum class FlashExit : int {
    Ok = 0,           // "Transfer OK!" (and the new version confirmed, with --verify)
    DeviceRefused = 1, // the device answered a code other than 0 or 90
    Usage = 2,        // bad command line, or an image that cannot be sent; nothing was sent
    TimedOut = 3,     // a reply did not come in time
    LinkFailed = 4,   // cannot connect, or the link dropped during the upload
    NotConfirmed = 5, // --verify: the device did not report a new version
    Interrupted = 130, // Ctrl+C: stopped between blocks, the link closed
};

constexpr int ToInt(FlashExit code)
{
    return static_cast<int>(code);
}
