#include "flash/upload/UploadHints.h"

#include "flash/output/FlashWords.h"
#include "link/TransferFrames.h"

void HintOneClient(const FlashIo &io)
{
    io.Say("the device serves one client at a time: if the panel or another upload holds its link, take that "
           "down first.");
}

void ExplainOutcome(const FlashIo &io, const FlashReport &report, const UploadOutcome &outcome, bool heard,
                    const std::string &peer, const UploadStepper::Limits &limits)
{
    const auto ms = [](int value) { return std::to_string(value) + " ms"; };
    switch (report.exit) {
    case FlashExit::DeviceRefused:
        if (outcome.end.result == UploadResult::CannotLoad)
            io.Say("the device refused the upload: it answered the size frame with code " +
                   std::to_string(outcome.sizeReply) + ".");
        else
            io.Say("the device answered with code " + std::to_string(outcome.lastReply) + ".");
        break;
    case FlashExit::TimedOut:
        if (outcome.end.result == UploadResult::CannotLoad)
            io.Say("the device did not answer the size frame within " + ms(limits.replyTimeoutMs) + ".");
        else if (outcome.lastReply == Transfer::ReplyClearing)
            io.Say("the device was still clearing its memory after " + ms(limits.clearingTimeoutMs) + ".");
        else
            io.Say("the device did not answer a data block within " + ms(limits.replyTimeoutMs) + ".");
        if (!heard)
            HintOneClient(io);
        break;
    case FlashExit::LinkFailed:
        io.Say(FlashWords::LinkFailed(peer, outcome.linkReason));
        if (!heard)
            HintOneClient(io);
        break;
    case FlashExit::Interrupted:
        io.Say(FlashWords::InterruptedClosed);
        break;
    default:
        break;
    }
}
