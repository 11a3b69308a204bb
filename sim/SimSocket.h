#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Thin socket helpers: POSIX sockets on Linux, Winsock 2 on Windows. Every
// difference between the two in the simulator lives here. The opening calls
// throw std::system_error on failure; the others return -1 and leave the
// reason in simLastError(), as errno does on Linux.

#ifdef _WIN32
using SimSocket = std::uintptr_t; // Winsock's SOCKET
#else
using SimSocket = int;
#endif
inline constexpr SimSocket SimNoSocket = SimSocket(-1);

SimSocket simListen(const std::string &address, std::uint16_t port); // non-blocking listener
std::uint16_t simLocalPort(SimSocket fd);
SimSocket simAccept(SimSocket listener, std::string &peer); // non-blocking; SimNoSocket when nobody is waiting
void simSetNoDelay(SimSocket fd);
void simCloseWithReset(SimSocket fd); // SO_LINGER 0: the peer sees RST, not FIN
bool simValidAddress(const std::string &address);

// On a non-blocking socket: the count, 0 at the end of the stream, or -1.
long simReceive(SimSocket fd, void *buffer, std::size_t size);
long simSend(SimSocket fd, const void *data, std::size_t size); // never raises SIGPIPE
void simShutdownWrite(SimSocket fd); // FIN
void simClose(SimSocket fd);
int simLastError();
bool simTryLater(int err); // no failure: the call would have blocked or was interrupted
std::string simErrorText(int err);

// The server loop's wait on a few sockets.
enum SimEvents : short {
    SimReadable = 1,
    SimWritable = 2,
    SimBroken = 4, // hang-up or error: a read tells which
};
struct SimPollEntry
{
    SimSocket fd;
    short events;
    short revents;
};
// Waits up to timeoutMs for the entries' events: the count of entries with
// revents, 0 on time-out or interruption, -1 on failure.
int simPoll(SimPollEntry *entries, int count, int timeoutMs);

// Wakes simPoll from another thread: ring() makes fd() readable until drain().
class SimWake
{
public:
    SimWake(); // throws std::system_error
    ~SimWake();
    SimWake(const SimWake &) = delete;
    SimWake &operator=(const SimWake &) = delete;

    SimSocket fd() const;
    void ring();
    void drain();

private:
    struct Ends;
    std::unique_ptr<Ends> m_ends;
};
