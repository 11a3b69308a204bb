// Several simulated devices in one process (--count): each its own state,
// version, faults, saved image and log prefix; all listen or none does.

#include "sim/SimArgs.h"
#include "sim/SimFleet.h"
#include "support/OwnNetwork.h"
#include "support/SimProcess.h"
#include "PanelScript.h"

#include "os/Socket.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <mutex>
#include <system_error>

#include <sys/resource.h>

namespace {

// The lines of every device, as the sink gets them.
struct Lines
{
    // Guards all: the log sink appends under it while the test thread may be reading through
    // copy().
    std::mutex mutex;
    QStringList all;

    // Hands out a snapshot, so callers can filter and loop at leisure without holding up the sink.
    QStringList copy()
    {
        // Held until the returned list has been made, since the lock is released only after the
        // return value is built.
        std::lock_guard lock(mutex);
        return all;
    }
};

// Takes the arguments alone, with no program name in front. A refused argument shows only in the
// result's error, so callers look at that before they use the options.
SimArgs argsFor(const QStringList &args)
{
    std::vector<std::string> all;
    for (const QString &arg : args)
        all.push_back(arg.toStdString());
    return simParseArgs(all);
}

// The version a device reports on a new connection.
int versionOf(std::uint16_t port)
{
    RawPanel panel;
    // QVERIFY can't be used in a function that returns a value, so a failed connection comes back
    // as LinkEnded and the caller's comparison reports it.
    if (!panel.connectTo(port))
        return LinkEnded;
    panel.send(connectNoticeFrame());
    return awaitVersion(panel);
}

} // namespace

class tst_SimFleet : public QObject
{
    Q_OBJECT

private slots:
    void commandLine_data();
    void commandLine();
    void deviceFile_data();
    void deviceFile();
    void devicesAreIndependent();
    void silentDeviceHoldsUpNoOther();
    void consecutivePortsAllOrNone();
    void asProcess();
    void busyPortEndsTheProcess();
    void failedWaitEndsTheProcess();
};

void tst_SimFleet::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("error"); // the whole error; empty: read

    QTest::newRow("one by default") << QStringList() << 1 << QString();
    QTest::newRow("three") << QStringList{"--count", "3"} << 3 << QString();
    // The last port is port + count - 1: 65533 + 3 - 1 = 65535, just within range. The row also
    // covers the --count=3 spelling.
    QTest::newRow("up to port 65535") << QStringList{"--port", "65533", "--count=3"} << 3 << QString();
    // Port 0 starts no consecutive range, so only the limit on the count applies.
    QTest::newRow("the most, each on a free port") << QStringList{"--port", "0", "--count", "128"} << 128 << QString();
    // In the refused rows the count is a filler that commandLine() doesn't compare.
    QTest::newRow("none") << QStringList{"--count", "0"} << 0
                          << QStringLiteral("--count needs a number from 1 to 128, got '0'.");
    QTest::newRow("too many") << QStringList{"--count", "129"} << 0
                              << QStringLiteral("--count needs a number from 1 to 128, got '129'.");
    // One port higher than the accepted row: 65534 + 3 - 1 = 65536. Here --count comes first, so
    // the range has to be judged once both values are known.
    QTest::newRow("past port 65535") << QStringList{"--count", "3", "--port", "65534"} << 0
                                     << QStringLiteral("--count 3 from --port 65534 needs ports up to 65536, past 65535.");
}

void tst_SimFleet::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(int, count);
    QFETCH(QString, error);

    const SimArgs parsed = argsFor(args);
    QCOMPARE(QString::fromStdString(parsed.error), error);
    if (error.isEmpty())
        QCOMPARE(parsed.count, count);
}

void tst_SimFleet::deviceFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("file");

    QTest::newRow("before the extension") << "dev/RECEIVED.BIN" << "dev/RECEIVED-55557.BIN";
    QTest::newRow("the last extension") << "image.tar.gz" << "image.tar-55557.gz";
    QTest::newRow("no extension, a dot in the folder") << "v1.2/image" << "v1.2/image-55557";
    QTest::newRow("a hidden file's dot") << "dev/.image" << "dev/.image-55557";
    // A backslash has to end the folder as a slash does; otherwise the dot in dev.x would pass for
    // the extension's and give C:\dev-55557.x\image.
    QTest::newRow("a Windows folder") << "C:\\dev.x\\image" << "C:\\dev.x\\image-55557";
}

void tst_SimFleet::deviceFile()
{
    QFETCH(QString, path);
    QFETCH(QString, file);
    QCOMPARE(QString::fromStdString(simFileForDevice(path.toStdString(), 55557)), file);
}

// An upload, a refused block and a SetPosition on one device change nothing
// on another: counters, version, fault budget and saved image are its own.
void tst_SimFleet::devicesAreIndependent()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    SimArgs args = argsFor({"--port", "0", "--count", "3", "--status-ms", "20", "--reply", "1:6", "--fault-times", "1",
                            "--save", dir.filePath("IMAGE.BIN")});
    QVERIFY2(args.error.empty(), args.error.c_str());
    Lines lines;
    args.options.logSink = [&lines](const std::string &line) {
        std::lock_guard lock(lines.mutex);
        lines.all << QString::fromStdString(line);
    };
    SimFleet fleet(args.options, args.count);
    fleet.start();
    QCOMPARE(fleet.size(), 3);
    SimUnit &uploaded = fleet.device(0);
    SimUnit &moved = fleet.device(1);
    SimUnit &refused = fleet.device(2);

    const Bytes image = makeImage(3000);
    bool repeated = false;
    {
        RawPanel panel;
        QVERIFY(panel.connectTo(uploaded.port()));
        panel.send(connectNoticeFrame());
        QCOMPARE(awaitVersion(panel), 1);
        QCOMPARE(playUpload(panel, image, {0, 6}, repeated), QList<int>({0, 6}));
        QCOMPARE(playUpload(panel, image, {0, 0, 0, 0}, repeated), QList<int>({0, 0, 0, 0}));
        QVERIFY(repeated);
        QCOMPARE(awaitVersion(panel), 2);
    }
    {
        RawPanel panel;
        QVERIFY(panel.connectTo(moved.port()));
        panel.send(connectNoticeFrame());
        panel.send(setPositionFrame(40));
        QTRY_COMPARE(moved.counters().setPositions, 1);
    }
    {
        // Its own fault budget: the fault the first device used up fires here too.
        RawPanel panel;
        QVERIFY(panel.connectTo(refused.port()));
        panel.send(connectNoticeFrame());
        QCOMPARE(awaitVersion(panel), 1);
        QCOMPARE(playUpload(panel, image, {0, 6}, repeated), QList<int>({0, 6}));
    }

    QTRY_COMPARE(uploaded.counters().uploadsCompleted, 1);
    QCOMPARE(uploaded.counters().version, 2);
    QCOMPARE(uploaded.counters().setPositions, 0);
    QCOMPARE(moved.counters().version, 1);
    QCOMPARE(moved.counters().blocks, 0);
    QCOMPARE(refused.counters().version, 1);
    QCOMPARE(refused.counters().uploadsCompleted, 0);
    QCOMPARE(refused.counters().setPositions, 0);
    QCOMPARE(versionOf(moved.port()), 1);

    // The image under the port of the device that took it, and nowhere else.
    QFile saved(dir.filePath(QStringLiteral("IMAGE-%1.BIN").arg(uploaded.port())));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    QVERIFY(Bytes(bytes.begin(), bytes.end()) == image);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{saved.fileName().section('/', -1)});

    // Every line names its device first.
    fleet.stop();
    const QString prefix[3] = {QStringLiteral("127.0.0.1:%1 ").arg(uploaded.port()),
                               QStringLiteral("127.0.0.1:%1 ").arg(moved.port()),
                               QStringLiteral("127.0.0.1:%1 ").arg(refused.port())};
    QStringList unnamed;
    for (const QString &line : lines.copy())
        if (!line.startsWith(prefix[0]) && !line.startsWith(prefix[1]) && !line.startsWith(prefix[2]))
            unnamed << line;
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join('\n')));
    for (const QString &line : lines.copy().filter(QStringLiteral(" RX SetPosition")))
        QVERIFY2(line.startsWith(prefix[1]), qPrintable(line));
    for (const QString &line : lines.copy().filter(QStringLiteral(" -- upload complete")))
        QVERIFY2(line.startsWith(prefix[0]), qPrintable(line));
    QCOMPARE(lines.copy().filter(QStringLiteral(" -- stopped")).size(), 3);
}

// One thread serves every device: one fallen silent, its panel's link held
// open and waited for no more, holds up none of the others, whose replies
// still leave on their timers.
void tst_SimFleet::silentDeviceHoldsUpNoOther()
{
    SimArgs args = argsFor({"--port", "0", "--count", "2", "--mute-after", "50", "--reply-delay-ms", "5"});
    QVERIFY2(args.error.empty(), args.error.c_str());
    SimFleet fleet(args.options, args.count);
    fleet.start();
    SimUnit &silent = fleet.device(0);
    SimUnit &serving = fleet.device(1);

    RawPanel held;
    QVERIFY(held.connectTo(silent.port()));
    held.send(connectNoticeFrame());
    QCOMPARE(awaitVersion(held), 1);
    QTRY_COMPARE(silent.counters().silences, 1);

    // No ConnectNotice, so no mute: the whole upload is served.
    RawPanel panel;
    QVERIFY(panel.connectTo(serving.port()));
    bool repeated = false;
    const QList<int> allZero {0, 0, 0, 0, 0}; // the size frame and four blocks
    QCOMPARE(playUpload(panel, makeImage(5000), allZero, repeated), allZero);
    QVERIFY(repeated);
    QTRY_COMPARE(serving.counters().uploadsCompleted, 1);
    QCOMPARE(serving.counters().silences, 0);
    QCOMPARE(silent.counters().silences, 1);
    QCOMPARE(silent.counters().blocks, 0);
}

// In a network of its own the ports are known to be free, but for the one
// the test holds.
void tst_SimFleet::consecutivePortsAllOrNone()
{
    KELO_IN_OWN_NETWORK();

    SimOptions options;
    options.port = 55556;
    {
        // The third of ports 55556 to 55559: two devices are already listening when start() fails.
        // The block's end gives the port up for the second fleet.
        os::Socket busy = os::Socket::Listen("127.0.0.1", 55558);
        SimFleet fleet(options, 4);
        try {
            fleet.start();
            QFAIL("started beside a busy port");
        } catch (const std::system_error &e) {
            // Only the start is compared, as the system's own wording follows the colon.
            QVERIFY2(QString::fromLocal8Bit(e.what()).startsWith("cannot listen on 127.0.0.1:55558: "), e.what());
        }
        // Those started before it listen no more.
        RawPanel panel;
        // The failed fleet still exists here, so it is start() that must have closed these ports,
        // not the destructor.
        QVERIFY(!panel.connectTo(55556));
        QVERIFY(!panel.connectTo(55557));
    }

    SimFleet fleet(options, 4);
    fleet.start();
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(int(fleet.device(i).port()), 55556 + i);
        QCOMPARE(versionOf(std::uint16_t(55556 + i)), 1);
    }
}

// The program's own output: a line per device saying where it listens, each
// led by that device, and every device answering.
void tst_SimFleet::asProcess()
{
    SimProcess sim({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--firmware-version"),
                    QStringLiteral("9")},
                   3);
    QVERIFY2(sim.start(), qPrintable(sim.error()));
    const QList<int> ports = sim.ports();
    QCOMPARE(ports.size(), 3);
    for (int port : ports) {
        QCOMPARE(ports.count(port), 1);
        const QString device = QStringLiteral("127.0.0.1:%1").arg(port);
        const QRegularExpression listening('^' + QRegularExpression::escape(device)
                                           + " [0-9:.]+ -- listening on " + QRegularExpression::escape(device) + '$');
        QCOMPARE(sim.lines().filter(listening).size(), 1);
        QCOMPARE(versionOf(std::uint16_t(port)), 9);
        const QRegularExpression noticed('^' + QRegularExpression::escape(device) + " [0-9:.]+ RX ConnectNotice");
        QTRY_COMPARE(sim.lines().filter(noticed).size(), 1);
    }
}

void tst_SimFleet::busyPortEndsTheProcess()
{
    KELO_IN_OWN_NETWORK();

    // Without --port the devices start at 55556, so this blocks the second of three: the first is
    // already up and has to be stopped again.
    os::Socket busy = os::Socket::Listen("127.0.0.1", 55557);
    QProcess sim;
    sim.start(SimProcess::program(), {QStringLiteral("--count"), QStringLiteral("3")});
    QVERIFY(sim.waitForFinished(20000));
    QCOMPARE(sim.exitCode(), 1);
    const QString error = QString::fromLocal8Bit(sim.readAllStandardError());
    // A single newline means the error is one line, with nothing after it.
    QVERIFY2(error.startsWith("kelo-sim: cannot listen on 127.0.0.1:55557: ") && error.count('\n') == 1,
             qPrintable(error));
    const QString out = QString::fromLocal8Bit(sim.readAllStandardOutput());
    // The multiline option lets ^ and $ match at each line of the output instead of only at its
    // two ends.
    QVERIFY2(out.contains(QRegularExpression("^127\\.0\\.0\\.1:55556 [0-9:.]+ -- stopped$",
                                             QRegularExpression::MultilineOption)),
             qPrintable(out));
}

// A serving thread whose wait fails ends the program with an error, rather
// than leaving listeners that take connections and never answer. The wait
// fails once the process may hold fewer descriptors than it waits for.
void tst_SimFleet::failedWaitEndsTheProcess()
{
#ifdef __SANITIZE_ADDRESS__
    // Built with UBSan beside it, which checks a virtual call by probing memory
    // through a pipe: the cut limit leaves no descriptor for one, and UBSan
    // ends the program before it can.
    QSKIP("UBSan needs descriptors the limit takes away");
#endif
    QProcess sim;
    sim.start(SimProcess::program(), {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--count"),
                                      QStringLiteral("2")});
    QVERIFY(sim.waitForStarted(10000));
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += sim.readAllStandardOutput()).count("listening on") == 2, 10000);
    // Served: the loop's thread runs before its limit is cut.
    const auto port = QRegularExpression("listening on 127\\.0\\.0\\.1:(\\d+)").match(QString::fromLatin1(out));
    QVERIFY(port.hasMatch());
    QCOMPARE(versionOf(std::uint16_t(port.captured(1).toInt())), 1);

    const rlimit fewer{1, 1};
    QVERIFY2(::prlimit(pid_t(sim.processId()), RLIMIT_NOFILE, &fewer, nullptr) == 0, strerror(errno));
    QVERIFY(sim.waitForFinished(20000));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 1);
    const QString error = QString::fromLocal8Bit(sim.readAllStandardError());
    QCOMPARE(error, QStringLiteral("kelo-sim: poll failed: Invalid argument\n"));
    out += sim.readAllStandardOutput();
    QCOMPARE(out.count("poll failed: Invalid argument"), 2); // in each device's log
}

// Runs on a QCoreApplication, so no display is needed, yet the QTRY checks have an event loop.
QTEST_GUILESS_MAIN(tst_SimFleet)
#include "tst_sim_fleet.moc"
