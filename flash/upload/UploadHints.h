#pragma once

#include "flash/output/FlashIo.h"
#include "flash/output/FlashReport.h"
#include "flash/upload/UploadDriver.h"

#include <string>

// Says on err why an upload did not end well. heard: whether the device sent
// anything since the link came up; a device that never did may be serving
// another client.
void ExplainOutcome(const FlashIo &io, const FlashReport &report, const UploadOutcome &outcome, bool heard,
                    const std::string &peer, const UploadStepper::Limits &limits);

// For a device that accepted the connection, then dropped or ignored us.
void HintOneClient(const FlashIo &io);
