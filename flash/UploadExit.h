#pragma once

#include "flash/ExitCode.h"
#include "flash/FlashUploader.h"

// The exit code for how an upload ended.
FlashExit ExitCodeFor(const UploadOutcome &outcome);
