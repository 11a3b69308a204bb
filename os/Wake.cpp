/*
 * Lets one thread end another's wait by making a handle readable. Ring puts a byte in, the waiting
 * thread sees Handle() become readable, and Drain empties it so that the next wait blocks again.
 * Several rings before a Drain merge into one wake-up, so the byte carries no count.
 */
#include "os/Wake.h"

#include "os/SocketError.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace os {

struct Wake::Ends
{
#ifdef _WIN32
    Socket s;
    sockaddr_in self{}; // where the socket sends itself its byte
#else
    int fds[2] = {-1, -1}; // read, write
#endif
};

Wake::Wake()
    : m_ends(std::make_unique<Ends>())
{
#ifdef _WIN32
    Socket s = Socket::OpenDatagram();
    sockaddr_in &self = m_ends->self;
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof self;
    // Port 0 in the zeroed address lets the system choose one; getsockname then writes the real
    // port into self, which Ring sends to.
    if (!s.IsOpen() || ::bind(s.Handle(), reinterpret_cast<sockaddr *>(&self), sizeof self) != 0
        || ::getsockname(s.Handle(), reinterpret_cast<sockaddr *>(&self), &len) != 0) {
        const int err = LastSocketError();
        ThrowSocketError(err, "wake socket");
    }
    m_ends->s = std::move(s);
#else
    // Non-blocking matters at both ends: Drain stops at an empty pipe and Ring never hangs on a
    // full one.
    if (::pipe2(m_ends->fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int err = LastSocketError();
        ThrowSocketError(err, "pipe");
    }
#endif
}

Wake::~Wake()
{
#ifndef _WIN32
    // On Windows the Socket in Ends closes itself.
    for (int fd : m_ends->fds)
        ::close(fd);
#endif
}

SocketHandle Wake::Handle() const
{
#ifdef _WIN32
    return m_ends->s.Handle();
#else
    return m_ends->fds[0];
#endif
}

void Wake::Ring()
{
    const char byte = 0;
#ifdef _WIN32
    ::sendto(m_ends->s.Handle(), &byte, 1, 0, reinterpret_cast<const sockaddr *>(&m_ends->self), sizeof m_ends->self);
#else
    // The result may be ignored when the pipe is full: it is then readable already, so the wake-up
    // is not lost.
    [[maybe_unused]] const ssize_t n = ::write(m_ends->fds[1], &byte, 1);
#endif
}

void Wake::Drain()
{
    char scratch[16];
#ifdef _WIN32
    while (m_ends->s.Receive(scratch, sizeof scratch, 0) > 0) {
    }
#else
    while (::read(m_ends->fds[0], scratch, sizeof scratch) > 0) {
    }
#endif
}

} // namespace os
