#pragma once

#include "flash/output/ExitCode.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class TrafficLog;

// What one device reported in answer to ConnectNotice, and how the asking went.
struct DeviceInfo
{
    enum class Link {
        Unreachable, // the connect failed
        Dropped,     // the device closed or reset the link before the version came
        Stayed,      // the link stayed up until it was closed from this side
    };

    std::string host;
    int port = 0;
    Link link = Link::Unreachable;
    std::string reason; // why the connect failed or the link dropped
    bool heard = false; // the device sent anything at all
    bool interrupted = false;
    // What the device reported, each as the last report of its kind named it;
    // none when no such report came. A version of 0 means "none known".
    std::optional<std::uint8_t> version;
    std::optional<std::uint8_t> position;
    std::optional<std::uint8_t> current;
    double seconds = 0; // from the connect attempt until the link was closed
};

// Connects as the panel does, which writes ConnectNotice, and collects the
// device's reports for up to collectMs, or until a version, a position and
// a current have all come; then closes the link as the panel does. log may
// be null; connectMs above 0 replaces the panel's connect time-out. Never
// throws for anything the device or the network does.
DeviceInfo AskDevice(const std::string &host, int port, TrafficLog *log, int collectMs,
                     const std::function<bool()> &interrupted = {}, int connectMs = 0);

// 0 when the device reported a version other than 0; otherwise 4 when it
// could not be reached or dropped the link, 3 when the link stayed up (the
// version did not come in time, or the device knows none), 130 when
// interrupted before the version came.
FlashExit InfoExitCode(const DeviceInfo &info);

// "127.0.0.1:55556 version 02 position 117 (91°) current 120 mA", with the
// panel's texts: the version in two upper-case hexadecimal digits ("XX" when
// none is known), the degrees as the dial's read-out shows them, "(off)" for
// position 0, and "-" for a value that never came.
std::string InfoLine(const DeviceInfo &info);
// One JSON object on one line: host, port, version, position, degrees,
// current (null for a value that never came), seconds with milliseconds, and
// exit_code.
std::string InfoJson(const DeviceInfo &info);
