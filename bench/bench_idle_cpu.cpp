// CPU use of the panel, main window shown, in two states:
// - no device listens on its port: the reader thread retries the refused
//   connection, paced by its idle pause;
// - the link is up to a device that reports its position and current ten
//   times a second, and nothing else happens (the goal: under 1 % of a core).
// The device's own CPU is left out.
//
//   bench_idle_cpu [seconds]   each state that long (default 10)
#include "link/runtime/LinkState.h"
#include "app/Startup.h"
#include "forms/Kelo1.h"
#include "link/runtime/Rethread.h"
#include "link/TcpClient.h"
#include "support/LoopbackListen.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace {

int unusedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

double seconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// A device at rest that serves one panel: the same PositionReport and
// CurrentReport every 100 ms; whatever the panel sends is read and dropped.
class StatusDevice
{
public:
    StatusDevice()
    {
        m_listen = ListenOnLoopback(m_port, "device: cannot listen");
        m_thread = std::thread([this] { run(); });
    }
    ~StatusDevice()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }

    int port() const { return m_port; }
    int reports() const { return m_reports.load(); }
    // The device thread's CPU seconds so far.
    double cpu() const
    {
        clockid_t clock;
        pthread_getcpuclockid(const_cast<std::thread &>(m_thread).native_handle(), &clock);
        return seconds(clock);
    }

private:
    void run()
    {
        int fd = -1;
        auto next = std::chrono::steady_clock::now();
        while (!m_stop) {
            pollfd p{fd >= 0 ? fd : m_listen, POLLIN, 0};
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
            if (::poll(&p, 1, int(std::max<long long>(0, wait.count()))) > 0) {
                if (fd < 0) {
                    fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                    const int one = 1;
                    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                } else {
                    std::uint8_t in[256];
                    if (::recv(fd, in, sizeof in, 0) <= 0) {
                        ::close(fd);
                        fd = -1;
                    }
                }
                continue;
            }
            if (std::chrono::steady_clock::now() < next)
                continue;
            next += std::chrono::milliseconds(100);
            if (fd >= 0) {
                const std::uint8_t status[6] = {13, 9, Position, 13, 8, CurrentMa};
                if (::send(fd, status, sizeof status, MSG_NOSIGNAL) == ssize_t(sizeof status))
                    ++m_reports;
            }
        }
        if (fd >= 0)
            ::close(fd);
    }

    static constexpr std::uint8_t Position = 117;
    static constexpr std::uint8_t CurrentMa = 120;

    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_reports{0};
    std::thread m_thread;
};

bool linkUp()
{
    const auto client = LinkClient.get();
    return client && client->Connected();
}

// Runs the event loop for the given time with the main window shown; tells
// whether the link was up at the end (quitting closes the window, and with
// it the link).
bool runFor(int secondsToRun)
{
    F_KELO->Show();
    bool up = false;
    QTimer::singleShot(secondsToRun * 1000, qApp, [&up] {
        up = linkUp();
        QCoreApplication::quit();
    });
    QApplication::exec();
    return up;
}

void noDevice(int secondsToRun)
{
    const int port = unusedPort();
    CreateForms([port](TF_KELO *f) { f->TCPC.Port = port; });
    const double cpu0 = seconds(CLOCK_PROCESS_CPUTIME_ID);
    const int attempts0 = TReThread::ConnectAttempts;
    const auto t0 = std::chrono::steady_clock::now();
    runFor(secondsToRun);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    const int attempts = TReThread::ConnectAttempts - attempts0;
    DestroyForms();
    ResetLinkState();
    std::printf("idle, no device on 127.0.0.1:%d: %.2f s CPU in %.1f s = %.2f%% of one core, %d connection attempts "
                "(%.1f per second)\n",
                port, cpu, wall, 100 * cpu / wall, attempts, attempts / wall);
}

void statusAt10Hz(int secondsToRun)
{
    StatusDevice device;
    CreateForms([&device](TF_KELO *f) { f->TCPC.Port = device.port(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!linkUp() || device.reports() < 2) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("no link to the status device");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    const double cpu0 = seconds(CLOCK_PROCESS_CPUTIME_ID) - device.cpu();
    const int reports0 = device.reports();
    const auto t0 = std::chrono::steady_clock::now();
    const bool up = runFor(secondsToRun);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = seconds(CLOCK_PROCESS_CPUTIME_ID) - device.cpu() - cpu0;
    const int reports = device.reports() - reports0;
    DestroyForms();
    ResetLinkState();
    if (!up)
        throw std::runtime_error("the link to the status device went down");
    std::printf("link up, status at 10 Hz: %.3f s CPU in %.1f s = %.2f%% of one core (goal < 1 %%), %d status "
                "batches (%.1f per second)\n",
                cpu, wall, 100 * cpu / wall, reports, reports / wall);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const int secondsToRun = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    QApplication app(argc, argv);
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    QFile cfg(QStringLiteral("TOSK.CFG"));
    if (cfg.open(QIODevice::WriteOnly))
        cfg.write("127.0.0.1\r\n");
    cfg.close();

    try {
        noDevice(secondsToRun);
        statusAt10Hz(secondsToRun);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
