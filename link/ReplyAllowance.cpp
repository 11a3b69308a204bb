/*
 * Runs a clock from the first decode that finds a reply incomplete. Further bytes of the same
 * reply do not restart it, so a trickling reply still runs out.
 */
#include "link/ReplyAllowance.h"

#include "link/TcpClient.h"
#include "link/TrafficLog.h"

#include <string>

bool ReplyAllowance::RunOut(bool replyCompleted, std::chrono::milliseconds allowance, Clock::time_point now)
{
    if (!m_since || replyCompleted) {
        m_since = now;
        return false;
    }
    // Reaching the allowance exactly counts as run out: with 500 ms, a call 499 ms after m_since
    // returns false, one at 500 ms true.
    if (now - *m_since < allowance)
        return false;
    m_since.reset();
    return true;
}

std::optional<ReplyAllowance::Clock::time_point> ReplyAllowance::Deadline(std::chrono::milliseconds allowance) const
{
    if (!m_since)
        return std::nullopt;
    return *m_since + allowance;
}

DecodeResult DecodeWithAllowance(TcpClient &client, StatusValues &status, const DecoderHooks &hooks,
                                 bool &replyStored, ReplyAllowance &allowance, TrafficLog *log)
{
    replyStored = false;
    const DecodeResult result = DecodeInput(client.InputBuffer(), status, hooks);
    if (result != DecodeResult::PartialReply) {
        allowance.Reset();
        return result;
    }
    // Read once, so the limit applied and the one named in the log and the exception agree even if
    // the setting changes meanwhile.
    const int ms = client.ReadTimeout.load();
    if (allowance.RunOut(replyStored, std::chrono::milliseconds(ms))) {
        const std::string text = "transfer reply incomplete after " + std::to_string(ms) + " ms";
        if (log && log->IsOpen())
            log->Line(TrafficKind::Timeout, text);
        throw ESocketError("Read timed out: " + text + ".");
    }
    return result;
}
