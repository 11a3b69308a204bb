#include "link/runtime/LinkState.h"

#include "core/Thread.h"
#include "link/TcpClient.h"

#include <stdexcept>

LinkClientSlot LinkClient;
std::unique_ptr<std::mutex> LinkLock;
TReThread *ReaderThread = nullptr;
std::atomic<bool> LinkEnabled{false};
bool PowerOn = false;
std::atomic<bool> UploadRunning{false};
StatusValues LinkStatus;
std::atomic<std::int32_t> ReplyCode{0};

void StoreReplyCode(std::int32_t code)
{
    {
        std::lock_guard lock(*LinkLock);
        ReplyCode.store(code);
    }
    // An upload waiting for this code sleeps in the UI thread's event loop.
    TThread::Queue(nullptr);
}

void ResetReplyCode()
{
    if (!LinkLock)
        throw std::runtime_error("The link is gone.");
    std::lock_guard lock(*LinkLock);
    ReplyCode.store(ReplyPending);
}

void ResetLinkState()
{
    LinkClient.reset();
    LinkLock.reset();
    ReaderThread = nullptr;
    LinkEnabled = false;
    PowerOn = false;
    UploadRunning = false;
    LinkStatus = StatusValues{};
    ReplyCode = 0;
}
