/*
 * Words the upload's events and hands each to the traffic log in one call. Every function first
 * checks that the log exists and is open, so without one no text is built. The functions share no
 * state, and durations come from the limits passed in rather than from the defaults.
 */
#include "link/UploadLog.h"

#include "link/TrafficLog.h"

void LogUploadStarted(TrafficLog *log, const std::string &image, std::int64_t size, const std::string &sha256)
{
    if (!log || !log->IsOpen())
        return;
    std::string text = "started: " + image + ", " + std::to_string(size) + " bytes";
    if (!sha256.empty())
        text += ", SHA-256 " + sha256;
    log->Line(TrafficKind::Upload, std::move(text));
}

void LogLimitExpired(TrafficLog *log, UploadStepper::Limit limit, const UploadStepper::Limits &limits)
{
    if (!log || !log->IsOpen())
        return;
    std::string text;
    switch (limit) {
    case UploadStepper::Limit::Reply:
        text = "reply time limit expired: " + std::to_string(limits.replyTimeoutMs) + " ms";
        break;
    case UploadStepper::Limit::Clearing:
        text = "clearing time limit expired: " + std::to_string(limits.clearingTimeoutMs) + " ms";
        break;
    case UploadStepper::Limit::ClearingCount:
        // ClearingTick() tests the count before raising it: from 0, the 22nd tick is the first to
        // find 21, above the limit of 20.
        text = "clearing count limit expired: more than " + std::to_string(UploadStepper::ClearingTickLimit) +
               " ticks of " + std::to_string(limits.clearingTickMs) + " ms";
        break;
    }
    log->Line(TrafficKind::Timeout, std::move(text));
}

void LogUploadEnded(TrafficLog *log, const std::string &text)
{
    if (log && log->IsOpen())
        log->Line(TrafficKind::Upload, "ended: " + text);
}

void LogUploadRetry(TrafficLog *log, int attempt, int attempts, int pauseMs, const std::string &result,
                    UploadRetryCause cause, const std::string &reason)
{
    if (!log || !log->IsOpen())
        return;
    std::string why = cause == UploadRetryCause::TimeOut ? "time-out" : "link failure";
    if (!reason.empty())
        why += ": " + reason;
    // The attempt number is the new one's, so it must be 2 or more for attempt - 1 to name the one
    // that ended.
    log->Line(TrafficKind::Upload, "attempt " + std::to_string(attempt) + " of " + std::to_string(attempts) +
                                       ", after " + std::to_string(pauseMs) + " ms; attempt " +
                                       std::to_string(attempt - 1) + " ended: " + result + " (" + why + ")");
}
