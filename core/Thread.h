#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <thread>

// A worker thread with a cooperative stop flag, and the one place where
// threads meet the UI thread: a synchronous hand-over (Synchronize) and an
// asynchronous queue (Queue), drained together by CheckSynchronize on the UI
// thread. Plain C++: the UI side installs how its thread is woken.
class TThread
{
public:
    // The thread does not run before AfterConstruction: a derived class calls
    // it last in its constructor, so Execute never sees a half-built object.
    explicit TThread(bool createSuspended) : m_createSuspended(createSuspended) {}
    virtual ~TThread();
    void AfterConstruction();

    TThread(const TThread &) = delete;
    TThread &operator=(const TThread &) = delete;

    void Start();
    void Terminate() { m_terminated.store(true); }
    bool Terminated() const { return m_terminated.load(); }
    bool Finished() const { return m_finished.load(); }
    // Waits until Execute has returned; on the UI thread it keeps serving the
    // hand-over and the queue meanwhile, so a stopping worker never deadlocks it.
    void WaitFor();
    // The exception that ended Execute, if any; read it after WaitFor.
    std::exception_ptr FatalException() const { return m_fatal; }

    // Makes the calling thread the UI thread. wake is called from any thread
    // when work is waiting; it must make the UI thread call CheckSynchronize
    // soon (from its event loop). Until one is installed, Synchronize and
    // Queue run their work at once on the calling thread.
    static void InstallUiThread(std::function<void()> wake);
    // Queued work still waiting is dropped; a worker waiting in Synchronize
    // gets an exception instead of waiting for ever.
    static void RemoveUiThread();

    // Runs fn on the UI thread and waits for it; an exception thrown by fn is
    // rethrown here. Called on the UI thread it simply runs fn.
    static void Synchronize(const std::function<void()> &fn);
    // Runs fn on the UI thread later, without waiting. An empty fn only wakes
    // the UI thread (a loop waiting there for a shared value then looks again).
    static void Queue(std::function<void()> fn);
    // Runs the hand-overs and queued work that are waiting; the UI thread calls it.
    static void CheckSynchronize();
    // Whether a worker is waiting for the UI thread to run its hand-over.
    static bool SynchronizePending();
    static bool IsUiThread();
    static void Sleep(int milliseconds);

protected:
    virtual void Execute() = 0;
    // Called on this thread when Execute ends by an exception, before the
    // thread counts as finished. What it throws is dropped.
    virtual void Failed(std::exception_ptr error) { (void)error; }

private:
    void Run();

    std::thread m_thread;
    std::atomic<bool> m_terminated{false};
    std::atomic<bool> m_finished{false};
    std::exception_ptr m_fatal;
    bool m_started = false;
    bool m_createSuspended;
};
