#include "flash/output/InOrder.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

void RunInOrder(std::size_t count, int atOnce, const std::function<void(std::size_t)> &work,
                const std::function<void(std::size_t)> &done, const std::function<void()> &waiting,
                std::chrono::milliseconds waitingEvery)
{
    std::vector<char> finished(count, 0);
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<std::size_t> next{0};
    const auto worker = [&] {
        for (std::size_t i; (i = next++) < count;) {
            work(i);
            {
                const std::lock_guard<std::mutex> lock(mutex);
                finished[i] = 1;
            }
            changed.notify_all();
        }
    };

    std::vector<std::thread> workers;
    const std::size_t wanted = std::min<std::size_t>(count, std::size_t(std::max(atOnce, 1)));
    for (std::size_t k = 0; k < wanted; ++k) {
        try {
            workers.emplace_back(worker);
        } catch (const std::system_error &) {
            break; // fewer at a time; the ones started take all
        }
    }
    if (workers.empty())
        worker();

    const auto joinAll = [&] {
        for (std::thread &thread : workers)
            thread.join();
    };
    try {
        for (std::size_t i = 0; i < count; ++i) {
            for (;;) {
                std::unique_lock<std::mutex> lock(mutex);
                const auto ready = [&] { return finished[i] != 0; };
                if (!waiting) {
                    changed.wait(lock, ready);
                    break;
                }
                if (changed.wait_for(lock, waitingEvery, ready))
                    break;
                lock.unlock();
                waiting();
            }
            done(i);
        }
    } catch (...) {
        // A thread still joinable when it goes ends the program: the workers
        // take no more work, finish what they hold, and the exception goes on.
        next = count;
        joinAll();
        throw;
    }
    joinAll();
}
