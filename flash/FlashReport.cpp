#include "flash/FlashReport.h"

#include "link/TransferFrames.h"

#include "flash/FlashWords.h"
#include "flash/JsonWriter.h"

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

int PrintReport(const FlashReport &report, bool json, const FlashIo &io)
{
    if (!json) {
        io.out(report.text + "\n");
        return ToInt(report.exit);
    }
    // Members by name: the order scripts rely on.
    JsonObject object;
    // Scripts may depend on this key order, so a new key belongs at its place by name.
    object.Integer("attempts", report.attempts)
        .Integer("bytes_sent", report.bytesSent)
        .Integer("exit_code", ToInt(report.exit))
        .Text("host", report.host)
        .Integer("image_size", report.imageSize)
        .Integer("port", report.port)
        .Text("result", report.text)
        .Fixed("seconds", report.seconds, 3);
    if (report.sha256.empty())
        object.Null("sha256"); // no image was read
    else
        object.Text("sha256", report.sha256);
    object.Integer("version_after", report.versionAfter).Integer("version_before", report.versionBefore);
    io.out(object.Json() + "\n");
    return ToInt(report.exit);
}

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
