// The upload side of SimConnection: the panel's transfer frames and the
// device's replies, with the reply faults.
#include "sim/SimConnection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace {

using Clock = SimConnection::Clock;
using std::chrono::milliseconds;

// The panel loses a transfer reply that shares one read with a status frame
// before it, so replies keep this distance from the latest status write.
constexpr milliseconds StatusReplyGap {30};

// A failed open needs no check of its own: the stream then ignores the write, and the result is
// false. The flush belongs to the check, because a full disk may show only when the buffer is
// written out.
bool saveImage(const std::string &path, const SimBytes &image)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char *>(image.data()), std::streamsize(image.size()));
    return bool(file.flush());
}

} // namespace

// Starts a fresh upload in whatever phase the old one is. No reply is sent; the first one answers
// the size frame.
void SimConnection::onUpdateStart(std::uint8_t value, Clock::time_point now)
{
    m_ctx.log.received("UpdateStart", "value=" + std::to_string(value));
    m_ctx.recorder.update([](SimCounters &c) {
        ++c.updateStarts;
        c.imageBytes = 0;
    });
    if (m_upload.running())
        m_ctx.log.note("the running upload is given up for the new one");
    m_upload.start();
    // Without this, the end of the old upload's clearing would still come due and be answered in
    // the middle of the new one.
    m_clearingEnd = Clock::time_point::max();
    m_uploadActivity = now;
}

void SimConnection::onSize(std::uint32_t size, Clock::time_point now)
{
    m_ctx.log.received("SizeFrame", "size=" + std::to_string(size));
    m_ctx.recorder.update([size](SimCounters &c) {
        ++c.sizeFrames;
        c.announcedSize = size;
    });
    // A reply fault can change the course as well as the code. 'size:90' enters clearing even with
    // --clearing-ms 0, which then ends as soon as the timers run after the reply is due; 'size:0'
    // skips a clearing that was asked for.
    const int code = replyFor(SimStepSize, m_ctx.options.clearingMs > 0 ? SimFrame::ReplyClearing : SimFrame::ReplyAck);
    m_upload.onSize(size, code == SimFrame::ReplyClearing);
    // Any other code, and no answer at all, ends the upload on the device's side too.
    if (code != SimFrame::ReplyAck && code != SimFrame::ReplyClearing)
        m_upload.abort();
    if (code == SimNoReply)
        return;
    const Clock::time_point due = sendReply(SimStepSize, code, now);
    if (code == SimFrame::ReplyClearing) {
        // Counted from when the reply is due, so a delayed reply does not shorten the clearing:
        // with a delay of 500 ms and 3000 ms of clearing, it ends 3500 ms after the size frame.
        m_clearingEnd = due + milliseconds(m_ctx.options.clearingMs);
        m_ctx.log.note("clearing memory for " + std::to_string(m_ctx.options.clearingMs) + " ms");
    }
}

void SimConnection::endClearing(Clock::time_point now)
{
    m_clearingEnd = Clock::time_point::max();
    m_ctx.log.note("clearing done");
    // m_upload.endClearing() runs before replyFor(), so the upload leaves its clearing phase even
    // when a fault replaces the code it returned.
    const int code = replyFor(SimStepClearing, m_upload.endClearing());
    if (code != SimFrame::ReplyAck)
        m_upload.abort();
    if (code != SimNoReply)
        sendReply(SimStepClearing, code, now);
}

void SimConnection::onBlock(const std::uint8_t *block, Clock::time_point now)
{
    // Taken before onBlock(), which may move the expected number on; the log line needs the one
    // this block was checked against.
    const std::uint8_t expected = m_upload.expectedSequence();
    const int answer = m_upload.onBlock(block);
    // Read after onBlock(). This is the number that --reply and --drop-mid-reply are matched
    // against.
    const int index = m_upload.blocks();
    const long long received = (long long)m_upload.received();
    std::string values = "block=" + std::to_string(index) + " seq=" + simHex(block[0]);
    if (answer == SimFrame::ReplySequenceError)
        values += ", expected " + simHex(expected);
    else
        values += " bytes=" + std::to_string(received) + "/" + std::to_string(m_upload.size());
    m_ctx.log.received("DataBlock", values);
    m_ctx.recorder.update([=](SimCounters &c) {
        ++c.blocks;
        c.imageBytes = received;
        if (answer == SimFrame::ReplySequenceError)
            ++c.sequenceErrors;
    });
    // The block is logged and counted before a fault can change its answer. With --reply 5:none,
    // block 5 shows up as received, then the upload is aborted and nothing is sent.
    const int code = replyFor(index, answer);
    if (code != SimFrame::ReplyAck)
        m_upload.abort();
    if (code != SimNoReply)
        sendReply(index, code, now);
}

// The repeated last block is what completes an upload: onBlock() does not finish it, even when the
// last byte has come in.
void SimConnection::onRepeat(const std::uint8_t *block, Clock::time_point now)
{
    m_ctx.log.received("DataBlock", "seq=" + simHex(block[0]) + ", the last block repeated: not answered");
    m_ctx.recorder.update([](SimCounters &c) { ++c.repeats; });
    finishUpload(now);
}

void SimConnection::finishUpload(Clock::time_point now)
{
    m_upload.onRepeat();
    const SimBytes &image = m_upload.image();
    const std::string &path = m_ctx.options.saveImagePath;
    if (!path.empty()) {
        // A failed save is only noted; the upload still counts as complete and the version goes
        // up.
        if (saveImage(path, image))
            m_ctx.log.note("image saved to " + path);
        else
            m_ctx.log.note("cannot save the image to " + path + ": " + std::strerror(errno));
    }
    const std::uint8_t before = m_ctx.version;
    // 0 stands for "no version known", so the count goes from 255 to 1.
    m_ctx.version = before == 255 ? 1 : std::uint8_t(before + 1);
    m_ctx.recorder.setImage(image);
    m_ctx.recorder.update([v = m_ctx.version](SimCounters &c) {
        ++c.uploadsCompleted;
        c.version = v;
    });
    m_ctx.log.note("upload complete: " + std::to_string(image.size()) + " bytes, version " + std::to_string(before)
                   + " -> " + std::to_string(m_ctx.version));
    sendVersion(now);
}

void SimConnection::checkUploadSilence(Clock::time_point now)
{
    // Ending the upload lets runTimers() send status reports again. The comparison includes the
    // exact moment, 8 s after the last activity, because that is when deadline() wakes the caller.
    if (m_upload.running() && m_upload.phase() != SimUpload::Phase::Clearing && m_out.empty()
        && now - m_uploadActivity >= SimUploadGiveUp) {
        m_ctx.log.note("upload given up: the panel has been silent for "
                       + std::to_string(SimUploadGiveUp.count() / 1000) + " s");
        m_upload.abort();
    }
}

int SimConnection::replyFor(int step, int code)
{
    const std::vector<SimReplyFault> &faults = m_ctx.options.replyFaults;
    for (std::size_t i = 0; i < faults.size(); ++i) {
        // The step is compared first, so that take() spends only the budget of a fault that
        // applies. With 'size:1', 'size:2' and --fault-times 1, the first size frame gets 1, the
        // second 2 and the third its normal code. Without a limit the first match wins each time.
        if (faults[i].step != step || !m_ctx.faults.take(SimFaultBudget::Reply, int(i)))
            continue;
        const int wanted = faults[i].code;
        if (wanted == SimNoReply)
            m_ctx.log.note("fault: no answer to " + simStepName(step));
        else
            m_ctx.log.note("fault: answering " + simStepName(step) + " with " + std::to_string(wanted)
                           + " instead of " + std::to_string(code));
        return wanted;
    }
    return code;
}

Clock::time_point SimConnection::sendReply(int step, int code, Clock::time_point now)
{
    const SimOptions &o = m_ctx.options;
    m_uploadActivity = now;
    SimBytes reply = simTransferReply(std::uint8_t(code));
    const std::string what = "code=" + std::to_string(code) + " (" + simReplyName(code) + ") for " + simStepName(step);
    SimOutbox::Shape shape;
    // max() keeps a negative setting from turning into a huge unsigned size.
    shape.pieceBytes = std::size_t(std::max(o.splitReplyBytes, 0));
    shape.pieceDelayMs = o.splitDelayMs;
    if (o.dropMidReplyStep == step && m_ctx.faults.take(SimFaultBudget::DropMidReply)) {
        // Only the first half is queued, and the reason in dropWhy makes the outbox report a drop,
        // which flush() passes on to drop().
        reply.resize(SimFrame::ReplySize / 2);
        shape.dropWhy = "fault: dropping the link after " + std::to_string(reply.size()) + " of "
            + std::to_string(SimFrame::ReplySize) + " bytes of TransferReply " + what;
    }
    // The later of the two times wins. With the last status write at 1000 and now at 1010, an
    // undelayed reply is due at 1030; with a delay of 500 ms it is due at 1510, and the gap no
    // longer matters.
    const Clock::time_point due = std::max(now + milliseconds(o.replyDelayMs), m_lastStatusWrite + StatusReplyGap);
    const bool whole = shape.dropWhy.empty();
    queue(std::move(reply), due, [this, code, what, whole] {
        // Set again at the write, so that the panel's time to go on counts from the reply, however
        // late it left. A reply cut short stops here and is not counted as sent.
        m_uploadActivity = Clock::now();
        if (!whole)
            return;
        m_ctx.log.sent("TransferReply", what);
        m_ctx.recorder.update([code](SimCounters &c) {
            ++c.repliesSent;
            c.lastReplyCode = code;
        });
    }, shape);
    return due;
}
