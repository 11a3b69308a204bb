#pragma once

#include "os/DevicePort.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Steps of an upload that a reply fault can target: the size frame, the end
// of clearing, or data block N (1 is the first block of an upload).
constexpr int SimStepSize = 0;
constexpr int SimStepClearing = -1;
constexpr int SimNoStep = -2;

constexpr int SimNoReply = -1; // a fault code that means "do not answer at all"

struct SimReplyFault
{
    int step = SimStepSize;
    int code = SimNoReply; // 0..255, or SimNoReply
};

enum class SimDropMode {
    Close, // FIN, after the panel's remaining input has been drained
    Reset, // RST (SO_LINGER 0)
};

struct SimOptions
{
    // Where to listen; port 0 picks a free port (SimServer::port() tells it).
    std::string address = "127.0.0.1";
    std::uint16_t port = DefaultDevicePort;

    // Device behaviour.
    int statusMs = 250;           // PositionReport + CurrentReport period; 0 = none
    std::uint8_t version = 1;     // firmware version byte at start
    bool reportVersion = true;    // false: never sends a VersionReport, as firmware without one
    int rampRate = 300;           // positions per second when moving; 0 = jump
    int clearingMs = 0;           // > 0: answer the size frame with 90, clear, then answer 0
    std::string saveImagePath;    // where each completely received image goes; empty = nowhere

    // Faults, all off by default.
    std::vector<SimReplyFault> replyFaults;
    int replyDelayMs = 0;         // every transfer reply goes out this late
    int splitReplyBytes = 0;      // > 0: transfer replies leave in pieces of this size
    int splitDelayMs = 20;        // pause between those pieces
    long long dropAfterBytes = 0; // > 0: drop a connection once it has received this many bytes
    int dropMidReplyStep = SimNoStep; // the reply to this step is cut in half by a drop
    SimDropMode dropMode = SimDropMode::Close;
    int garbageBytes = 0;         // bytes that are no frame start, sent before every write
    int refuseStartMs = 0;        // refuse connections for this long at start
    int refuseMs = 0;             // refuse connections for this long after each panel leaves
    int muteAfterMs = 0;          // > 0: this long after ConnectNotice, stop sending and reading, link left open, refuse others
    int rebootAfterMs = 0;        // > 0: as muteAfterMs, then serve a new connection; the old one stays open
    int faultTimes = 0;           // each drop, reply fault, refusal, mute and reboot fires at most this often; 0 = always

    // Output.
    bool quietStatus = false; // leave the periodic status frames out of the log
    bool quietFrames = false; // leave every frame out of the log: only its events remain
    // One of several devices in one process: its log lines start with
    // ADDRESS:PORT, and the port goes into the saved image's file name, so
    // that no two devices write one file.
    bool namedByPort = false;
    std::function<void(const std::string &line)> logSink; // empty = no log
};
