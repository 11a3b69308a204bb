/*
 * Fetches the code a failed socket call left behind and turns it into words, exceptions and
 * yes-or-no answers. LastSocketError reads the system's slot once; the caller then passes that
 * number to the other functions, which do not read the slot again. SocketErrorText is the one
 * source of words: the error category takes its messages from it, so a thrown error and a logged
 * one read alike.
 */
#include "os/SocketError.h"

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#endif

namespace os {

namespace {

#ifdef _WIN32
struct ErrorWords
{
    int code;
    // Points at a string literal, so it stays valid for the whole run.
    const char *words;
};

// Winsock's codes in the words Linux's strerror and gai_strerror give for
// the same failures. tests/os checks these words on both systems.
constexpr ErrorWords Words[] = {
    {WSAECONNREFUSED, "Connection refused"},
    {WSAECONNRESET, "Connection reset by peer"},
    {WSAECONNABORTED, "Software caused connection abort"},
    {WSAETIMEDOUT, "Connection timed out"},
    {WSAEHOSTUNREACH, "No route to host"},
    {WSAENETUNREACH, "Network is unreachable"},
    {WSAENETDOWN, "Network is down"},
    {WSAEWOULDBLOCK, "Resource temporarily unavailable"},
    {WSAENOTCONN, "Transport endpoint is not connected"},
    {WSAESHUTDOWN, "Cannot send after transport endpoint shutdown"},
    {WSAEADDRINUSE, "Address already in use"},
    {WSAEADDRNOTAVAIL, "Cannot assign requested address"},
    {WSAEACCES, "Permission denied"},
    {WSAEINVAL, "Invalid argument"},
    {WSAEMFILE, "Too many open files"},
    {WSAENOBUFS, "No buffer space available"},
    {WSAEINTR, "Interrupted system call"},
    {WSAHOST_NOT_FOUND, "Name or service not known"},
    {WSATRY_AGAIN, "Temporary failure in name resolution"},
};
#endif

class SocketCategory : public std::error_category
{
public:
    const char *name() const noexcept override { return "socket"; }
    std::string message(int err) const override { return SocketErrorText(err); }
};

} // namespace

int LastSocketError()
{
#ifdef _WIN32
    return WSAGetLastError();
#else
    return errno;
#endif
}

std::string SocketErrorText(int err)
{
#ifdef _WIN32
    for (const ErrorWords &w : Words)
        if (w.code == err)
            return w.words;
    // The system's own words, without the line end and full stop it adds.
    char text[256] = {};
    // No arguments are passed for inserts, so IGNORE_INSERTS is needed to leave a mark such as %1
    // in the text untouched. The result is the length without the closing zero, or 0 when there is
    // no text for the code.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, DWORD(err), 0, text,
                             sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.'))
        --n;
    return n > 0 ? std::string(text, n) : "Winsock error " + std::to_string(err);
#else
    return std::strerror(err);
#endif
}

const std::error_category &SocketErrorCategory()
{
    // Error categories compare by address, so every error must refer to this one object.
    static const SocketCategory category;
    return category;
}

// Takes the code as a parameter because building the string what may already overwrite the
// system's last error. The exception's text joins both, as in "pipe: Too many open files".
void ThrowSocketError(int err, const std::string &what)
{
    throw std::system_error(err, SocketErrorCategory(), what);
}

bool IsPeerGone(int err)
{
#ifdef _WIN32
    return err == WSAECONNRESET || err == WSAECONNABORTED || err == WSAENOTCONN || err == WSAESHUTDOWN;
#else
    // EPIPE is what a write gets once the connection is shut down for sending.
    return err == ECONNRESET || err == ECONNABORTED || err == EPIPE || err == ENOTCONN;
#endif
}

bool IsNothingYet(int err)
{
#ifdef _WIN32
    return err == WSAEWOULDBLOCK || err == WSAEINTR;
#else
    // POSIX lets EAGAIN and EWOULDBLOCK differ, so both are tested. Every code IsInterrupted
    // accepts also passes here, so a caller who must tell a signal apart asks IsInterrupted as
    // well.
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
#endif
}

bool IsInterrupted(int err)
{
#ifdef _WIN32
    return err == WSAEINTR;
#else
    return err == EINTR;
#endif
}

} // namespace os
