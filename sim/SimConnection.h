#pragma once

#include "sim/SimCounters.h"
#include "sim/SimFaults.h"
#include "sim/SimInbound.h"
#include "sim/SimLog.h"
#include "sim/SimMotor.h"
#include "sim/SimOptions.h"
#include "sim/SimOutbox.h"
#include "sim/SimUpload.h"

#include "os/Socket.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

// The panel waits 6 s for a reply at most; a panel silent this long in the
// middle of an upload has given it up, and the status reports come back.
inline constexpr std::chrono::milliseconds SimUploadGiveUp {8000};

// What outlives one panel's connection: the device itself and its settings.
struct SimContext
{
    const SimOptions &options;
    SimLog &log;
    SimRecorder &recorder;
    SimFaultBudget &faults;
    SimMotor &motor;
    std::uint8_t &version;
};

// One panel, served from the SimLoop's thread: it reads and answers
// the panel's frames, sends the status reports, and plays the faults asked for.
// SimConnection.cpp holds the link and the commands, SimConnectionUpload.cpp the upload.
class SimConnection
{
public:
    using Clock = std::chrono::steady_clock;

    SimConnection(os::Socket socket, SimContext context);
    SimConnection(const SimConnection &) = delete;
    SimConnection &operator=(const SimConnection &) = delete;

    os::SocketHandle handle() const { return m_socket.Handle(); }
    short events() const;               // what to wait for: os::WaitEvents
    Clock::time_point deadline() const; // the next timer; max() when none
    void service(short revents, Clock::time_point now);
    bool finished() const { return m_state == State::Closed; }
    // Left open and unserved by --mute-after or --reboot-after: poll it no more.
    bool silent() const { return m_state == State::Silent; }
    // Silent by --reboot-after: the device serves a new connection meanwhile.
    bool rebooted() const { return silent() && m_rebooted; }

private:
    enum class State { Open, Draining, Silent, Closed };

    void receive(Clock::time_point now);
    void handleInput(Clock::time_point now);
    void onCommand(const SimInFrame &frame, Clock::time_point now);
    void runTimers(Clock::time_point now);
    void sendVersion(Clock::time_point now);
    void sendStatus(Clock::time_point now);
    // Garbage goes in front when asked for; `quiet` marks periodic status writes.
    void queue(SimBytes bytes, Clock::time_point due, std::function<void()> done, SimOutbox::Shape shape,
               bool quiet = false);
    void flush(Clock::time_point now);

    void onUpdateStart(std::uint8_t value, Clock::time_point now);
    void onSize(std::uint32_t size, Clock::time_point now);
    void onBlock(const std::uint8_t *block, Clock::time_point now);
    void onRepeat(const std::uint8_t *block, Clock::time_point now);
    void endClearing(Clock::time_point now);
    void checkUploadSilence(Clock::time_point now);
    void finishUpload(Clock::time_point now);
    // The code that answers `step`: `code`, unless a reply fault says otherwise.
    int replyFor(int step, int code);
    // Queues the TransferReply; returns when it is due.
    Clock::time_point sendReply(int step, int code, Clock::time_point now);

    void drop(const std::string &why, Clock::time_point now); // a fault: close or reset per options
    void fallSilent(); // a fault: --mute-after or --reboot-after
    void drain(Clock::time_point now);
    void close(const std::string &why);

    os::Socket m_socket;
    SimContext m_ctx;
    State m_state = State::Open;
    SimBytes m_in;
    std::unique_ptr<std::uint8_t[]> m_chunk; // what one receive takes
    long long m_received = 0;
    SimUpload m_upload;
    SimOutbox m_out;
    bool m_reporting = false; // ConnectNotice seen: status reports run
    Clock::time_point m_nextStatus = Clock::time_point::max();
    Clock::time_point m_lastStatusWrite {};
    Clock::time_point m_clearingEnd = Clock::time_point::max();
    Clock::time_point m_uploadActivity {};
    Clock::time_point m_drainUntil = Clock::time_point::max();
    Clock::time_point m_silentAt = Clock::time_point::max();
    bool m_rebooted = false;
};
