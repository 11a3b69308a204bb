// CPU use of the panel over 10 s while no device listens on its port: the
// reader thread retries the refused connection, paced by its idle pause.
#include "link/LinkState.h"
#include "app/Startup.h"
#include "forms/Kelo1.h"
#include "link/Rethread.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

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

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    QApplication app(argc, argv);
    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    QFile cfg(QStringLiteral("TOSK.CFG"));
    if (cfg.open(QIODevice::WriteOnly))
        cfg.write("127.0.0.1\r\n");
    cfg.close();

    const int port = unusedPort();
    CreateForms([port](TF_KELO *f) { f->TCPC.Port = port; });
    F_KELO->Show();

    const double cpu0 = cpuSeconds();
    const int attempts0 = TReThread::ConnectAttempts;
    const auto t0 = std::chrono::steady_clock::now();
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = cpuSeconds() - cpu0;
    const int attempts = TReThread::ConnectAttempts - attempts0;
    DestroyForms();
    ResetLinkState();
    std::printf("idle, no device on 127.0.0.1:%d: %.2f s CPU in %.1f s = %.2f%% of one core, %d connection attempts "
                "(%.1f per second)\n",
                port, cpu, wall, 100 * cpu / wall, attempts, attempts / wall);
    return 0;
}
