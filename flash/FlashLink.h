#pragma once

#include "link/Decoder.h"
#include "link/Frames.h"
#include "link/ReplyAllowance.h"
#include "link/TcpClient.h"
#include "link/TrafficLog.h"
#include "link/TransferFrames.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// One connection to the device for a single thread that waits by blocking:
// the panel's link client and decoder, without a reader thread. Poll() is the
// only reader; it decodes what arrives as the panel's reader thread does,
// stores each transfer reply's code and notes each version report.
class FlashLink
{
public:
    using Clock = std::chrono::steady_clock;

    // log may be null; otherwise every frame and link event goes to it: the
    // client logs its own, this what the decoder takes and why the link was lost.
    explicit FlashLink(TrafficLog *log);
    ~FlashLink();
    FlashLink(const FlashLink &) = delete;
    FlashLink &operator=(const FlashLink &) = delete;

    // Closes any earlier link, connects within the panel's connect time-out
    // (or within connectMs, when above 0) and writes ConnectNotice from the
    // link-up notification, as the panel does. Throws ESocketError with the
    // system's reason.
    void Connect(const std::string &host, int port, int connectMs = 0);
    // Connected, and neither closed by the device nor given up.
    bool IsUp() const;
    // Why the link was lost, once it is (the device closed it, a transfer
    // reply stayed incomplete, a write failed).
    const std::string &LostReason() const { return m_lost; }

    // Writes the first length bytes of frame in one write; throws ESocketError.
    void Write(const TBytes &frame, std::size_t length);
    // Waits until input arrives or until `until`, but never longer than
    // SliceMs, so the caller can look at its own flags; then decodes all that
    // is buffered. Returns at once when the link is not up.
    void Poll(Clock::time_point until);
    // Takes what has already arrived, then takes the link down.
    void Close();

    // The upload's reply code: reset before each awaited frame, stored by the
    // decoder for each whole transfer reply.
    void ResetReply() { m_replyCode = Transfer::ReplyPending; }
    std::int32_t ReplyCode() const { return m_replyCode; }

    // Version reports since this link was made, and the version the latest
    // one named (a report of 0 means none known).
    int VersionReports() const { return m_versionReports; }
    std::optional<std::uint8_t> Version() const { return m_version; }
    // Whether the device has sent anything since the link last came up.
    bool HeardFromDevice() const { return m_heard; }
    // The device's last reported values; a kind's Reported flag stays set
    // once a report of it has come.
    const StatusValues &Status() const { return m_status; }

    // The traffic log it was given; may be null.
    TrafficLog *Log() const { return m_log; }

    static constexpr int SliceMs = 100;

private:
    void Decode();
    // Notes why the link was lost, the first time; logs it unless the client has.
    void Lose(const std::string &reason);
    void Lose(TrafficKind kind, const std::string &reason);

    TrafficLog *m_log;
    // Built once: the decoder runs for every reply.
    DecoderHooks m_hooks;
    bool m_replyStored = false;
    std::shared_ptr<TcpClient> m_client;
    std::string m_lost;
    StatusValues m_status;
    std::int32_t m_replyCode = Transfer::ReplyPending;
    int m_versionReports = 0;
    std::optional<std::uint8_t> m_version;
    bool m_heard = false;
    // The time the transfer reply at the front has left to complete.
    ReplyAllowance m_replyWait;
};
