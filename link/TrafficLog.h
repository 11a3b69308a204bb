#pragma once

#include "link/Frames.h"
#include "link/LogFile.h"
#include "link/RepeatFolder.h"
#include "link/TrafficKind.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The protocol's names of what went over the wire: "ConnectNotice",
// "SetPosition 117", "PositionReport 40", "SizeFrame 70000",
// "DataBlock 0x82, 1436 bytes", "TransferReply 4 (Error on data sequence!)".
// FrameName takes one whole frame as written or received; bytes that are no
// frame are listed in decimal.
std::string FrameName(const std::uint8_t *data, std::size_t size);
std::string StatusName(std::uint8_t type, std::uint8_t value);
std::string ReplyName(std::uint8_t code);

// Writes the link's traffic to a file, one line per event:
//   2025-03-14 09:26:53.589 RX       PositionReport 40
// (local time with milliseconds, the kind, the content). A caller never waits
// on the disk: Line puts the text into a bounded queue and a writer thread
// empties it. When the queue is full, lines are dropped and counted, and the
// count is logged once the writer has caught up. Lines that repeat are
// folded into a count (see RepeatFolder), written when the repeats stop and
// at least once a minute while they go on; a line that comes again right
// behind itself takes no place in the queue, only a count, so a device that
// floods the link with one frame fills neither the queue nor the disk. The
// file is capped and rotated, and begun anew when moved away (LogFile),
// by the writer.
//
// Open and Close belong to one thread; Line and Frame may be called from any
// thread at any time, also while the log is closed (they then do nothing).
//
// A named view is opened and closed with the log it forwards to: each of its
// lines begins with the name, so the lines of several devices in one log say
// whose they are.
class TrafficLog
{
public:
    using Clock = std::chrono::system_clock;
    // Where the log takes the time from: the lines' stamps and the folded
    // repeats' due times. Tests put in a clock of their own.
    using TimeSource = Clock::time_point (*)();

    static constexpr std::size_t DefaultCapacity = 8192;
    static constexpr std::uint64_t DefaultMaxBytes = LogMaxMbDefault * LogBytesPerMb;

    TrafficLog() = default;
    // A view of into: its lines begin with name and a blank; an empty name
    // leaves them as they are. into must outlive it.
    TrafficLog(TrafficLog &into, std::string name);
    ~TrafficLog();
    TrafficLog(const TrafficLog &) = delete;
    TrafficLog &operator=(const TrafficLog &) = delete;

    // Appends to path and starts the writer; past maxBytes the file is
    // rotated. False when the file cannot be opened or written; Error() then
    // says why and the log stays closed.
    bool Open(const std::string &path, std::size_t capacity = DefaultCapacity, TimeSource now = nullptr,
              std::uint64_t maxBytes = DefaultMaxBytes);
    // Cheap enough to ask before building a line's text.
    bool IsOpen() const { return m_into ? m_into->IsOpen() : m_open.load(std::memory_order_acquire); }
    void Line(TrafficKind kind, std::string text);
    // A whole frame of size bytes as written or received. The caller only
    // copies its first bytes; the writer thread names it.
    void Frame(TrafficKind direction, const std::uint8_t *data, std::size_t size);
    // The same from the first headSize bytes of the frame (all its name needs).
    void Frame(TrafficKind direction, const std::uint8_t *head, std::size_t headSize, std::size_t size);
    // Writes every queued line, and the count of repeats still held back,
    // and closes the file. False when a write failed.
    bool Close();
    std::string Error() const;

    // For tests: while held, the writer takes nothing from the queue, as if
    // the disk had stalled. Close releases it.
    void HoldWriter(bool held);

private:
    // Enough of a frame's first bytes to name it.
    static constexpr std::size_t HeadSize = 8;

    struct Entry
    {
        Clock::time_point time;
        TrafficKind kind;
        std::string text;                 // a frame: what comes before its name
        bool frame = false;               // a frame, named by the writer:
        std::size_t frameSize = 0;        // of this many bytes,
        std::uint8_t head[HeadSize] = {}; // beginning with these
        std::int64_t repeats = 0;         // the same came this many more times,
        Clock::time_point firstRepeat;    // first at this time,
        Clock::time_point lastRepeat;     // last at this one
    };

    void Push(Entry entry);
    static bool SameEntry(const Entry &a, const Entry &b);

    // How long the writer gathers lines before it writes them.
    static constexpr std::chrono::milliseconds GatherTime{50};
    // How long the writer sleeps at most: the count of repeats held back is
    // due by the log's clock, which need not be the wall's, and a file moved
    // away is to be noticed within a second.
    static constexpr std::chrono::milliseconds LookEvery{500};
    std::size_t HalfFull() const { return std::max<std::size_t>(m_capacity / 2, 1); }

    void WriterLoop();
    // Appends the text to the file unless an earlier write failed.
    void Write(const std::string &text);
    // Begins a new file where the open one was moved away from.
    void Watch();

    TrafficLog *const m_into = nullptr; // a view's log
    const std::string m_name;           // a view's own name
    const std::string m_prefix;         // the names of a view and those it views, each with a blank

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<Entry> m_queue;
    std::size_t m_capacity = 0;
    std::size_t m_dropped = 0; // lines refused since the writer last took the queue
    Clock::time_point m_firstDrop;
    TimeSource m_now = nullptr;
    bool m_held = false;
    bool m_stopping = false;
    std::string m_error;
    std::atomic<bool> m_open{false};

    // The writer thread's alone between Open and Close.
    LogFile m_file;
    std::chrono::steady_clock::time_point m_nextLook;
    bool m_writeFailed = false;
    bool m_watchFailed = false; // said once until a new file is begun
    RepeatFolder m_folder;
    std::thread m_writer;
};
