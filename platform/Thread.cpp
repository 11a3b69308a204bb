/*
 * Runs Execute on its own thread and lets workers hand functions to the UI thread. Synchronize
 * queues a request and sleeps until CheckSynchronize, run by the event loop or by WaitFor, has
 * marked it done. One mutex and one condition serve the requests and the ends of threads alike, so
 * a UI thread in WaitFor wakes for either.
 */
#include "platform/Thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace {

struct SyncRequest
{
    std::function<void()> fn;
    std::exception_ptr error;
    bool done = false;
};

// One queue for the process: worker threads push, the UI thread drains.
struct SyncQueue
{
    std::mutex mutex;
    std::condition_variable changed; // a request arrived, one finished, or a thread ended
    std::deque<std::shared_ptr<SyncRequest>> pending;
};

SyncQueue &queue()
{
    static SyncQueue q;
    return q;
}

} // namespace

void TThread::AfterConstruction()
{
    if (!m_createSuspended)
        Start();
}

TThread::~TThread()
{
    // Destroying a std::thread that is still joinable ends the process, so the worker is told to
    // stop and joined first.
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
        // Stored before m_finished is set, so whoever sees the thread finished can read it.
        m_fatal = std::current_exception();
    }
    {
        // Without the lock, the flag could change between a waiter's check and its sleep, and the
        // wake-up would be lost.
        std::lock_guard lock(queue().mutex);
        m_finished.store(true);
    }
    queue().changed.notify_all();
}

void TThread::WaitFor()
{
    if (!m_started)
        return;
    const bool ui = IsUiThread();
    for (;;) {
        if (ui)
            CheckSynchronize();
        std::unique_lock lock(queue().mutex);
        if (m_finished.load())
            break;
        // Only a UI waiter wakes for requests: the worker it waits for may be blocked in one, so
        // it loops back to run it.
        queue().changed.wait(lock, [&] { return m_finished.load() || (ui && !queue().pending.empty()); });
    }
    if (m_thread.joinable())
        m_thread.join();
}

bool TThread::IsUiThread()
{
    const auto *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void TThread::Synchronize(const std::function<void()> &fn)
{
    if (IsUiThread() || !QCoreApplication::instance()) {
        fn();
        return;
    }
    auto request = std::make_shared<SyncRequest>();
    request->fn = fn;
    {
        std::lock_guard lock(queue().mutex);
        queue().pending.push_back(request);
    }
    queue().changed.notify_all();
    // Wakes the UI thread's event loop; WaitFor is woken by the condition.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &TThread::CheckSynchronize, Qt::QueuedConnection);

    std::unique_lock lock(queue().mutex);
    queue().changed.wait(lock, [&] { return request->done; });
    if (request->error)
        std::rethrow_exception(request->error);
}

void TThread::CheckSynchronize()
{
    for (;;) {
        std::shared_ptr<SyncRequest> request;
        {
            std::lock_guard lock(queue().mutex);
            // Often empty on a queued call, when WaitFor or an earlier drain has already run the
            // request.
            if (queue().pending.empty())
                return;
            request = queue().pending.front();
            queue().pending.pop_front();
        }
        // Runs without the lock, so other workers can queue meanwhile. An exception is kept for
        // the waiting worker instead of escaping into the event loop.
        try {
            request->fn();
        } catch (...) {
            request->error = std::current_exception();
        }
        {
            std::lock_guard lock(queue().mutex);
            request->done = true;
        }
        queue().changed.notify_all();
    }
}

bool TThread::SynchronizePending()
{
    std::lock_guard lock(queue().mutex);
    return !queue().pending.empty();
}

void TThread::Sleep(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
