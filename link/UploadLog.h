#pragma once

#include "link/UploadStepper.h"

#include <cstdint>
#include <string>

class TrafficLog;

// The upload's own lines in the traffic log, worded here once for the update
// dialog and kelo-flash, between the frames the link logs:
//   UPLOAD   started: FIRMWARE.BIN, 20000 bytes, SHA-256 9f86d081...
//   TIMEOUT  reply time limit expired: 6000 ms
//   UPLOAD   ended: Timeout1!
//   UPLOAD   attempt 2 of 3, after 1000 ms; attempt 1 ended: Timeout1! (time-out)
// Each writes nothing when log is null or not open.

// image: the image's file name as the operator chose it; sha256: its hash in
// hex (64 digits), so the log tells which image went out; empty: left out.
void LogUploadStarted(TrafficLog *log, const std::string &image, std::int64_t size, const std::string &sha256);
void LogLimitExpired(TrafficLog *log, UploadStepper::Limit limit, const UploadStepper::Limits &limits);
// text: the result as the operator sees it ("Transfer OK!", "Timeout1!", ...).
void LogUploadEnded(TrafficLog *log, const std::string &text);

// Why an attempt of kelo-flash's upload is tried again.
enum class UploadRetryCause { TimeOut, LinkFailure };

// A new attempt begins, on a new connection, pauseMs after the one before
// ended with result (its result text). reason: the system's reason for a
// link failure; may be empty.
void LogUploadRetry(TrafficLog *log, int attempt, int attempts, int pauseMs, const std::string &result,
                    UploadRetryCause cause, const std::string &reason);
