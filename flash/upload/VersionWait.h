#pragma once

#include "os/InterruptCheck.h"

#include <cstdint>
#include <optional>
#include <string>

class FlashLink;

// What a wait for version reports ended with.
struct VersionSeen
{
    enum class End { Reported, TimedOut, Interrupted, LinkLost };
    // Reported: the report waited for came (a new version, after the upload).
    End end = End::TimedOut;
    bool reported = false;               // some version report came during the wait
    std::optional<std::uint8_t> version; // what the latest named; none when 0 or none came
};

// Before the upload: waits up to ms for the version report that answers
// ConnectNotice, unless one has come already.
VersionSeen AwaitFirstVersion(FlashLink &link, int ms, const InterruptCheck &interrupted);

// After the upload: waits up to ms for the device to report a version other
// than before (any version, when before is unknown), on the same link or, if
// the device drops it, after connecting again as the panel would: attempts
// at least the panel's idle pause apart, each with ConnectNotice. Reports of
// the old version do not end the wait, unless it is the expected one: a report of
// expected always ends it.
VersionSeen AwaitNewVersion(FlashLink &link, const std::string &host, int port,
                            std::optional<std::uint8_t> before, int ms, const InterruptCheck &interrupted,
                            std::optional<std::uint8_t> expected = std::nullopt);

// A version as the setup dialog shows it: two upper-case hexadecimal digits,
// "XX" when none is known.
std::string VersionText(std::optional<std::uint8_t> version);
