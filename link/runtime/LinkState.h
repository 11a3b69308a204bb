#pragma once

#include "link/Decoder.h"
#include "link/TransferFrames.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class TcpClient;
class TReThread;

// Holds the one link client. The reader thread replaces it after a failure
// while the UI thread writes frames: every user takes its own reference, so
// it always finds the old or the new client and never a freed one.
// The lock is held only to copy or swap the pointer, never while a client is
// used. Not std::atomic<std::shared_ptr>: GCC 12 builds that on a spin bit
// ThreadSanitizer cannot see, so every replacement read as a race.
class LinkClientSlot
{
public:
    std::shared_ptr<TcpClient> get() const
    {
        std::lock_guard lock(m_mutex);
        return m_client;
    }
    // The old client goes when its last user lets go; this slot lets go of
    // it outside the lock, as its teardown shuts a socket down.
    void reset(std::shared_ptr<TcpClient> client = {})
    {
        {
            std::lock_guard lock(m_mutex);
            m_client.swap(client);
        }
        client.reset();
    }
    explicit operator bool() const { return bool(get()); }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<TcpClient> m_client;
};

// Process-wide link state, one of each per process.
extern LinkClientSlot LinkClient;
extern std::unique_ptr<std::mutex> LinkLock; // guards the stores of ReplyCode
extern TReThread *ReaderThread;
extern std::atomic<bool> LinkEnabled; // the operator wants the link up; polled by the reader thread
extern bool PowerOn;                  // UI thread only
// An upload is running: the device may say nothing while it clears its
// memory, and the upload's own time limits decide, so the reader thread's
// alive watch waits and starts again from zero when the upload ends.
extern std::atomic<bool> UploadRunning;

// Sets UploadRunning for as long as it lives.
class UploadUnderway
{
public:
    UploadUnderway() { UploadRunning = true; }
    ~UploadUnderway() { UploadRunning = false; }
    UploadUnderway(const UploadUnderway &) = delete;
    UploadUnderway &operator=(const UploadUnderway &) = delete;
};

// Written by the reader thread; read by the status refresh while that thread
// waits in the hand-over (which also clears the Reported flags), so no lock is
// needed.
extern StatusValues LinkStatus;
inline std::uint8_t &StatusCurrent = LinkStatus.Current;
inline std::uint8_t &StatusPosition = LinkStatus.Position;
inline std::uint8_t &StatusVersion = LinkStatus.Version;
inline std::int32_t &AliveCount = LinkStatus.Alive;

constexpr std::int32_t ReplyPending = Transfer::ReplyPending;
// Last transfer reply code, or ReplyPending; every store holds LinkLock.
extern std::atomic<std::int32_t> ReplyCode;

// Stores a reply code as the reader thread does and wakes a waiting upload.
void StoreReplyCode(std::int32_t code);
// Sets ReplyCode to ReplyPending under LinkLock, as the upload does before
// every awaited frame. Throws when the link state is gone.
void ResetReplyCode();
// Back to the state before start-up; tests call it between runs.
void ResetLinkState();
