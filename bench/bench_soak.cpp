// Soak: the panel against the device simulator process, which is killed and
// started again every few seconds while it streams status at 100 frames per
// second (a PositionReport and a CurrentReport every 20 ms). Once a minute a
// firmware image goes up through the update dialog. Prints the resident
// memory, threads and open descriptors, the time from the simulator coming
// back to the panel's ConnectNotice, and the uploads that succeeded.
//
//   bench_soak [SECONDS]   (default 600; the simulator is $KELO_SIM or ../kelo-sim)
#include "link/runtime/LinkState.h"
#include "app/Startup.h"
#include "forms/Kelo1.h"
#include "forms/Setup.h"
#include "forms/Update.h"
#include "platform/Application.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// Restarts leave 5 s for the panel to reconnect and, when one is due, for the 300 ms pause and the
// upload that follow the ConnectNotice.
constexpr int RestartEveryMs = 5000;
constexpr int UploadEveryMs = 60000;
constexpr int StatusMs = 20; // each period brings two frames: 100 frames per second
constexpr int ImageSize = 64 * 1024;

// The first number after NAME: in the process status, or -1 if the file or the field is missing.
// From "VmRSS:   51234 kB" it takes 51234: the blanks are squeezed, then the first word is read.
long long statusField(const char *name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(name) + ':';
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).simplified().split(' ').value(0).toLongLong();
    return -1;
}

int openDescriptors()
{
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // The entries are links to sockets and pipes as well as to plain files; QDir lists the former
    // only when System is asked for.
    return int(fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).size());
}

// A free port below the kernel's range for outgoing connections: while the
// simulator is down, the panel's own attempts could otherwise be given that
// very port as their source and connect to themselves.
int portBelowEphemeralRange()
{
    // Kept when the range cannot be read; it is the usual Linux default.
    int low = 32768;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly))
        low = range.readAll().simplified().split(' ').value(0).toInt();
    // With a range that starts at 32768 this tries 21000 to 31999; with one that starts at or
    // below 21000 it tries nothing, and the 0 returned makes main give up.
    for (int port = 21000; port < std::min(low, 32000); ++port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(std::uint16_t(port));
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Binding is the probe: it fails when another socket holds the port. The socket never
        // listens or connects, so closing it leaves nothing behind to block the simulator.
        const bool free = ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
        ::close(fd);
        if (free)
            return port;
    }
    return 0;
}

// "12:00:01.234 ..." as milliseconds of the day.
int timeOfLine(const QString &line)
{
    static const QRegularExpression stamp(QStringLiteral("^(\\d\\d):(\\d\\d):(\\d\\d)\\.(\\d\\d\\d) "));
    const auto m = stamp.match(line);
    if (!m.hasMatch())
        return -1;
    // 12:00:01.234 gives ((12 * 60 + 0) * 60 + 1) * 1000 + 234 = 43201234. A line without a stamp
    // gives -1, which no time of day can.
    return ((m.captured(1).toInt() * 60 + m.captured(2).toInt()) * 60 + m.captured(3).toInt()) * 1000
        + m.captured(4).toInt();
}

// Runs the simulator process and follows it through its log on standard output: the listening line
// starts a measurement, ConnectNotice ends it and may set off an upload, and the saved line lets
// the upload compare the file. Timers, process signals and uploads all run on the main thread, so
// the counters need no locks.
class Soak : public QObject
{
public:
    Soak(QString simulator, int port, QString saved, QByteArray image)
        : m_simulator(std::move(simulator))
        , m_port(port)
        , m_saved(std::move(saved))
        , m_image(std::move(image))
    {
    }
    ~Soak() override { stopSimulator(true); }

    void startSimulator()
    {
        m_sim = std::make_unique<QProcess>();
        m_sim->setStandardErrorFile(QProcess::nullDevice());
        connect(m_sim.get(), &QProcess::readyReadStandardOutput, this, [this] { readSimulator(); });
        // The port is the same at every start, so the panel finds the new process where the old
        // one was.
        m_sim->start(m_simulator, {QStringLiteral("--port"), QString::number(m_port), QStringLiteral("--status-ms"),
                                   QString::number(StatusMs), QStringLiteral("--quiet-status"),
                                   QStringLiteral("--save"), m_saved});
        m_sim->waitForStarted(5000);
    }

    // Killed (power lost) and terminated (orderly stop) in turn.
    void stopSimulator(bool kill)
    {
        if (!m_sim)
            return;
        // Waiting for the process can still deliver its output; once disconnected, the last lines
        // of a dying simulator no longer reach readSimulator.
        m_sim->disconnect(this);
        kill ? m_sim->kill() : m_sim->terminate();
        // The old process has to be gone before the next one can listen on the same port. If it
        // outlasts the wait, destroying the QProcess kills it.
        m_sim->waitForFinished(5000);
        m_sim.reset();
        m_listeningAt = -1;
    }

    void restartSimulator()
    {
        // The count goes up first: restart 1 kills, restart 2 terminates, and readSimulator
        // already sees a count above 0 when the new process reports.
        stopSimulator(++m_restarts % 2 == 1);
        startSimulator();
    }

    // Drives the dialog's own handlers. The result label is read as soon as B_StartClick returns,
    // and anything but the OK text counts as a failed try.
    void upload()
    {
        ++m_uploads;
        // Taken before the transfer, so that a saved line read at any moment after this ends the
        // wait below.
        const int savedBefore = m_saves;
        F_Update->RB_FirmwareClick(F_Update->RB_Firmware);
        F_Update->B_StartClick(F_Update->B_Start);
        const QString result = F_Update->L_Bytes->text();
        if (result != QStringLiteral("Transfer OK!")) {
            std::printf("  upload %d: %s\n", m_uploads, qPrintable(result));
            return;
        }
        // The simulator saves the image once the repeated last block is in.
        QElapsedTimer waited;
        waited.start();
        while (m_saves == savedBefore && waited.elapsed() < 3000) {
            // Waiting here lets the process signal new output, and readSimulator then raises
            // m_saves. The pointer is looked up afresh each time round because processEvents may
            // run the restart timer, which replaces the process.
            if (m_sim)
                m_sim->waitForReadyRead(20);
            QCoreApplication::processEvents();
        }
        QFile f(m_saved);
        if (f.open(QIODevice::ReadOnly) && f.readAll() == m_image)
            ++m_uploadsOk;
        else
            std::printf("  upload %d: Transfer OK! but the saved image differs\n", m_uploads);
    }

    // One entry for each restart after which a ConnectNotice was read, in order of time; a
    // simulator stopped before that adds none.
    std::vector<int> reconnectMs;
    int restarts() const { return m_restarts; }
    int uploads() const { return m_uploads; }
    int uploadsOk() const { return m_uploadsOk; }
    // Set by main and taken at the next ConnectNotice, so an upload starts on a fresh link with
    // most of the restart period ahead. Requests made before that moment merge into one.
    bool uploadWanted = false;

private:
    // Output arrives in arbitrary pieces; only whole lines are taken, and an unfinished one stays
    // in m_partial for the next call.
    void readSimulator()
    {
        m_partial += m_sim->readAllStandardOutput();
        qsizetype end;
        while ((end = m_partial.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(m_partial.left(end));
            m_partial.remove(0, end + 1);
            if (line.contains(QStringLiteral(" -- listening on "))) {
                m_listeningAt = timeOfLine(line);
            } else if (line.contains(QStringLiteral(" RX ConnectNotice")) && m_listeningAt >= 0) {
                // Both stamps come from the simulator's log, so a delay in reading the pipe does
                // not enter the figure. From 23:59:59.900 to 00:00:00.150 the difference is
                // -86399750, and adding a day makes it 250 ms.
                int ms = timeOfLine(line) - m_listeningAt;
                if (ms < 0)
                    ms += 24 * 3600 * 1000; // past midnight
                if (m_restarts > 0) // the first start is no reconnect
                    reconnectMs.push_back(ms);
                // Only the first ConnectNotice after a listening line is measured.
                m_listeningAt = -1;
                if (uploadWanted) {
                    uploadWanted = false;
                    // Started from the event loop, not from here: upload waits for a saved line
                    // that this slot must read, and Qt does not emit the signal again inside its
                    // own slot.
                    QTimer::singleShot(300, this, [this] { upload(); });
                }
            } else if (line.contains(QStringLiteral(" -- image saved to "))) {
                ++m_saves;
            }
        }
    }

    QString m_simulator;
    int m_port;
    QString m_saved;
    QByteArray m_image;
    std::unique_ptr<QProcess> m_sim;
    QByteArray m_partial;
    int m_listeningAt = -1; // ms of the day, once the current simulator listens
    int m_restarts = 0;
    int m_uploads = 0;
    int m_uploadsOk = 0;
    int m_saves = 0;
};

void printFigures(const char *when, double seconds, const Soak &soak)
{
    std::printf("%-6s t=%4.0f s  VmRSS %lld kB  threads %lld  descriptors %d  restarts %d  uploads %d/%d\n", when,
                seconds, statusField("VmRSS"), statusField("Threads"), openDescriptors(), soak.restarts(),
                soak.uploadsOk(), soak.uploads());
    // Shows each row at once even when the output goes to a file or a pipe.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    // Has to be set before QApplication is made; a platform chosen by the caller is kept, so the
    // panel can also be watched on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
    QApplication app(argc, argv);
    QString simulator = qEnvironmentVariable("KELO_SIM");
    if (simulator.isEmpty())
        simulator = QCoreApplication::applicationDirPath() + QStringLiteral("/../kelo-sim");
    if (!QFileInfo(simulator).isExecutable()) {
        std::fprintf(stderr, "bench_soak: no simulator at %s (set KELO_SIM)\n", qPrintable(simulator));
        return 1;
    }
    const int port = portBelowEphemeralRange();
    if (port == 0) {
        std::fprintf(stderr, "bench_soak: no free port below the ephemeral range\n");
        return 1;
    }

    QTemporaryDir dir;
    QDir::setCurrent(dir.path());
    QByteArray image(ImageSize, Qt::Uninitialized);
    // The pattern repeats every 251 bytes, a prime, so data shifted by any distance that is not a
    // multiple of 251 shows up in the comparison.
    for (int i = 0; i < image.size(); ++i)
        image[i] = char((i * 29 + 3) % 251);
    QFile bin(QStringLiteral("SOAK.BIN"));
    QFile cfg(QStringLiteral("TOSK.CFG"));
    // 11 is the length of the address line with its CR and LF; a short write stops the run before
    // the panel starts.
    if (!bin.open(QIODevice::WriteOnly) || bin.write(image) != image.size() || !cfg.open(QIODevice::WriteOnly)
        || cfg.write("127.0.0.1\r\n") != 11) {
        std::fprintf(stderr, "bench_soak: cannot prepare %s\n", qPrintable(dir.path()));
        return 1;
    }
    bin.close();
    cfg.close();
    int messages = 0;
    // Counted and printed as they come, so the run goes on and the total appears at the end.
    SetExceptionDisplay([&messages](const QString &message) {
        ++messages;
        std::printf("  exception display: %s\n", qPrintable(message));
    });

    Soak soak(simulator, port, dir.filePath(QStringLiteral("RECEIVED.BIN")), image);
    soak.startSimulator();
    CreateForms([port](TF_KELO *f) { f->TCPC.Port = port; });
    F_KELO->Show();

    // Settle: the link up and a few seconds of status, which also gives the rate.
    QElapsedTimer clock;
    clock.start();
    // Gives the link at most 10 s; after that the run goes on regardless, and the status rate
    // printed below tells whether reports came.
    while (F_KELO->LConnect->text() != QStringLiteral("KELO connected!") && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const int alive0 = F_Setup->LCnt->text().toInt();
    QElapsedTimer rate;
    rate.start();
    while (rate.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Divided by the time really spent, since the last round of events may run past 2000 ms. 100
    // reports in 2000 ms make 50 per second, printed as 100 frames with the CurrentReports, which
    // are taken as equal in number, not counted.
    const double positionsPerSecond = (F_Setup->LCnt->text().toInt() - alive0) * 1000.0 / double(rate.elapsed());
    std::printf("soak: %d s on 127.0.0.1:%d, simulator restarted every %d ms, upload of %d bytes every %d ms\n",
                seconds, port, RestartEveryMs, ImageSize, UploadEveryMs);
    std::printf("status stream: %.1f PositionReports/s + as many CurrentReports = %.0f frames/s\n",
                positionsPerSecond, 2 * positionsPerSecond);
    // Taken after settling, so that what the panel allocates on starting and connecting is not
    // counted as growth.
    const long long rssStart = statusField("VmRSS");
    const long long threadsStart = statusField("Threads");
    const int descriptorsStart = openDescriptors();
    printFigures("start", 0, soak);

    // From here the clock counts the soak alone, without the settling time.
    clock.restart();
    QTimer restarts;
    QObject::connect(&restarts, &QTimer::timeout, &soak, [&soak] { soak.restartSimulator(); });
    restarts.start(RestartEveryMs);
    QTimer uploads;
    QObject::connect(&uploads, &QTimer::timeout, &soak, [&soak] { soak.uploadWanted = true; });
    uploads.start(UploadEveryMs);
    soak.uploadWanted = true; // the first one at the first reconnect
    QTimer minutes;
    QObject::connect(&minutes, &QTimer::timeout, &soak, [&] { printFigures("", clock.elapsed() / 1000.0, soak); });
    minutes.start(60000);
    QTimer::singleShot(seconds * 1000, &soak, [&] {
        // The timers stop first, so no restart or new upload request falls into the closing of the
        // panel.
        restarts.stop();
        uploads.stop();
        minutes.stop();
        F_KELO->B_Close->click(); // ends the event loop
    });
    app.exec();
    const double elapsed = clock.elapsed() / 1000.0;

    // The end figures are taken with the panel still alive: what a running
    // panel holds after the soak.
    const long long rssEnd = statusField("VmRSS");
    const long long threadsEnd = statusField("Threads");
    const int descriptorsEnd = openDescriptors();
    DestroyForms();
    ResetLinkState();
    soak.stopSimulator(false);
    // Sorted as a copy; the first and last entries are then the minimum and maximum. With an even
    // count the median is the upper of the middle two: of 4 values, the third.
    std::vector<int> r = soak.reconnectMs;
    std::sort(r.begin(), r.end());
    std::printf("after %.0f s: %d simulator restarts, %zu reconnects measured\n", elapsed, soak.restarts(), r.size());
    if (!r.empty())
        std::printf("reconnect time (simulator listening -> ConnectNotice): median %d ms, max %d ms, min %d ms\n",
                    r[r.size() / 2], r.back(), r.front());
    std::printf("uploads succeeded: %d of %d (each saved image compared byte for byte)\n", soak.uploadsOk(),
                soak.uploads());
    std::printf("resident memory: %lld kB at start, %lld kB at end (%+lld kB)\n", rssStart, rssEnd, rssEnd - rssStart);
    std::printf("threads: %lld at start, %lld at end\n", threadsStart, threadsEnd);
    std::printf("open descriptors: %d at start, %d at end\n", descriptorsStart, descriptorsEnd);
    std::printf("exception displays: %d\n", messages);
    return 0;
}
