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
class LinkClientSlot
{
public:
    std::shared_ptr<TcpClient> get() const { return m_client.load(); }
    // The old client goes when its last user lets go.
    void reset(std::shared_ptr<TcpClient> client = {}) { m_client.store(std::move(client)); }
    explicit operator bool() const { return bool(get()); }

private:
    std::atomic<std::shared_ptr<TcpClient>> m_client;
};

// Process-wide link state, one of each per process.
extern LinkClientSlot LinkClient;
extern std::unique_ptr<std::mutex> LinkLock; // guards the stores of ReplyCode
extern TReThread *ReaderThread;
extern std::atomic<bool> LinkEnabled; // the operator wants the link up; polled by the reader thread
extern bool PowerOn;                  // UI thread only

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
