// The OS layer on the system it is built for: each system error in our words
// and meaning, a wait over more sockets than Winsock's default set holds, and
// files read with a bound, other kinds of entry never read, and the requests
// to end a program as its Close does.
// On Linux the words are strerror's and gai_strerror's, so the rows show that
// the words Windows gets are the ones Linux prints.
#include "os/Address.h"
#include "os/RegularFile.h"
#include "os/Socket.h"
#include "os/SocketError.h"
#include "os/StopSignals.h"
#include "os/Wait.h"
#include "os/Wake.h"

#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#define CODE(posix, winsock) winsock
#define ON(onLinux, onWindows) onWindows
#else
#include <cerrno>
#include <fcntl.h>
#include <csignal>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>
#define CODE(posix, winsock) posix
#define ON(onLinux, onWindows) onLinux
#endif

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace {

int failures = 0;

void check(bool ok, const std::string &what)
{
    if (!ok) {
        std::printf("FAIL %s\n", what.c_str());
        ++failures;
    }
}

enum Meaning { Failure, PeerGone, NothingYet, Interrupted };

struct Row
{
    const char *name;
    int code;
    const char *words;
    Meaning meaning;
    bool lookup; // a resolver's code, worded by LookupErrorText
};

const Row Rows[] = {
    {"refused", CODE(ECONNREFUSED, WSAECONNREFUSED), "Connection refused", Failure, false},
    {"reset", CODE(ECONNRESET, WSAECONNRESET), "Connection reset by peer", PeerGone, false},
    {"aborted", CODE(ECONNABORTED, WSAECONNABORTED), "Software caused connection abort", PeerGone, false},
    {"timed out", CODE(ETIMEDOUT, WSAETIMEDOUT), "Connection timed out", Failure, false},
    {"no route", CODE(EHOSTUNREACH, WSAEHOSTUNREACH), "No route to host", Failure, false},
    {"network unreachable", CODE(ENETUNREACH, WSAENETUNREACH), "Network is unreachable", Failure, false},
    {"network down", CODE(ENETDOWN, WSAENETDOWN), "Network is down", Failure, false},
    {"would block", CODE(EWOULDBLOCK, WSAEWOULDBLOCK), "Resource temporarily unavailable", NothingYet, false},
    {"not connected", CODE(ENOTCONN, WSAENOTCONN), "Transport endpoint is not connected", PeerGone, false},
    // Linux reports a write after the peer went as EPIPE (below), never this.
    {"shut down", CODE(ESHUTDOWN, WSAESHUTDOWN), "Cannot send after transport endpoint shutdown",
     ON(Failure, PeerGone), false},
    {"address in use", CODE(EADDRINUSE, WSAEADDRINUSE), "Address already in use", Failure, false},
    {"address not available", CODE(EADDRNOTAVAIL, WSAEADDRNOTAVAIL), "Cannot assign requested address", Failure,
     false},
    {"access", CODE(EACCES, WSAEACCES), "Permission denied", Failure, false},
    {"invalid", CODE(EINVAL, WSAEINVAL), "Invalid argument", Failure, false},
    {"too many files", CODE(EMFILE, WSAEMFILE), "Too many open files", Failure, false},
    {"no buffers", CODE(ENOBUFS, WSAENOBUFS), "No buffer space available", Failure, false},
    {"interrupted", CODE(EINTR, WSAEINTR), "Interrupted system call", Interrupted, false},
    {"name not known", CODE(EAI_NONAME, WSAHOST_NOT_FOUND), "Name or service not known", Failure, true},
    {"resolver busy", CODE(EAI_AGAIN, WSATRY_AGAIN), "Temporary failure in name resolution", Failure, true},
#ifndef _WIN32
    {"broken pipe", EPIPE, "Broken pipe", PeerGone, false},
#endif
};

void errorWords()
{
    for (const Row &row : Rows) {
        const std::string name = std::string("error row '") + row.name + "'";
        const std::string words = row.lookup ? os::LookupErrorText(row.code) : os::SocketErrorText(row.code);
        check(words == row.words, name + ": \"" + words + "\", not \"" + row.words + "\"");
        if (row.lookup)
            continue;
        check(os::IsPeerGone(row.code) == (row.meaning == PeerGone), name + ": IsPeerGone");
        check(os::IsNothingYet(row.code) == (row.meaning == NothingYet || row.meaning == Interrupted),
              name + ": IsNothingYet");
        check(os::IsInterrupted(row.code) == (row.meaning == Interrupted), name + ": IsInterrupted");
    }

    // What the table leaves to the system still reads as one clean phrase.
    const std::string other = os::SocketErrorText(CODE(EOPNOTSUPP, WSAEOPNOTSUPP));
    check(!other.empty() && other.back() != '.' && other.back() != '\n' && other.back() != '\r',
          "an error outside the table: \"" + other + "\"");

    try {
        os::ThrowSocketError(CODE(ECONNREFUSED, WSAECONNREFUSED), "cannot listen on 127.0.0.1:1");
        check(false, "ThrowSocketError returned");
    } catch (const std::system_error &e) {
        check(std::string(e.what()) == "cannot listen on 127.0.0.1:1: Connection refused",
              std::string("a thrown socket error: ") + e.what());
    }
}

// More entries than Winsock's default set (64) and than the few Linux keeps
// on the stack (8): only the entry that was rung is reported.
void waitOverMany()
{
    const std::size_t count = 70;
    std::vector<std::unique_ptr<os::Wake>> wakes;
    std::vector<os::WaitEntry> entries;
    for (std::size_t i = 0; i < count; ++i) {
        wakes.push_back(std::make_unique<os::Wake>());
        entries.push_back({wakes.back()->Handle(), os::WaitReadable, 0});
    }
    check(os::WaitForSockets(entries.data(), count, 0) == 0, "a wait with nothing rung");
    for (std::size_t rung : {std::size_t(0), std::size_t(9), count - 1}) {
        wakes[rung]->Ring();
        const int ready = os::WaitForSockets(entries.data(), count, 5000);
        check(ready == 1, "wait with entry " + std::to_string(rung) + " rung: " + std::to_string(ready) + " ready");
        for (std::size_t i = 0; i < count; ++i)
            check((entries[i].revents != 0) == (i == rung),
                  "entry " + std::to_string(i) + " with entry " + std::to_string(rung) + " rung");
        wakes[rung]->Drain();
    }
    check(os::WaitForSockets(entries.data(), count, 0) == 0, "a wait after the drains");
}

struct FileRow
{
    const char *name;
    std::size_t size;   // a file of this many bytes; npos: make no file
    std::size_t limit;
    os::FileKind kind;
    std::size_t read;   // bytes read
    int stopAfter;      // interrupted() says stop from this call on; -1: never
    bool interrupted;
    bool front = false; // ReadRegularFileStart: the front of a file of any size
};

constexpr std::size_t NoFile = std::size_t(-1);
constexpr std::size_t Chunk = 64 * 1024; // one read of ReadRegularFile

const FileRow FileRows[] = {
    {"missing", NoFile, 10, os::FileKind::Missing, 0, -1, false},
    {"empty", 0, 10, os::FileKind::Regular, 0, -1, false},
    {"under the limit", 7, 10, os::FileKind::Regular, 7, -1, false},
    {"at the limit", 10, 10, os::FileKind::Regular, 10, -1, false},
    {"over the limit: not read", 11, 10, os::FileKind::Regular, 0, -1, false},
    {"one read: no middle to stop in", 7, 10, os::FileKind::Regular, 7, 0, false},
    {"stopped between reads", 3 * Chunk, 4 * Chunk, os::FileKind::Regular, Chunk, 0, true},
    {"stopped later", 3 * Chunk, 4 * Chunk, os::FileKind::Regular, 2 * Chunk, 1, true},
    {"the front of a shorter file", 7, 10, os::FileKind::Regular, 7, -1, false, true},
    {"the front of a longer file", 3 * Chunk + 5, Chunk + 3, os::FileKind::Regular, Chunk + 3, -1, false, true},
};

void checkRead(const std::string &name, const std::string &path, const os::FileContents &got, os::FileKind kind,
               std::size_t read, bool interrupted)
{
    check(got.kind == kind, name + ": kind " + os::FileKindWords(got.kind) + ", not " + os::FileKindWords(kind));
    check(got.bytes.size() == read, name + ": " + std::to_string(got.bytes.size()) + " bytes read, not " +
                                        std::to_string(read));
    check(got.interrupted == interrupted, name + ": interrupted " + std::to_string(got.interrupted));
    check(got.failure.empty(), name + ": " + got.failure + " (" + path + ")");
}

void regularFiles()
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() /
                         ("kelo-tst-os-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir);
    const std::string path = (dir / "IMAGE.BIN").string();
    for (const FileRow &row : FileRows) {
        fs::remove(path);
        if (row.size != NoFile)
            std::ofstream(path, std::ios::binary) << std::string(row.size, 'x');
        int calls = 0;
        const auto stop = [&] { return row.stopAfter >= 0 && calls++ >= row.stopAfter; };
        const os::FileContents got =
            row.front ? os::ReadRegularFileStart(path, row.limit) : os::ReadRegularFile(path, row.limit, stop);
        checkRead(row.name, path, got, row.kind, row.read, row.interrupted);
    }
    fs::remove(path);
    checkRead("a folder", dir.string(), os::ReadRegularFile(dir.string(), 10, {}), os::FileKind::Folder, 0, false);
#ifdef _WIN32
    checkRead("NUL", "NUL", os::ReadRegularFile("NUL", 10, {}), os::FileKind::Device, 0, false);
#else
    // Each would block in open() or never end, were it read.
    const std::string fifo = (dir / "FIFO.BIN").string();
    check(::mkfifo(fifo.c_str(), 0600) == 0, "mkfifo");
    checkRead("a FIFO without a writer", fifo, os::ReadRegularFile(fifo, 10, {}), os::FileKind::Pipe, 0, false);
    checkRead("its front", fifo, os::ReadRegularFileStart(fifo, 10), os::FileKind::Pipe, 0, false);
    const std::string zero = (dir / "ZERO.BIN").string();
    check(::symlink("/dev/zero", zero.c_str()) == 0, "symlink");
    checkRead("a symlink to /dev/zero", zero, os::ReadRegularFile(zero, 10, {}), os::FileKind::Device, 0, false);
    checkRead("its front", zero, os::ReadRegularFileStart(zero, 10), os::FileKind::Device, 0, false);
#endif
    fs::remove_all(dir);
}

// A handle that is not open fails the wait, alone or beside one that is
// ready; reported as ready, its caller would read nothing and wait again at once.
void waitOnClosed()
{
    // The wake first: a descriptor opened after the close could take the closed one's number.
    os::Wake wake;
    wake.Ring();
    os::Socket closed = os::Socket::OpenStream();
    const os::SocketHandle handle = closed.Handle();
    closed.Close();
    for (const bool beside : {false, true}) {
        std::vector<os::WaitEntry> entries{{handle, os::WaitReadable, 0}};
        if (beside)
            entries.push_back({wake.Handle(), os::WaitReadable, 0});
        const std::string name = beside ? "a closed handle beside a rung one" : "a closed handle";
        const int rc = os::WaitForSockets(entries.data(), entries.size(), 5000);
        const int err = os::LastSocketError();
        check(rc == -1, name + ": " + std::to_string(rc));
        check(!os::IsNothingYet(err) && !os::IsInterrupted(err), name + ": " + os::SocketErrorText(err));
    }
}

// What the system refuses fails the call that asked, so the link client can
// fail the connect rather than read or write without a limit.
void refusedOptions()
{
#ifndef _WIN32
    const os::DeadPeerWatch sound{.idleS = 2, .intervalS = 1, .probes = 3, .unacknowledgedMs = 10000};
    check(os::Socket::OpenStream().WatchDeadPeer(sound), "a sound watch for dead peers");
    struct WatchRow
    {
        const char *name;
        os::DeadPeerWatch watch;
    };
    const WatchRow rows[] = {
        {"no idle time", {.idleS = 0, .intervalS = 1, .probes = 3, .unacknowledgedMs = 10000}},
        {"no interval", {.idleS = 2, .intervalS = 0, .probes = 3, .unacknowledgedMs = 10000}},
        {"no probes", {.idleS = 2, .intervalS = 1, .probes = 0, .unacknowledgedMs = 10000}},
        {"a negative limit", {.idleS = 2, .intervalS = 1, .probes = 3, .unacknowledgedMs = -1}},
    };
    for (const WatchRow &row : rows) {
        os::Socket s = os::Socket::OpenStream();
        check(!s.WatchDeadPeer(row.watch), std::string("a watch with ") + row.name + " taken");
    }

    check(os::Socket::OpenStream().ReadyForTransfer(10000), "a sound send limit");
    os::Socket badLimit = os::Socket::OpenStream();
    check(!badLimit.ReadyForTransfer(-1), "a negative send limit taken");
    os::Socket none;
    check(!none.ReadyForTransfer(10000), "no socket readied");
    // A descriptor that takes no send limit is left non-blocking: blocking
    // without the limit, a write could wait for ever.
    int ends[2];
    check(::pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0, "a pipe");
    os::Socket reading(ends[0]);
    os::Socket writing(ends[1]);
    check(!writing.ReadyForTransfer(10000), "a pipe readied");
    check((::fcntl(ends[1], F_GETFL) & O_NONBLOCK) != 0, "a pipe that took no send limit left blocking");
#endif
}
bool readable(const os::EndRequests &requests, int waitMs)
{
    return os::WaitFor(requests.Handle(), os::WaitReadable, waitMs) == 1;
}

#ifdef _WIN32
// The session's end as Windows sends it to every top-level window: asked
// first, which is allowed and changes nothing; then ended, which rings. The
// thread that got it stays held until this program exits.
void endRequests()
{
    os::EndRequests requests;
    HWND window = FindWindowW(L"KeloSessionEnd", nullptr);
    check(window != nullptr, "the session's end has a window to reach");
    check(!IsWindowVisible(window), "that window is hidden");
    DWORD_PTR answer = 0;
    check(SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_BLOCK, 5000, &answer) != 0
              && answer == TRUE,
          "WM_QUERYENDSESSION lets the session end");
    check(!readable(requests, 0), "WM_QUERYENDSESSION alone is no request to end");
    PostMessageW(window, WM_ENDSESSION, FALSE, 0);
    PostMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    check(readable(requests, 5000), "WM_ENDSESSION is a request to end");
    requests.Drain();
    check(!readable(requests, 0), "drained");
}
#else
// Each of the three, with the handling it had before coming back after.
void endRequests()
{
    for (int signalNumber : {SIGTERM, SIGHUP, SIGINT}) {
        const std::string name = std::string("signal ") + std::to_string(signalNumber);
        std::signal(signalNumber, SIG_IGN);
        {
            os::EndRequests requests;
            check(!readable(requests, 0), name + ": nothing before it came");
            std::raise(signalNumber);
            check(readable(requests, 5000), name + ": a request to end");
            requests.Drain();
            check(!readable(requests, 0), name + ": drained");
            std::raise(signalNumber); // twice before the loop looks: one wake-up
            std::raise(signalNumber);
            check(readable(requests, 5000), name + ": a request again");
            requests.Drain();
        }
        struct sigaction now{};
        sigaction(signalNumber, nullptr, &now);
        check(now.sa_handler == SIG_IGN, name + ": the earlier handling back");
        std::signal(signalNumber, SIG_DFL);
    }
}
#endif

} // namespace

int main()
{
    errorWords();
    try {
        regularFiles();
    } catch (const std::exception &e) {
        check(false, std::string("files: ") + e.what());
    }
    try {
        waitOverMany();
    } catch (const std::exception &e) {
        check(false, std::string("wait over many sockets: ") + e.what());
    }
    waitOnClosed();
    refusedOptions();
    try {
        endRequests();
    } catch (const std::exception &e) {
        check(false, std::string("requests to end: ") + e.what());
    }
    std::printf("%s: %d failed\n", failures ? "FAIL" : "PASS", failures);
    return failures ? 1 : 0;
}
