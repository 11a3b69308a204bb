#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <thread>

// A worker thread with a cooperative stop flag and a synchronous hand-over to
// the UI thread. The UI thread serves hand-overs from its event loop and also
// while it waits in WaitFor, so a stopping worker can never deadlock it.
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
    // Waits until Execute has returned; on the UI thread it keeps running
    // queued Synchronize calls meanwhile.
    void WaitFor();
    // The exception that ended Execute, if any (kept, never shown).
    std::exception_ptr FatalException() const { return m_fatal; }

    // Runs fn on the UI thread and waits for it; an exception thrown by fn is
    // rethrown here. Called on the UI thread it simply runs fn.
    static void Synchronize(const std::function<void()> &fn);
    // Runs the hand-overs that are waiting; the UI thread calls it.
    static void CheckSynchronize();
    // Whether a worker is waiting for the UI thread to run its hand-over.
    static bool SynchronizePending();
    static bool IsUiThread();
    static void Sleep(int milliseconds);

protected:
    virtual void Execute() = 0;

private:
    void Run();

    std::thread m_thread;
    std::atomic<bool> m_terminated{false};
    std::atomic<bool> m_finished{false};
    std::exception_ptr m_fatal;
    bool m_started = false;
    bool m_createSuspended;
};
