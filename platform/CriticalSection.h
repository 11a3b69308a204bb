#pragma once

#include <mutex>

// A plain lock with the acquire/release pair the link code is written against.
// Held only for one short store; never taken twice by the same thread.
class TCriticalSection
{
public:
    void Acquire() { m_mutex.lock(); }
    void Release() { m_mutex.unlock(); }

private:
    std::mutex m_mutex;
};
