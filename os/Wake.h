#pragma once

#include "os/Socket.h"

#include <memory>

namespace os {

// Wakes a WaitForSockets from another thread: Ring() makes Handle() readable
// until Drain(). A pipe on Linux; on Windows, where only sockets can be waited
// for, a loopback datagram socket that sends itself a byte.
class Wake
{
public:
    Wake(); // throws std::system_error
    ~Wake();
    Wake(const Wake &) = delete;
    Wake &operator=(const Wake &) = delete;

    SocketHandle Handle() const;
    void Ring();
    void Drain();

private:
    struct Ends;
    std::unique_ptr<Ends> m_ends;
};

} // namespace os
