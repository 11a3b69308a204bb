#pragma once

#include "link/Decoder.h"

#include <chrono>
#include <optional>

class TcpClient;
class TrafficLog;

// How long a transfer reply may stay incomplete at the front of the input.
// TCP may split a reply anywhere, so its rest gets the read time-out to come;
// a reply still incomplete after that is a read failure. Each reply gets its
// own allowance, also one that began in the read that completed the one
// before it.
class ReplyAllowance
{
public:
    using Clock = std::chrono::steady_clock;

    // After a decode that left a reply incomplete. replyCompleted: the same
    // decode completed a reply first, so the incomplete one is a new reply.
    // True once the allowance has run out; the next reply starts afresh.
    bool RunOut(bool replyCompleted, std::chrono::milliseconds allowance, Clock::time_point now = Clock::now());
    // After a decode that left no reply incomplete, and whenever the link changes.
    void Reset() { m_since.reset(); }
    // When the allowance of the reply now incomplete runs out; none while no reply is.
    std::optional<Clock::time_point> Deadline(std::chrono::milliseconds allowance) const;

private:
    // When the reply at the front was first seen incomplete.
    std::optional<Clock::time_point> m_since;
};

// Decodes all that the client holds, with the allowance for a split reply:
// the client's ReadTimeout. replyStored is the flag the hooks' storeReply
// sets; it is cleared first. Once a reply has stayed incomplete that long,
// the log (may be null) gets one Timeout line and ESocketError is thrown: the
// link is broken. The panel's reader thread and kelo-flash both decode here.
DecodeResult DecodeWithAllowance(TcpClient &client, StatusValues &status, const DecoderHooks &hooks,
                                 bool &replyStored, ReplyAllowance &allowance, TrafficLog *log);
