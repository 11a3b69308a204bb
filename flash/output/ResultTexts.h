#pragma once

#include "link/LinkWords.h"

// The result texts kelo-flash shows besides the upload's own, which
// UploadEndText words (link/UploadStepper.h).
namespace FlashText {
inline constexpr const char *NotFound = LinkDownText; // the panel's text for a link that is not up
inline constexpr const char *NotStarted = "Not started!"; // kelo-flash's own: --max-failures was reached
} // namespace FlashText
