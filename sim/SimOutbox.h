#pragma once

#include "sim/SimFrames.h"

#include "os/Socket.h"

#include <chrono>
#include <deque>
#include <functional>
#include <string>

// Writes waiting for their time. Each carries the time it is due, so delayed
// replies and replies in pieces need no sleeps: the poll loop wakes for the
// earliest. Writes leave in the order they were queued.
class SimOutbox
{
public:
    using Clock = std::chrono::steady_clock;

    struct Shape
    {
        std::size_t pieceBytes = 0; // > 0: in pieces of this size ...
        int pieceDelayMs = 0;       // ... this far apart
        std::string dropWhy;        // not empty: the link is to be dropped once this is out
    };

    enum class Result {
        Done,    // everything due is written
        Blocked, // the socket took only part; wait until it is writable
        Failed,  // the socket failed; `error` holds os::LastSocketError()
        Drop,    // a write that ends the link went out; `dropWhy` says why
    };

    // `done` runs once the last byte of `bytes` is written.
    void push(SimBytes bytes, Clock::time_point due, std::function<void()> done, const Shape &shape);
    Result flush(os::Socket &socket, Clock::time_point now, int &error, std::string &dropWhy);

    bool empty() const { return m_out.empty(); }
    bool blocked() const { return m_blocked; }
    // When the next write is due; max() when none is waiting for its time.
    Clock::time_point due() const;
    void clear();

private:
    struct Out
    {
        Clock::time_point due;
        SimBytes bytes;
        std::size_t sent = 0;
        std::function<void()> done;
        std::string dropWhy;
    };

    std::deque<Out> m_out;
    bool m_blocked = false;
};
