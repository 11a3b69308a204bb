#pragma once

#include "link/Decoder.h"
#include "platform/CriticalSection.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

class TcpClient;
class TReThread;

// Holds the one link client. The reader thread replaces it after a failure
// while the UI thread writes frames: every user takes its own reference, so
// it always finds the old or the new client and never a freed one.
class LinkClientSlot
{
public:
    std::shared_ptr<TcpClient> get() const
    {
        std::lock_guard lock(m_mutex);
        return m_client;
    }
    void reset(std::shared_ptr<TcpClient> client = {})
    {
        std::shared_ptr<TcpClient> old;
        {
            std::lock_guard lock(m_mutex);
            old = std::exchange(m_client, std::move(client));
        }
        // The old client goes when its last user lets go, outside the lock.
    }
    explicit operator bool() const { return bool(get()); }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<TcpClient> m_client;
};

// Process-wide link state, one of each per process.
extern LinkClientSlot LinkClient;
extern std::unique_ptr<TCriticalSection> LinkLock; // guards the stores of ReplyCode
extern TReThread *ReaderThread;
extern std::atomic<bool> LinkEnabled; // the operator wants the link up; polled by the reader thread
extern bool PowerOn;                  // UI thread only

// Written by the reader thread; read by the status refresh while that thread
// waits in the hand-over, so no lock is needed.
extern StatusValues LinkStatus;
inline std::uint8_t &StatusCurrent = LinkStatus.Current;
inline std::uint8_t &StatusPosition = LinkStatus.Position;
inline std::uint8_t &StatusVersion = LinkStatus.Version;
inline std::int32_t &AliveCount = LinkStatus.Alive;

constexpr std::int32_t ReplyPending = -1;
// Last transfer reply code, or ReplyPending; every store holds LinkLock.
extern std::atomic<std::int32_t> ReplyCode;

// Stores a reply code as the reader thread does and wakes a waiting upload.
void StoreReplyCode(std::int32_t code);
// Back to the state before start-up; tests call it between runs.
void ResetLinkState();
