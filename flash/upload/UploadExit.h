#pragma once

#include "flash/output/ExitCode.h"
#include "flash/upload/UploadDriver.h"

// The exit code for how an upload ended.
FlashExit ExitCodeFor(const UploadOutcome &outcome);
