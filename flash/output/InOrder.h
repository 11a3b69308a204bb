#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

// Runs work(i) for every i below count on up to atOnce worker threads, each
// taking the next i in order; and, on the calling thread, done(i) for each i
// in order, as soon as work(i) and every done before it have returned. So a
// work(i) may fill the i-th element of the caller's results for done(i).
// While the caller waits, it calls waiting() about every waitingEvery, if
// given. When no thread can be started, the caller does the work itself.
// An exception from done or waiting ends the run: no further work starts,
// the workers finish what they hold, and it is thrown on.
void RunInOrder(std::size_t count, int atOnce, const std::function<void(std::size_t)> &work,
                const std::function<void(std::size_t)> &done, const std::function<void()> &waiting = {},
                std::chrono::milliseconds waitingEvery = std::chrono::milliseconds(100));
