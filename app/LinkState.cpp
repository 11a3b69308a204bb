/*
 * Defines the process-wide link state, publishes reply codes and restores the starting values.
 */
#include "app/LinkState.h"

#include "platform/Events.h"

LinkClientSlot LinkClient;
std::unique_ptr<TCriticalSection> LinkLock;
TReThread *ReaderThread = nullptr;
std::atomic<bool> LinkEnabled{false};
bool PowerOn = false;
StatusValues LinkStatus;
std::atomic<std::int32_t> ReplyCode{0};

void StoreReplyCode(std::int32_t code)
{
    LinkLock->Acquire();
    ReplyCode.store(code);
    LinkLock->Release();
    // An upload waiting for this code sleeps in the event loop.
    Events::WakeUiThread();
}

// Destroys LinkLock, which StoreReplyCode dereferences, so no thread may still be storing codes.
void ResetLinkState()
{
    LinkClient.reset();
    LinkLock.reset();
    ReaderThread = nullptr;
    LinkEnabled = false;
    PowerOn = false;
    // Assigned in place, so StatusCurrent and its sibling references stay valid.
    LinkStatus = StatusValues{};
    ReplyCode = 0;
}
