#include "os/Wait.h"

#ifdef _WIN32
// Winsock's fd_set holds FD_SETSIZE sockets, 64 unless told otherwise before winsock2.h.
#define FD_SETSIZE 1024
#include <winsock2.h>
#else
#include <poll.h>

#include <cerrno>

#include <vector>
#endif

namespace os {

#ifdef _WIN32
// Ties the size of the sets to the limit callers are told, so neither can change alone.
static_assert(FD_SETSIZE == WaitMostSockets);
#endif

int WaitForSockets(WaitEntry *entries, std::size_t count, int timeoutMs)
{
    // The LL widens before multiplying: in int, anything above 2147483 ms would overflow. Every
    // negative time-out becomes -1 µs, which still means for ever.
    return WaitForSockets(entries, count, std::chrono::microseconds(timeoutMs < 0 ? -1 : timeoutMs * 1000LL));
}

int WaitForSockets(WaitEntry *entries, std::size_t count, std::chrono::microseconds timeout)
{
    const long long us = timeout.count();
#ifdef _WIN32
    // select() rather than WSAPoll: it reports a peer's reset as readable, as
    // poll() does on Linux, and a failed connect in the exception set.
    if (count > WaitMostSockets) {
        WSASetLastError(WSAEINVAL);
        return -1;
    }
    fd_set readable;
    fd_set writable;
    fd_set broken;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&broken);
    for (std::size_t i = 0; i < count; ++i) {
        entries[i].revents = 0;
        if (entries[i].events & WaitReadable)
            FD_SET(entries[i].handle, &readable);
        if (entries[i].events & WaitWritable)
            FD_SET(entries[i].handle, &writable);
        FD_SET(entries[i].handle, &broken);
    }
    timeval limit{long(us / 1000000), long(us % 1000000)};
    const int rc = ::select(0, &readable, &writable, &broken, us < 0 ? nullptr : &limit);
    if (rc == SOCKET_ERROR)
        return -1;
    int ready = 0;
    for (std::size_t i = 0; i < count; ++i) {
        WaitEntry &e = entries[i];
        e.revents = short((FD_ISSET(e.handle, &readable) ? WaitReadable : 0)
                          | (FD_ISSET(e.handle, &writable) ? WaitWritable : 0)
                          | (FD_ISSET(e.handle, &broken) ? WaitBroken : 0));
        ready += e.revents != 0;
    }
    return ready;
#else
    // A few entries wait from the stack, more from the heap.
    pollfd few[8];
    std::vector<pollfd> many;
    pollfd *fds = few;
    if (count > std::size(few)) {
        many.resize(count);
        fds = many.data();
    }
    for (std::size_t i = 0; i < count; ++i) {
        entries[i].revents = 0;
        fds[i] = {entries[i].handle, short(((entries[i].events & WaitReadable) ? POLLIN : 0)
                                           | ((entries[i].events & WaitWritable) ? POLLOUT : 0)), 0};
    }
    const timespec limit{time_t(us / 1000000), long(us % 1000000) * 1000};
    const int rc = ::ppoll(fds, nfds_t(count), us < 0 ? nullptr : &limit, nullptr);
    if (rc <= 0)
        return rc;
    // A handle that is not open fails the wait, as select() fails on Windows;
    // reported as ready, its caller would find nothing to read and wait again at once.
    for (std::size_t i = 0; i < count; ++i) {
        if (fds[i].revents & POLLNVAL) {
            errno = EBADF;
            return -1;
        }
    }
    for (std::size_t i = 0; i < count; ++i)
        entries[i].revents = short(((fds[i].revents & POLLIN) ? WaitReadable : 0)
                                   | ((fds[i].revents & POLLOUT) ? WaitWritable : 0)
                                   | ((fds[i].revents & (POLLHUP | POLLERR)) ? WaitBroken : 0));
    return rc;
#endif
}

int WaitFor(SocketHandle handle, short events, int timeoutMs)
{
    WaitEntry entry{handle, events, 0};
    return WaitForSockets(&entry, 1, timeoutMs);
}

} // namespace os
