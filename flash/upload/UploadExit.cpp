#include "flash/upload/UploadExit.h"

#include "link/TransferFrames.h"

FlashExit ExitCodeFor(const UploadOutcome &outcome)
{
    if (outcome.interrupted)
        return FlashExit::Interrupted;
    const UploadResult result = outcome.end.result;
    if (result == UploadResult::Ok)
        return FlashExit::Ok;
    if (outcome.linkLost || result == UploadResult::Aborted)
        return FlashExit::LinkFailed;
    switch (result) {
    case UploadResult::Timeout1:
    case UploadResult::Timeout2:
        return FlashExit::TimedOut;
    case UploadResult::CannotLoad:
        return outcome.sizeReply == Transfer::ReplyPending ? FlashExit::TimedOut : FlashExit::DeviceRefused;
    default:
        return FlashExit::DeviceRefused; // a block answered with a code of the device's
    }
}
