#include "core/Thread.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace {

struct SyncRequest
{
    std::function<void()> fn;
    std::exception_ptr error;
    bool done = false;
};

// One item waiting for the UI thread: a hand-over somebody waits for, or queued work.
struct Item
{
    std::shared_ptr<SyncRequest> request;
    std::function<void()> queued;
};

// The one meeting place of the process: workers push, the UI thread drains.
struct Crossing
{
    std::mutex mutex;
    std::condition_variable changed; // work arrived, a hand-over finished, or a thread ended
    std::deque<Item> pending;
    std::optional<std::thread::id> ui;
    std::function<void()> wake;
};

Crossing &crossing()
{
    static Crossing c;
    return c;
}

} // namespace

void TThread::AfterConstruction()
{
    if (!m_createSuspended)
        Start();
}

TThread::~TThread()
{
    if (m_started && m_thread.joinable()) {
        Terminate();
        WaitFor();
    }
}

void TThread::Start()
{
    if (m_started)
        return;
    m_started = true;
    m_thread = std::thread([this] { Run(); });
}

void TThread::Run()
{
    try {
        Execute();
    } catch (...) {
        m_fatal = std::current_exception();
        try {
            Failed(m_fatal);
        } catch (...) {
            // Reporting the failure must not take the process down with it.
        }
    }
    {
        std::lock_guard lock(crossing().mutex);
        m_finished.store(true);
    }
    crossing().changed.notify_all();
}

void TThread::WaitFor()
{
    if (!m_started)
        return;
    const bool ui = IsUiThread();
    auto &c = crossing();
    for (;;) {
        if (ui)
            CheckSynchronize();
        std::unique_lock lock(c.mutex);
        if (m_finished.load())
            break;
        c.changed.wait(lock, [&] { return m_finished.load() || (ui && !c.pending.empty()); });
    }
    if (m_thread.joinable())
        m_thread.join();
}

void TThread::InstallUiThread(std::function<void()> wake)
{
    std::lock_guard lock(crossing().mutex);
    crossing().ui = std::this_thread::get_id();
    crossing().wake = std::move(wake);
}

void TThread::RemoveUiThread()
{
    auto &c = crossing();
    std::deque<Item> dropped;
    {
        std::lock_guard lock(c.mutex);
        c.ui.reset();
        c.wake = nullptr;
        // Queued work was meant for windows that are going; nobody waits for
        // it. A worker waiting in a hand-over would wait for ever: its call
        // fails instead, in its own thread.
        dropped.swap(c.pending);
        for (Item &item : dropped) {
            if (item.request) {
                item.request->error =
                    std::make_exception_ptr(std::runtime_error("The UI thread has gone; the hand-over did not run."));
                item.request->done = true;
                item.request.reset(); // the worker's reference is the last, as in CheckSynchronize
            }
        }
    }
    c.changed.notify_all();
}

bool TThread::IsUiThread()
{
    std::lock_guard lock(crossing().mutex);
    return crossing().ui && *crossing().ui == std::this_thread::get_id();
}

void TThread::Synchronize(const std::function<void()> &fn)
{
    auto &c = crossing();
    std::function<void()> wake;
    auto request = std::make_shared<SyncRequest>();
    {
        std::lock_guard lock(c.mutex);
        if (!c.ui || *c.ui == std::this_thread::get_id()) {
            wake = nullptr;
            request.reset();
        } else {
            request->fn = fn;
            c.pending.push_back(Item{request, {}});
            wake = c.wake;
        }
    }
    if (!request) {
        fn(); // on the UI thread, or there is none
        return;
    }
    c.changed.notify_all(); // a UI thread in WaitFor
    if (wake)
        wake();

    std::unique_lock lock(c.mutex);
    c.changed.wait(lock, [&] { return request->done; });
    if (request->error)
        std::rethrow_exception(request->error);
}

void TThread::Queue(std::function<void()> fn)
{
    auto &c = crossing();
    std::function<void()> wake;
    bool here = false;
    {
        std::lock_guard lock(c.mutex);
        if (!c.ui) {
            here = true;
        } else {
            if (fn)
                c.pending.push_back(Item{nullptr, std::move(fn)});
            wake = c.wake;
        }
    }
    if (here) {
        if (fn)
            fn(); // there is no UI thread to hand it to
        return;
    }
    c.changed.notify_all();
    if (wake)
        wake();
}

void TThread::CheckSynchronize()
{
    auto &c = crossing();
    for (;;) {
        Item item;
        {
            std::lock_guard lock(c.mutex);
            if (c.pending.empty())
                return;
            item = std::move(c.pending.front());
            c.pending.pop_front();
        }
        if (!item.request) {
            item.queued(); // queued work reports its own failures
            continue;
        }
        try {
            item.request->fn();
        } catch (...) {
            item.request->error = std::current_exception();
        }
        {
            std::lock_guard lock(c.mutex);
            item.request->done = true;
            // Let go under the lock: the waiting worker then holds the last
            // reference, so the request and any exception in it end in its thread.
            item.request.reset();
        }
        c.changed.notify_all();
    }
}

bool TThread::SynchronizePending()
{
    std::lock_guard lock(crossing().mutex);
    for (const Item &item : crossing().pending)
        if (item.request)
            return true;
    return false;
}

void TThread::Sleep(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
