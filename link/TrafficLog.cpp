#include "link/TrafficLog.h"

#include "link/TransferFrames.h"
#include "os/LocalTime.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <optional>
#include <utility>

namespace {

using Clock = std::chrono::system_clock;

constexpr std::size_t ListedBytes = 8; // of bytes that are no frame

Clock::time_point wallClock()
{
    return Clock::now();
}

std::string byteList(const std::uint8_t *data, std::size_t size)
{
    std::string text;
    for (std::size_t i = 0; i < std::min(size, ListedBytes); ++i)
        text += (i ? " " : "") + std::to_string(data[i]);
    if (size > ListedBytes)
        text += " ... (" + std::to_string(size) + " bytes)";
    return text;
}

std::string hexByte(std::uint8_t byte)
{
    static const char digits[] = "0123456789ABCDEF";
    return std::string("0x") + digits[byte >> 4] + digits[byte & 15];
}

// The local date and time of the last whole second stamped: a batch of lines
// mostly shares it, and working it out is the dearest part of a line.
struct Stamps
{
    std::time_t second = -1;
    char text[32] = {};
    std::size_t size = 0;
};

// "2025-03-14 09:26:53.589 ", the stamp a line begins with.
constexpr std::size_t StampSize = 24;

// "2025-03-14 09:26:53.589 RX       PositionReport 40\n"
std::string formatLine(Stamps &stamps, Clock::time_point time, TrafficKind kind, const std::string &text)
{
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time - seconds).count();
    const std::time_t whole = Clock::to_time_t(seconds);
    if (whole != stamps.second) {
        const std::tm local = os::LocalTime(whole);
        stamps.size = std::strftime(stamps.text, sizeof stamps.text, "%Y-%m-%d %H:%M:%S", &local);
        stamps.second = whole;
    }
    char stamp[64];
    std::memcpy(stamp, stamps.text, stamps.size);
    const std::size_t n = stamps.size;
    std::snprintf(stamp + n, sizeof stamp - n, ".%03d %-8s ", int(millis), TrafficKindLabel(kind));

    std::string line = stamp;
    line.reserve(line.size() + text.size() + 1);
    // One event, one line, whatever the text holds (a system message may end in a line break).
    for (const char c : text)
        line += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? ' ' : c;
    line += '\n';
    return line;
}

} // namespace

std::string StatusName(std::uint8_t type, std::uint8_t value)
{
    switch (type) {
    case Frame::TypeCurrent:
        return "CurrentReport " + std::to_string(value);
    case Frame::TypePosition:
        return "PositionReport " + std::to_string(value);
    case Frame::TypeVersion:
        return "VersionReport " + std::to_string(value);
    default:
        return "unknown frame: " + std::to_string(Frame::CommandStart) + " " + std::to_string(type) + " " +
               std::to_string(value);
    }
}

std::string ReplyName(std::uint8_t code)
{
    std::string meaning;
    if (code == Transfer::ReplyAck)
        meaning = "accepted";
    else if (code == Transfer::ReplyClearing)
        meaning = "clearing memory";
    else
        meaning = ReplyText(code);
    return "TransferReply " + std::to_string(code) + " (" + meaning + ")";
}

std::string FrameName(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return "nothing";
    const std::uint8_t start = data[0];
    if (start == Frame::CommandStart && size == Frame::CommandSize) {
        // Command codes and status types share the start byte but no second byte.
        const std::uint8_t value = data[2];
        switch (data[1]) {
        case Frame::CmdConnectNotice:
            return value == 0 ? "ConnectNotice" : "ConnectNotice " + std::to_string(value);
        case Frame::CmdSetPosition:
            return "SetPosition " + std::to_string(value);
        case Frame::CmdUpdateStart:
            return value == 1 ? "UpdateStart" : "UpdateStart " + std::to_string(value);
        default:
            return StatusName(data[1], value);
        }
    }
    if (start == Transfer::SizeStart && size == Transfer::SizeFrameSize) {
        const std::uint32_t announced = std::uint32_t(data[1]) | std::uint32_t(data[2]) << 8 |
                                        std::uint32_t(data[3]) << 16 | std::uint32_t(data[4]) << 24;
        return "SizeFrame " + std::to_string(announced);
    }
    if (start & Transfer::BlockFlag)
        return "DataBlock " + hexByte(start) + ", " + std::to_string(size) + " bytes";
    if (start == Frame::ReplyStart && size == Frame::TransferReplySize)
        return ReplyName(data[1]);
    return "unknown frame: " + byteList(data, size);
}

TrafficLog::TrafficLog(TrafficLog &into, std::string name)
    : m_into(into.m_into ? into.m_into : &into),
      m_name(name), m_prefix(name.empty() ? into.m_prefix : into.m_prefix + name + " ")
{
}

TrafficLog::~TrafficLog()
{
    Close();
}

bool TrafficLog::Open(const std::string &path, std::size_t capacity, TimeSource now, std::uint64_t maxBytes)
{
    if (!now)
        now = &wallClock;
    const auto refuse = [this](std::string why) {
        std::lock_guard lock(m_mutex);
        m_error = std::move(why);
        return false;
    };
    if (m_writer.joinable())
        return refuse("the traffic log is already open");
    if (m_into)
        return refuse("a view is opened with its log");
    if (!m_file.Open(path, maxBytes))
        return refuse(m_file.Error());
    // Called by the writer only.
    m_file.Opening = [now, stamps = Stamps{}](const std::string &why, std::string_view next) mutable {
        std::string line = formatLine(stamps, now(), TrafficKind::Log, why);
        // Stamped as the line after it, which is older than now: the file stays in time order.
        if (next.size() > StampSize && line.size() > StampSize)
            line.replace(0, StampSize, next.substr(0, StampSize));
        return line;
    };
    Stamps stamps;
    if (!m_file.Write(formatLine(stamps, now(), TrafficKind::Log, "log opened"))) {
        const std::string why = m_file.Error();
        m_file.Close();
        return refuse(why);
    }

    std::lock_guard lock(m_mutex);
    m_writeFailed = false;
    m_watchFailed = false;
    m_nextLook = std::chrono::steady_clock::now() + LookEvery;
    m_folder = RepeatFolder{};
    m_now = now;
    m_capacity = std::max<std::size_t>(capacity, 1);
    m_queue.reserve(std::min<std::size_t>(m_capacity, 1024));
    m_dropped = 0;
    m_held = false;
    m_stopping = false;
    m_error.clear();
    m_writer = std::thread(&TrafficLog::WriterLoop, this);
    m_open.store(true, std::memory_order_release);
    return true;
}

void TrafficLog::Line(TrafficKind kind, std::string text)
{
    if (m_into) {
        if (m_into->IsOpen())
            // A line that only names the device (CONNECT, UP) names it once.
            m_into->Line(kind, !m_name.empty() && text == m_name ? m_prefix.substr(0, m_prefix.size() - 1)
                                                                 : m_prefix + text);
        return;
    }
    if (IsOpen())
        Push({.kind = kind, .text = std::move(text)});
}

void TrafficLog::Push(Entry entry)
{
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        // Open and Close change the flag under this lock: here it is exact.
        if (!m_open.load(std::memory_order_relaxed))
            return;
        // Stamped under the lock, so the file's order is the order of the stamps.
        const Clock::time_point now = m_now();
        // Right behind itself a line is only counted: the folder would count
        // it anyway, and a flood of one frame then costs no place in the queue.
        // Not behind lines dropped, which came between the two.
        if (!m_queue.empty() && m_dropped == 0 && RepeatFolder::Folds(entry.kind) &&
            SameEntry(m_queue.back(), entry)) {
            Entry &last = m_queue.back();
            if (last.repeats++ == 0)
                last.firstRepeat = now;
            last.lastRepeat = now;
            return;
        }
        if (m_queue.size() >= m_capacity) {
            if (m_dropped++ == 0)
                m_firstDrop = now;
            return;
        }
        entry.time = now;
        m_queue.push_back(std::move(entry));
        // The writer sleeps on an empty queue, or gathers lines until the
        // queue is half full.
        wake = m_queue.size() == 1 || m_queue.size() == HalfFull();
    }
    if (wake)
        m_wake.notify_one();
}

bool TrafficLog::SameEntry(const Entry &a, const Entry &b)
{
    return a.kind == b.kind && a.frame == b.frame && a.text == b.text &&
           (!a.frame || (a.frameSize == b.frameSize && std::equal(a.head, a.head + HeadSize, b.head)));
}

void TrafficLog::Frame(TrafficKind direction, const std::uint8_t *data, std::size_t size)
{
    Frame(direction, data, std::min(size, HeadSize), size);
}

void TrafficLog::Frame(TrafficKind direction, const std::uint8_t *head, std::size_t headSize, std::size_t size)
{
    if (!IsOpen())
        return;
    // Naming the frame here would cost the link's threads as much as the
    // line's place in the queue.
    Entry entry{.kind = direction, .text = m_prefix, .frame = true, .frameSize = size};
    std::copy_n(head, std::min(headSize, HeadSize), entry.head);
    (m_into ? m_into : this)->Push(std::move(entry));
}

void TrafficLog::HoldWriter(bool held)
{
    {
        std::lock_guard lock(m_mutex);
        m_held = held;
    }
    m_wake.notify_one();
}

bool TrafficLog::Close()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_writer.joinable())
            return true;
        m_open.store(false, std::memory_order_release);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_writer.join();

    bool ok = !m_writeFailed;
    if (!m_file.Close() && ok) {
        ok = false;
        std::lock_guard lock(m_mutex);
        m_error = m_file.Error();
    }
    return ok;
}

std::string TrafficLog::Error() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

void TrafficLog::WriterLoop()
{
    std::vector<Entry> batch; // swapped with the queue, so both keep their storage
    std::vector<TrafficLine> lines;
    std::string text;
    Stamps stamps;
    for (;;) {
        std::size_t dropped = 0;
        Clock::time_point firstDrop;
        bool last = false;
        const std::optional<Clock::time_point> due = m_folder.Due();
        {
            std::unique_lock lock(m_mutex);
            const auto ready = [this] { return m_stopping || (!m_held && !m_queue.empty()); };
            const Clock::duration sleep = due ? std::clamp<Clock::duration>(*due - m_now(), {}, LookEvery) : LookEvery;
            if (!m_wake.wait_for(lock, sleep, ready)) {
                // Nothing new: only the count of the repeats may be due, or a look at the file.
                if (m_held)
                    continue;
            }
            if (ready()) {
                // One write for many lines: at the link's pace a line a block
                // would otherwise cost the link a wake-up of this thread each.
                m_wake.wait_for(lock, GatherTime,
                                [this] { return m_stopping || m_held || m_queue.size() >= HalfFull(); });
                if (m_held && !m_stopping)
                    continue;
                // The queue is swapped out whole, so callers only ever wait for this swap.
                batch.swap(m_queue);
                dropped = std::exchange(m_dropped, 0);
                firstDrop = m_firstDrop;
                last = m_stopping;
            }
        }
        Watch();
        lines.clear();
        for (Entry &entry : batch) {
            TrafficLine line{entry.time, entry.kind,
                             entry.frame ? entry.text + FrameName(entry.head, entry.frameSize) : std::move(entry.text)};
            if (entry.repeats == 0) {
                m_folder.Add(std::move(line), lines);
                continue;
            }
            m_folder.Add(line, lines);
            m_folder.AddRepeats(std::move(line), entry.repeats, entry.firstRepeat, entry.lastRepeat, lines);
        }
        // Every dropped line came after the batch: the queue was full.
        if (dropped > 0)
            m_folder.Add({firstDrop, TrafficKind::Log,
                          std::to_string(dropped) + (dropped == 1 ? " line" : " lines") +
                              " dropped: the log could not keep up"},
                         lines);
        m_folder.Tick(m_now(), lines);
        if (last)
            m_folder.Flush(lines);
        batch.clear();
        text.clear();
        for (const TrafficLine &line : lines)
            text += formatLine(stamps, line.time, line.kind, line.text);
        Write(text);
        if (last)
            return;
    }
}

void TrafficLog::Write(const std::string &text)
{
    if (m_writeFailed || text.empty())
        return;
    if (m_file.Write(text))
        return;
    // Nobody else can tell: the caller never waits for the writer.
    m_writeFailed = true;
    const std::string message = m_file.Error();
    std::fprintf(stderr, "%s; no more lines are logged\n", message.c_str());
    std::lock_guard lock(m_mutex);
    m_error = message;
}

void TrafficLog::Watch()
{
    const auto now = std::chrono::steady_clock::now();
    if (m_writeFailed || now < m_nextLook)
        return;
    m_nextLook = now + LookEvery;
    if (m_file.Watch()) {
        m_watchFailed = false;
        return;
    }
    if (!std::exchange(m_watchFailed, true))
        std::fprintf(stderr, "%s; writing on to the file that was moved away\n", m_file.Error().c_str());
}
