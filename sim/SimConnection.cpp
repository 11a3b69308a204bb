/*
 * Serves one panel's socket as a state machine driven from outside: the caller waits for events()
 * or deadline(), then calls service(), which reads, answers and runs the timers that are due.
 * Received bytes collect in m_in until simNextFrame() finds a frame; replies and reports leave
 * through m_out, each with a callback that logs and counts it. receive(), flush() and fallSilent()
 * can all end the Open state, so the steps after them check it again. A timer that is not set
 * holds time_point::max(), which lets deadline() simply take the minimum.
 */
#include "sim/SimConnection.h"

#include "os/SocketError.h"
#include "os/Wait.h"

#include <algorithm>

namespace {

using Clock = SimConnection::Clock;
using std::chrono::milliseconds;

// How long a link closed by a fault may still deliver input before it goes.
constexpr milliseconds DrainLimit {2000};
// The most one service() call reads, as receive() makes a single read; anything beyond it waits
// for the next call.
constexpr std::size_t ReadChunk = 64 * 1024;

} // namespace

SimConnection::SimConnection(os::Socket socket, SimContext context)
    : m_socket(std::move(socket))
    , m_ctx(context)
{
    // Every frame leaves at once, as the panel's own socket does.
    m_socket.SetNoDelay(true);
}

// Reading is waited for while draining too, so that leftover input can be thrown away. Writing is
// waited for only while the outbox is blocked: an idle socket is nearly always writable and would
// end every wait at once. A silent link still gets WaitReadable here, so the caller has to leave
// it out by silent().
short SimConnection::events() const
{
    if (m_state == State::Closed)
        return 0;
    return short(os::WaitReadable | (m_out.blocked() ? os::WaitWritable : 0));
}

Clock::time_point SimConnection::deadline() const
{
    // A draining link has only its time limit left; the other timers run only while the link is
    // open.
    if (m_state == State::Draining)
        return m_drainUntil;
    if (m_state != State::Open)
        return Clock::time_point::max();
    Clock::time_point next = std::min({m_nextStatus, m_clearingEnd, m_out.due(), m_silentAt});
    // The same condition as in checkUploadSilence(), and the two must stay alike. If this one were
    // wider, the deadline would pass with nothing to clear it, and the caller would wake again and
    // again.
    if (m_upload.running() && m_upload.phase() != SimUpload::Phase::Clearing && m_out.empty())
        next = std::min(next, m_uploadActivity + SimUploadGiveUp);
    return next;
}

void SimConnection::service(short revents, Clock::time_point now)
{
    if (m_state == State::Draining) {
        drain(now);
        return;
    }
    if (m_state != State::Open)
        return;
    // A broken link is read as well: the failing read is what leads to close() and its reason.
    if (revents & (os::WaitReadable | os::WaitBroken))
        receive(now);
    // The first flush sends the answers just queued, which may empty the outbox and so let
    // runTimers() send a status report. The second sends what the timers queued, without waiting
    // for another round.
    flush(now);
    runTimers(now);
    flush(now);
}

void SimConnection::receive(Clock::time_point now)
{
    const SimOptions &o = m_ctx.options;
    const bool limited = o.dropAfterBytes > 0 && m_ctx.faults.left(SimFaultBudget::DropAfter);
    // The read is cut to what is missing until the drop, so the link goes at exactly the count
    // asked for. With --drop-after 100000 and 65536 bytes received, room is 34464.
    const std::size_t room = limited ? std::size_t(std::min<long long>(ReadChunk, o.dropAfterBytes - m_received))
                                     : ReadChunk;
    // Into a buffer of its own, not a grown m_in: that would clear the whole
    // chunk on every read, which at a block a millisecond on many devices is
    // most of what the simulator does.
    if (!m_chunk)
        m_chunk.reset(new std::uint8_t[ReadChunk]); // left uninitialised: only received bytes are read
    const long n = m_socket.Receive(m_chunk.get(), room, 0);
    if (n > 0)
        m_in.insert(m_in.end(), m_chunk.get(), m_chunk.get() + n);
    // Zero is the orderly end of the panel's side. Below zero, "nothing yet" only means that no
    // data is waiting, and the link stays open.
    if (n == 0) {
        close("panel disconnected");
        return;
    }
    if (n < 0) {
        // Read straight away, since a later system call could overwrite the error.
        const int err = os::LastSocketError();
        if (!os::IsNothingYet(err))
            close("connection lost: " + os::SocketErrorText(err));
        return;
    }
    m_received += n;
    m_ctx.recorder.update([n](SimCounters &c) { c.bytesReceived += n; });
    handleInput(now);
    // The frames in the last bytes have been handled by now, but the answers they queued are
    // cleared by drop(). take() stands last so that the budget is spent only on a drop that really
    // happens.
    if (limited && m_state == State::Open && m_received >= o.dropAfterBytes
        && m_ctx.faults.take(SimFaultBudget::DropAfter))
        drop("fault: dropping the link after " + std::to_string(m_received) + " bytes received", now);
}

// Handles the complete frames at the front of m_in and keeps the rest, such as half a block, for
// the next read.
void SimConnection::handleInput(Clock::time_point now)
{
    std::size_t pos = 0;
    while (m_state == State::Open) {
        // The phase is asked anew for each frame, because the frame before it may have changed it,
        // and with it how the next bytes are to be read.
        const std::optional<SimInFrame> frame = simNextFrame(m_in.data() + pos, m_in.size() - pos, m_upload.phase());
        if (!frame)
            break;
        const std::uint8_t *bytes = m_in.data() + pos;
        pos += frame->length;
        switch (frame->kind) {
        case SimInFrame::Kind::Command:
            onCommand(*frame, now);
            break;
        case SimInFrame::Kind::Size:
            onSize(frame->size, now);
            break;
        case SimInFrame::Kind::Block:
            onBlock(bytes, now);
            break;
        case SimInFrame::Kind::Repeat:
            onRepeat(bytes, now);
            break;
        case SimInFrame::Kind::Skipped: {
            const std::size_t count = frame->length;
            m_ctx.log.received("Skipped", std::to_string(count) + " bytes that start no frame, first " + simHex(bytes[0]));
            m_ctx.recorder.update([count](SimCounters &c) { c.skippedBytes += (long long)count; });
            break;
        }
        }
    }
    // Erased once after the loop, not per frame: the handlers get pointers into m_in, and moving
    // the remainder each time would cost more.
    m_in.erase(m_in.begin(), m_in.begin() + std::ptrdiff_t(pos));
}

void SimConnection::onCommand(const SimInFrame &frame, Clock::time_point now)
{
    switch (frame.command) {
    case SimFrame::CmdConnectNotice:
        m_ctx.log.received("ConnectNotice");
        m_ctx.recorder.update([](SimCounters &c) { ++c.connectNotices; });
        sendVersion(now);
        m_reporting = true;
        // Reboot wins over mute: with 500 ms for reboot and 200 ms for mute, silence comes after
        // 500 ms. The check for max() keeps a repeated ConnectNotice from putting off a countdown
        // that already runs.
        if (const int ms = m_ctx.options.rebootAfterMs > 0 ? m_ctx.options.rebootAfterMs : m_ctx.options.muteAfterMs;
            ms > 0 && m_silentAt == Clock::time_point::max())
            m_silentAt = now + milliseconds(ms);
        // Due at once: runTimers() sends the first pair in this same service() call, unless an
        // upload runs or earlier writes are still queued. With a period of 0 the timer stays
        // unset.
        if (m_ctx.options.statusMs > 0)
            m_nextStatus = now;
        break;
    case SimFrame::CmdSetPosition: {
        const std::uint8_t p = frame.value;
        m_ctx.log.received("SetPosition", "position=" + std::to_string(p) + (p == 0 ? " (off)" : ""));
        m_ctx.motor.setTarget(p, now);
        const std::uint8_t position = m_ctx.motor.position();
        const std::uint8_t current = m_ctx.motor.current();
        m_ctx.recorder.update([=](SimCounters &c) {
            ++c.setPositions;
            c.lastSetPosition = p;
            c.position = position;
            c.current = current;
        });
        break;
    }
    case SimFrame::CmdUpdateStart:
        onUpdateStart(frame.value, now);
        break;
    default:
        m_ctx.log.received("UnknownCommand", "command=" + std::to_string(frame.command)
                               + " value=" + std::to_string(frame.value));
        break;
    }
}

void SimConnection::runTimers(Clock::time_point now)
{
    if (m_state != State::Open)
        return;
    // Silence goes first, so that a clearing answer or status report due at the same moment is not
    // queued any more. The link is still open afterwards when the fault has used up its count.
    if (m_silentAt <= now) {
        fallSilent();
        if (m_state != State::Open)
            return;
    }
    if (m_clearingEnd <= now)
        endClearing(now);
    if (m_reporting && m_nextStatus <= now) {
        const milliseconds period(m_ctx.options.statusMs);
        // Counted from the due time, not from now, so small delays do not add up. With a period of
        // 250, a report due at 1000 and run at 1010 is next due at 1250; if that one runs only at
        // 1510, the next is due at 1760.
        m_nextStatus += period;
        if (m_nextStatus <= now)
            m_nextStatus = now + period; // fell behind: keep the rate, skip the backlog
        // Status frames stay away while an upload runs (they could cost the panel a
        // reply) and while earlier writes are still queued.
        if (!m_upload.running() && m_out.empty())
            sendStatus(now);
    }
    checkUploadSilence(now);
}

void SimConnection::sendVersion(Clock::time_point now)
{
    if (!m_ctx.options.reportVersion)
        return;
    // Copied, because m_ctx.version is a reference and may have moved on before the callback runs.
    const std::uint8_t v = m_ctx.version;
    queue(simStatusFrame(SimFrame::TypeVersion, v), now, [this, v] {
        // The time is taken when the callback runs, not when the frame was queued: sendReply()
        // measures its distance from it.
        m_lastStatusWrite = Clock::now();
        m_ctx.log.sent("VersionReport", "version=" + std::to_string(v));
        m_ctx.recorder.update([](SimCounters &c) { ++c.statusFramesSent; });
    }, {});
}

void SimConnection::sendStatus(Clock::time_point now)
{
    m_ctx.motor.advance(now);
    const std::uint8_t p = m_ctx.motor.position();
    const std::uint8_t mA = m_ctx.motor.current();
    m_ctx.recorder.update([=](SimCounters &c) {
        c.position = p;
        c.current = mA;
    });
    // Both in one write, so the panel refreshes its display once for the pair.
    SimBytes bytes = simStatusFrame(SimFrame::TypePosition, p);
    const SimBytes current = simStatusFrame(SimFrame::TypeCurrent, mA);
    bytes.insert(bytes.end(), current.begin(), current.end());
    queue(std::move(bytes), now, [this, p, mA] {
        m_lastStatusWrite = Clock::now();
        m_ctx.log.sentStatus("PositionReport", "position=" + std::to_string(p));
        m_ctx.log.sentStatus("CurrentReport", "current=" + std::to_string(mA) + " mA");
        m_ctx.recorder.update([](SimCounters &c) { c.statusFramesSent += 2; });
    }, {}, true);
}

// Garbage and frame share one buffer, so nothing can come between them, and splitting into pieces
// counts the garbage too. The wrapped callback logs the garbage first and then runs the frame's
// own. done must not be empty, as calling an empty std::function throws.
void SimConnection::queue(SimBytes bytes, Clock::time_point due, std::function<void()> done, SimOutbox::Shape shape,
                          bool quiet)
{
    const int garbage = m_ctx.options.garbageBytes;
    if (garbage > 0) {
        bytes.insert(bytes.begin(), std::size_t(garbage), SimFrame::GarbageByte);
        done = [this, garbage, quiet, done = std::move(done)] {
            const std::string values = "bytes=" + std::to_string(garbage) + " of " + simHex(SimFrame::GarbageByte);
            if (quiet)
                m_ctx.log.sentStatus("Garbage", values);
            else
                m_ctx.log.sent("Garbage", values);
            done();
        };
    }
    m_out.push(std::move(bytes), due, std::move(done), shape);
}

void SimConnection::flush(Clock::time_point now)
{
    if (m_state != State::Open)
        return;
    int error = 0;
    std::string dropWhy;
    switch (m_out.flush(m_socket, now, error, dropWhy)) {
    case SimOutbox::Result::Done:
    case SimOutbox::Result::Blocked:
        break;
    case SimOutbox::Result::Failed:
        close("connection lost: " + os::SocketErrorText(error));
        break;
    // The end of a reply cut short on purpose: sendReply() put the reason into its Shape, and it
    // comes back here.
    case SimOutbox::Result::Drop:
        drop(dropWhy, now);
        break;
    }
}

void SimConnection::drop(const std::string &why, Clock::time_point now)
{
    m_ctx.log.note(why);
    m_ctx.recorder.update([](SimCounters &c) { ++c.drops; });
    // Queued writes go together with their callbacks, so they are neither sent nor logged as sent.
    m_out.clear();
    if (m_ctx.options.dropMode == SimDropMode::Reset) {
        m_socket.CloseWithReset();
        m_state = State::Closed;
        m_ctx.log.note("connection reset");
        return;
    }
    // FIN now; the panel's pending input is read away so that close() sends no RST.
    m_socket.ShutdownWrite();
    // From here on service() only calls drain(), until the panel closes its side, the link fails
    // or two seconds have passed.
    m_state = State::Draining;
    m_drainUntil = now + DrainLimit;
}

void SimConnection::fallSilent()
{
    // Unset before the budget is asked. A fault that has used up its count would otherwise stay
    // due, and deadline() would lie in the past from then on.
    m_silentAt = Clock::time_point::max();
    const bool reboot = m_ctx.options.rebootAfterMs > 0;
    if (!m_ctx.faults.take(reboot ? SimFaultBudget::Reboot : SimFaultBudget::Mute))
        return;
    // Whatever was still to go is lost with the device's power.
    m_out.clear();
    m_state = State::Silent;
    m_rebooted = reboot;
    m_ctx.recorder.update([](SimCounters &c) { ++c.silences; });
    m_ctx.log.note(reboot ? "fault: restarting; this connection stays open and unserved"
                          : "fault: falling silent; the connection stays open");
}

void SimConnection::drain(Clock::time_point now)
{
    char scratch[4096];
    long n = 0;
    while ((n = m_socket.Receive(scratch, sizeof scratch, 0)) > 0) {
    }
    // The last error counts only when n is negative, so it is asked for only then. "Nothing yet"
    // keeps the link draining until its time limit.
    const bool ended = n == 0 || !os::IsNothingYet(os::LastSocketError());
    if (ended || now >= m_drainUntil)
        close("connection closed");
}

void SimConnection::close(const std::string &why)
{
    m_ctx.log.note(why);
    m_out.clear();
    m_socket.Close();
    m_state = State::Closed;
}
