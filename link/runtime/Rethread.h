#pragma once

#include "core/Thread.h"
#include "link/runtime/AliveWatch.h"
#include "link/Decoder.h"
#include "link/LinkUp.h"
#include "link/ReplyAllowance.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

class TcpClient;
class TrafficLog;

// The link supervisor: keeps the link in the state LinkEnabled asks for, is
// the only reader of the connection, and hands the device's status to the
// windows through ShowStatus on the UI thread. It reaches the windows only
// through the installed link hooks, which are in place before it starts.
class TReThread : public TThread
{
public:
    explicit TReThread(bool CreateSuspended);
    ~TReThread() override;

    // Runs on the UI thread while this thread waits in the hand-over.
    void ShowStatus();

    // Pause between two passes while the link is not wanted, and the least
    // time between two connection attempts.
    static constexpr int IdlePauseMs = ReconnectPauseMs;
    static constexpr int InputWaitMs = 123;

    // Connection attempts made so far, for diagnostics and tests.
    static std::atomic<int> ConnectAttempts;

protected:
    void Execute() override;
    // The thread has ended by an exception: the link is unserved until the
    // panel is started again, so the failure is logged and shown.
    void Failed(std::exception_ptr error) override;

private:
    using Clock = std::chrono::steady_clock;

    void ReadPass(const std::shared_ptr<TcpClient> &client);
    // After a read pass: throws, as a failed read does, once the device has
    // been silent for the limit.
    void WatchSilence();
    Clock::time_point Now() const;
    void ConnectPass(const std::shared_ptr<TcpClient> &client);
    void Teardown(const std::shared_ptr<TcpClient> &client);
    void ForgetReports();
    void ReplaceClient();
    void SyncShowStatus();
    bool Closing() const;

    // The installed log, and the decoder's hooks built once: they run for every frame.
    TrafficLog *const m_log;
    DecoderHooks m_decoderHooks;
    bool m_replyStored = false; // by the decode under way
    bool m_frameSeen = false;   // since the last look of the alive watch
    AliveWatch m_alive;
    // The time the transfer reply at the front of the buffer has left to complete.
    ReplyAllowance m_replyWait;
    // When the last link came up: a link that is dropped at once is not
    // followed by a new attempt before the idle pause has passed.
    std::optional<Clock::time_point> m_upSince;
};
