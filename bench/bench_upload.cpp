// Firmware upload speed: a 4 MiB image through the update dialog's own code
// (headless) against a device on loopback that acknowledges at once, and the
// same image through a minimal blocking stop-and-wait client, which is the
// limit of this protocol on this link. A third client splits writing and
// reading over two threads as the panel does, without Qt: the least that
// extra hop costs. Rounds of the three alternate, so that other load on the
// machine falls on all alike. Prints blocks/s, MB/s (10^6 bytes) and CPU
// seconds per MB of the panel's side (the device's share left out), and the
// ratios. A fourth row is the dialog again with the traffic log open, as
// `kelo --log FILE` runs, and kelo-flash's run (in-process: options, image,
// connect, the upload on one thread with blocking waits) the fifth.
//
// The dialog is shown (on the offscreen platform), so it paints its updates
// as it does for the operator.
//
//   bench_upload [rounds] [dialog|flash] [--reply-delay US] [--hidden]
//     dialog             the dialog's path alone, for profiling
//     flash              the minimal client and kelo-flash alone
//     --reply-delay US   the device answers every frame US microseconds late
//     --hidden           the dialog is not shown and paints nothing
//     --apart            the device on the last core, the clients on the others
#include "link/runtime/LinkState.h"
#include "app/Startup.h"
#include "flash/upload/UploadRun.h"
#include "forms/Kelo1.h"
#include "forms/Update.h"
#include "link/TcpClient.h"
#include "link/TrafficLog.h"
#include "link/TransferFrames.h"
#include "os/Address.h"
#include "os/Socket.h"
#include "os/SocketError.h"
#include "os/Wait.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#ifdef _WIN32
#include <pthread.h> // MinGW's clock_gettime, with the CPU clocks of a thread and the process
#else
#include <sched.h>
#endif
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

double cpuSeconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// What the device saw of one completed upload.
struct Upload
{
    Bytes image;
    double cpu = 0;             // the device's own CPU seconds for it
    std::vector<double> cycles; // µs from one block to the next
};

// Keeps the calling thread on the given cores; false where the machine has
// too few of them.
bool keepOnCores(int first, int last)
{
    if (first > last)
        return false;
#ifdef _WIN32
    return false; // measured without pinning there
#else
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu = first; cpu <= last; ++cpu)
        CPU_SET(cpu, &set);
    return ::sched_setaffinity(0, sizeof set, &set) == 0;
#endif
}

// A connected socket's reads and writes as the reference clients and the
// device want them: blocking, through the OS layer, so they run on Windows too.
void readyBlocking(os::Socket &s)
{
    s.SetNoDelay(true);
    s.ReadyForTransfer(10000);
}

long receiveSome(os::Socket &s, void *into, std::size_t n)
{
    for (;;) {
        const long got = s.Receive(into, n, 1000);
        if (got >= 0 || !os::IsNothingYet(os::LastSocketError()))
            return got;
    }
}

// The device: a thread per connection; acknowledges the size frame and every
// block, at once or replyDelay late, and keeps what it received. Given a core,
// its connections run there alone.
class AckDevice
{
public:
    explicit AckDevice(std::chrono::microseconds replyDelay = {}, int core = -1)
        : m_replyDelay(replyDelay)
        , m_core(core)
    {
        m_listen = os::Socket::Listen("127.0.0.1", 0);
        m_port = m_listen.LocalPort();
        m_acceptor = std::thread([this] { run(); });
    }
    ~AckDevice()
    {
        m_stop = true; // ends accept; connections end when their panels close them
        m_acceptor.join();
        for (std::thread &t : m_connections)
            t.join();
    }

    int port() const { return m_port; }
    int uploads() const { return m_uploads.load(); }
    Upload last()
    {
        std::lock_guard lock(m_mutex);
        return m_last;
    }
    bool waitForUploads(int count)
    {
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (m_uploads.load() < count)
            if (Clock::now() > until)
                return false;
            else
                std::this_thread::yield();
        return true;
    }

private:
    void run()
    {
        while (!m_stop) {
            if (os::WaitFor(m_listen.Handle(), os::WaitReadable, 100) != 1)
                continue;
            std::string peer;
            auto s = std::make_shared<os::Socket>(m_listen.Accept(peer));
            if (!s->IsOpen())
                continue;
            readyBlocking(*s);
            m_connections.emplace_back([this, s] {
                if (m_core >= 0)
                    keepOnCores(m_core, m_core);
                serve(*s);
            });
        }
    }

    void serve(os::Socket &fd)
    {
        Bytes reply(1436, 0);
        reply[0] = 15;
        Bytes in;
        std::uint8_t chunk[65536];
        std::uint32_t size = 0;
        Upload upload;
        double cpuAtStart = 0;
        Clock::time_point lastBlock;
        for (;;) {
            const long n = receiveSome(fd, chunk, sizeof chunk);
            if (n <= 0)
                return;
            in.insert(in.end(), chunk, chunk + n);
            std::size_t at = 0;
            for (;;) {
                const std::size_t left = in.size() - at;
                if (left == 0)
                    break;
                const std::uint8_t first = in[at];
                const std::size_t need = first == 13 ? 3 : first == 9 ? 5 : first >= 0x80 ? 1436 : 1;
                if (left < need)
                    break;
                if (first == 9) {
                    cpuAtStart = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
                    std::memcpy(&size, &in[at + 1], 4); // little-endian host
                    upload = Upload{};
                    upload.image.reserve(size);
                    answer(fd, reply);
                } else if (first >= 0x80 && upload.image.size() < size) {
                    const auto now = Clock::now();
                    if (!upload.image.empty())
                        upload.cycles.push_back(std::chrono::duration<double, std::micro>(now - lastBlock).count());
                    lastBlock = now;
                    const std::size_t take = std::min<std::size_t>(1435, size - upload.image.size());
                    upload.image.insert(upload.image.end(), &in[at + 1], &in[at + 1] + take);
                    answer(fd, reply);
                } else if (first >= 0x80) { // the last block once more: the upload is complete
                    upload.cpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpuAtStart;
                    std::lock_guard lock(m_mutex);
                    m_last = std::move(upload);
                    upload = Upload{};
                    ++m_uploads;
                }
                at += need;
            }
            in.erase(in.begin(), in.begin() + std::ptrdiff_t(at));
        }
    }

    void answer(os::Socket &fd, const Bytes &reply)
    {
        if (m_replyDelay.count() > 0)
            std::this_thread::sleep_for(m_replyDelay);
        fd.Send(reply.data(), reply.size()); // a 1436-byte reply fits any loopback buffer
    }

    const std::chrono::microseconds m_replyDelay;
    const int m_core;
    os::Socket m_listen;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    std::vector<std::thread> m_connections; // acceptor thread only, until it has ended
    std::atomic<int> m_uploads{0};
    std::mutex m_mutex;
    Upload m_last;
};

struct Run
{
    double seconds = 0;
    double cpu = 0; // the panel's side: the device's share left out
    int blocks = 0;
    double cycle = 0;   // median µs from block to block
    double longest = 0; // the longest of them, µs
};

void receive(os::Socket &fd, std::uint8_t *into, std::size_t n)
{
    while (n > 0) {
        const long got = receiveSome(fd, into, n);
        if (got <= 0)
            throw std::runtime_error("minimal client: link lost");
        into += got;
        n -= std::size_t(got);
    }
}

void sendAll(os::Socket &fd, const std::uint8_t *data, std::size_t n)
{
    while (n > 0) {
        const long sent = fd.Send(data, n);
        if (sent <= 0)
            throw std::runtime_error("minimal client: short write");
        data += sent;
        n -= std::size_t(sent);
    }
}

// The whole image, read once.
QByteArray readImage(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the image");
    return f.readAll();
}

// A blocking loopback connection with Nagle off, as both reference clients use.
os::Socket connectLoopback(int port, const char *who)
{
    os::Socket fd = os::Socket::OpenStream();
    std::uint32_t address = 0;
    os::ParseIPv4("127.0.0.1", address);
    const int started = fd.IsOpen() ? fd.StartConnect(address, std::uint16_t(port)) : -1;
    if (started < 0 || (started == 1 && (os::WaitFor(fd.Handle(), os::WaitWritable, 5000) != 1 || fd.PendingError() != 0)))
        throw std::runtime_error(std::string(who) + ": cannot connect");
    readyBlocking(fd);
    return fd;
}

// Reads the image, connects, then: write a frame, read the 1436-byte reply, repeat.
void minimalClient(int port, const QString &path)
{
    const QByteArray image = readImage(path);
    const auto *data = reinterpret_cast<const std::uint8_t *>(image.constData());
    const std::size_t size = std::size_t(image.size());

    os::Socket fd = connectLoopback(port, "minimal client");

    std::uint8_t reply[1436];
    Bytes buffer(Transfer::BlockSize);
    const std::uint8_t start[3] = {13, 179, 1};
    sendAll(fd, start, 3);
    PutSizeFrame(buffer, size);
    sendAll(fd, buffer.data(), 5);
    receive(fd, reply, sizeof reply);
    std::int32_t step = 2;
    for (std::size_t offset = 0; offset < size; offset += Transfer::BlockPayload) {
        PutDataBlock(buffer, data, size, offset, step++);
        sendAll(fd, buffer.data(), buffer.size());
        receive(fd, reply, sizeof reply);
        if (reply[1] != 0)
            throw std::runtime_error("minimal client: refused");
    }
    sendAll(fd, buffer.data(), buffer.size());
}

// The same exchange split as the panel splits it, without Qt: this thread
// writes, a reader thread reads each reply and hands its code over through an
// atomic it wakes this thread on. The least an extra thread hop costs.
void twoThreadClient(int port, const QString &path)
{
    const QByteArray image = readImage(path);
    const auto *data = reinterpret_cast<const std::uint8_t *>(image.constData());
    const std::size_t size = std::size_t(image.size());

    os::Socket fd = connectLoopback(port, "two-thread client");

    std::atomic<int> code{-1};
    std::thread reader([&fd, &code] {
        std::uint8_t reply[1436];
        try {
            for (;;) {
                receive(fd, reply, sizeof reply);
                code.store(reply[1]);
                code.notify_one();
            }
        } catch (...) {
            code.store(-2);
            code.notify_one();
        }
    });
    const auto await = [&code] {
        code.wait(-1);
        if (code.load() != 0)
            throw std::runtime_error("two-thread client: refused");
    };

    Bytes buffer(Transfer::BlockSize);
    const std::uint8_t start[3] = {13, 179, 1};
    sendAll(fd, start, 3);
    PutSizeFrame(buffer, size);
    code.store(-1);
    sendAll(fd, buffer.data(), 5);
    await();
    std::int32_t step = 2;
    for (std::size_t offset = 0; offset < size; offset += Transfer::BlockPayload) {
        PutDataBlock(buffer, data, size, offset, step++);
        code.store(-1);
        sendAll(fd, buffer.data(), buffer.size());
        await();
    }
    sendAll(fd, buffer.data(), buffer.size());
    fd.Shutdown();
    reader.join();
}

// The real B_StartClick on the update dialog, the reader thread delivering the replies.
void viaDialog(int, const QString &)
{
    F_Update->RB_FirmwareClick(F_Update->RB_Firmware);
    F_Update->B_StartClick(F_Update->B_Start);
    if (F_Update->L_Bytes->text() != QStringLiteral("Transfer OK!"))
        throw std::runtime_error("dialog: " + F_Update->L_Bytes->text().toStdString());
}

// kelo-flash's whole run, quiet, as a script would start it.
void viaFlash(int port, const QString &path)
{
    FlashOptions options;
    options.host = "127.0.0.1";
    options.port = port;
    options.imagePath = QFile::encodeName(path).toStdString();
    options.quiet = true;
    std::string result;
    FlashIo io;
    io.out = [&result](std::string_view text) { result += text; };
    io.err = [](std::string_view) {};
    if (RunUpload(options, io) != 0)
        throw std::runtime_error("kelo-flash: " + result);
}

// The dialog with the traffic log open for the whole upload, as `kelo --log
// FILE` runs: every frame both ways is a line for the log's writer thread.
// Opening and closing (which writes what is still queued) are counted too.
QString logPath()
{
    return QDir::current().filePath(QStringLiteral("bench-traffic.log"));
}

// Handed to the panel as its log when the forms are created; open only for
// the logged runs.
TrafficLog traffic;

void viaDialogLogged(int port, const QString &path)
{
    QFile::remove(logPath());
    if (!traffic.Open(logPath().toStdString()))
        throw std::runtime_error("traffic log: " + traffic.Error());
    try {
        viaDialog(port, path);
    } catch (...) {
        traffic.Close();
        throw;
    }
    if (!traffic.Close())
        throw std::runtime_error("traffic log: " + traffic.Error());
}

// A log that dropped lines did less work than it should have.
void checkLog(int blocks)
{
    QFile f(logPath());
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("traffic log: not written");
    const QByteArray text = f.readAll();
    if (text.contains("dropped"))
        throw std::runtime_error("traffic log: lines were dropped");
    // Each block and its reply, the size frame and its reply, UpdateStart, the repeated block.
    if (text.count('\n') < 2 * blocks + 3)
        throw std::runtime_error("traffic log: lines missing");
}

Run measure(AckDevice &device, const QString &path, const Bytes &image, void (*upload)(int, const QString &))
{
    const int before = device.uploads();
    const double cpu0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto t0 = Clock::now();
    upload(device.port(), path);
    if (!device.waitForUploads(before + 1))
        throw std::runtime_error("the device saw no complete upload");
    Run run;
    run.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    Upload seen = device.last();
    run.cpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0 - seen.cpu;
    if (seen.image != image)
        throw std::runtime_error("the device received another image");
    run.blocks = int(seen.cycles.size()) + 1;
    std::sort(seen.cycles.begin(), seen.cycles.end());
    run.cycle = seen.cycles[seen.cycles.size() / 2];
    run.longest = seen.cycles.back();
    return run;
}

// Each figure's own median: a round that was quick because it was lucky with
// the cores is not taken for its CPU as well.
Run median(const std::vector<Run> &runs)
{
    const auto middle = [&runs](auto field) {
        std::vector<double> values;
        for (const Run &r : runs)
            values.push_back(r.*field);
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    Run m;
    m.seconds = middle(&Run::seconds);
    m.cpu = middle(&Run::cpu);
    m.cycle = middle(&Run::cycle);
    m.longest = middle(&Run::longest);
    m.blocks = runs.front().blocks;
    return m;
}

void print(const char *name, const Run &r, double mb)
{
    std::printf("%-20s %5d blocks in %6.3f s: %6.0f blocks/s %6.2f MB/s %7.4f CPU s/MB, block to block %3.0f us"
                " (longest %.0f us)\n",
                name, r.blocks, r.seconds, r.blocks / r.seconds, mb / r.seconds, r.cpu / mb, r.cycle, r.longest);
}

void printLogged(const Run &logged, const Run &plain, double mb)
{
    print("dialog, traffic log", logged, mb);
    std::printf("dialog with/without traffic log: throughput %.2f (goal >= 0.95), CPU per MB %.2f\n",
                plain.seconds / logged.seconds, logged.cpu / plain.cpu);
}

struct Options
{
    int rounds = 7;
    bool dialogOnly = false;
    bool flashOnly = false;
    std::chrono::microseconds replyDelay{};
    bool shown = true;
    bool apart = false;
};

Options parseOptions(int argc, char **argv)
{
    Options o;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--reply-delay") == 0 && i + 1 < argc)
            o.replyDelay = std::chrono::microseconds(std::max(0, std::atoi(argv[++i])));
        else if (std::strcmp(argv[i], "--hidden") == 0)
            o.shown = false;
        else if (std::strcmp(argv[i], "--apart") == 0)
            o.apart = true;
        else if (positional++ == 0)
            o.rounds = std::max(1, std::atoi(argv[i]));
        else {
            o.dialogOnly = std::strcmp(argv[i], "dialog") == 0;
            o.flashOnly = std::strcmp(argv[i], "flash") == 0;
        }
    }
    return o;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("Usage: bench_upload [rounds] [dialog|flash] [--reply-delay US] [--hidden] [--apart]\n"
                    "Uploads a 4 MiB image to a loopback device through a minimal stop-and-wait client,\n"
                    "a two-thread client, the update dialog (also with the traffic log open) and\n"
                    "kelo-flash, in alternating rounds (default 7), and prints the medians and ratios.\n"
                    "  dialog            the dialog alone, for profiling\n"
                    "  flash             the minimal client and kelo-flash alone\n"
                    "  --reply-delay US  the device answers every frame US microseconds late\n"
                    "  --hidden          the dialog is not shown and paints nothing (shown by default, offscreen)\n"
                    "  --apart           the device on the last core, the clients on the others, as with a\n"
                    "                    device on the network (its replies cannot pull a client onto its core)\n");
        return 0;
    }
    const Options options = parseOptions(argc, argv);
    // Before any thread starts: the reader thread and Qt's threads keep these cores.
    const int deviceCore = int(std::thread::hardware_concurrency()) - 1;
    if (options.apart && !keepOnCores(0, deviceCore - 1))
        return std::fprintf(stderr, "--apart needs at least two cores\n"), 2;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = options.rounds;
    const bool dialogOnly = options.dialogOnly;
    const bool flashOnly = options.flashOnly;

    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    const std::size_t size = 4u << 20;
    Bytes image(size);
    for (std::size_t i = 0; i < size; ++i)
        image[i] = std::uint8_t(i * 7 % 251);
    const QString path = dir.filePath(QStringLiteral("BENCH.BIN"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) ||
        f.write(reinterpret_cast<const char *>(image.data()), qint64(size)) != qint64(size))
        return 1;
    f.close();
    QFile cfg(dir.filePath(QStringLiteral("TOSK.CFG")));
    if (!cfg.open(QIODevice::WriteOnly) || cfg.write("127.0.0.1\r\n") <= 0)
        return 1;
    cfg.close();
    const double mb = double(size) / 1e6;

    AckDevice device(options.replyDelay, options.apart ? deviceCore : -1);
    CreateForms([&device](TF_KELO *form) {
        form->TCPC.Port = device.port();
        // This device answers but never reports: between rounds (seconds
        // apart with a slow device) the alive watch would take its link down.
        form->TCPC.SilenceLimit = 0;
        form->LinkLog = &traffic;
    });
    if (options.shown)
        F_Update->show();
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!(LinkClient.get() && LinkClient.get()->Connected())) {
        if (Clock::now() > deadline)
            return std::fprintf(stderr, "no link\n"), 1;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    QCoreApplication::processEvents();

    std::vector<Run> minimal, twoThreads, dialog, logged, flash;
    try {
        for (int i = 0; i < rounds; ++i) {
            if (!dialogOnly)
                minimal.push_back(measure(device, path, image, minimalClient));
            if (flashOnly) {
                flash.push_back(measure(device, path, image, viaFlash));
                continue;
            }
            if (!dialogOnly)
                twoThreads.push_back(measure(device, path, image, twoThreadClient));
            dialog.push_back(measure(device, path, image, viaDialog));
            if (!dialogOnly) {
                logged.push_back(measure(device, path, image, viaDialogLogged));
                checkLog(logged.back().blocks);
                flash.push_back(measure(device, path, image, viaFlash));
            }
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        DestroyForms(); // stops the reader thread, which may wait in a hand-over
        return 1;
    }
    DestroyForms();
    std::printf("4 MiB image, %d rounds each, device answers after %lld us%s%s, medians (MB = 10^6 bytes; CPU of the "
                "panel's side):\n",
                rounds, static_cast<long long>(options.replyDelay.count()), options.shown ? "" : ", dialog hidden",
                options.apart ? ", device on a core of its own" : "");
    if (flashOnly) {
        const Run m = median(minimal), f = median(flash);
        print("minimal client", m, mb);
        print("kelo-flash", f, mb);
        std::printf("throughput ratio kelo-flash/minimal: %.2f (goal >= %.2f); CPU per MB ratio: %.2f\n",
                    m.seconds / f.seconds, options.replyDelay.count() > 0 ? 0.98 : 0.95, f.cpu / m.cpu);
        return 0;
    }
    const Run d = median(dialog);
    if (!minimal.empty()) {
        const Run m = median(minimal), t = median(twoThreads), f = median(flash);
        print("minimal client", m, mb);
        print("two threads", t, mb);
        print("update dialog", d, mb);
        print("kelo-flash", f, mb);
        std::printf("two threads/minimal: throughput %.2f, CPU per MB %.2f\n", m.seconds / t.seconds, t.cpu / m.cpu);
        std::printf("throughput ratio dialog/minimal: %.2f (goal >= %.2f); CPU per MB ratio: %.2f (goal <= 2)\n",
                    m.seconds / d.seconds, options.replyDelay.count() > 0 ? 0.98 : 0.85, d.cpu / m.cpu);
        std::printf("throughput ratio kelo-flash/minimal: %.2f (goal >= %.2f); CPU per MB ratio: %.2f\n",
                    m.seconds / f.seconds, options.replyDelay.count() > 0 ? 0.98 : 0.95, f.cpu / m.cpu);
        printLogged(median(logged), d, mb);
    } else {
        print("update dialog", d, mb);
    }
    return 0;
}
