// kelo-flash --info in-process against the device simulator and a scripted
// loopback device: what one device reports and how it is shown, many devices
// in their order with the worst exit code, a device without a version, a
// device busy with another client, the JSON objects, and the host lists.
#include "FlashRig.h"
#include "flash/query/InfoRun.h"
#include "sim/RawPanel.h"
#include "sim/SimArgs.h"
#include "sim/SimServer.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include <memory>
#include <sstream>

namespace {

// What the loopback devices of a row are.
enum Kind {
    Answers,    // the simulator, version 1
    NoVersion,  // the simulator without a VersionReport
    Unreachable, // nothing listens
    Again        // the device before, asked once more
};

// Without arguments this gives the device the tests expect to report version 1; a row's own
// arguments are added after the fixed ones.
SimOptions simOptions(const QStringList &args = {})
{
    std::vector<std::string> all = {"--port", "0", "--ramp-rate", "0", "--quiet-status"};
    for (const QString &arg : args)
        all.push_back(arg.toStdString());
    const SimArgs parsed = simParseArgs(all);
    return parsed.options;
}

// A port on 127.0.0.1 that nothing listens on.
int deadPort()
{
    // Lives only until the return, which reads the port first; after that its listener is gone and
    // the number is left for a failing connection.
    LoopbackDevice gone;
    return gone.port();
}

// Switches the device on at position, as the panel would, and leaves again.
bool setPosition(SimServer &device, int position)
{
    // Its connection ends with this function, which frees the simulator for the run under test. It
    // still counts in connections, which oneDevice() allows for.
    RawPanel panel;
    // The position travels in one byte, so only 0 to 255 arrive unchanged.
    if (!panel.connectTo(device.port()) || !panel.send({13, 178, std::uint8_t(position)}))
        return false;
    // A frame sent is not yet a frame handled. Waiting for the counter makes sure that the run
    // which follows finds the device at its new position; false means that it did not get there in
    // five seconds.
    return QTest::qWaitFor([&] { return device.counters().lastSetPosition == position; }, 5000);
}

// Runs the request with both streams collected in the result, apart from each other. Without a
// second argument the interruption check stays empty.
FlashResult runInfo(const InfoRequest &request, std::function<bool()> interrupted = {})
{
    FlashResult result;
    FlashIo io;
    // The size is passed along because a string_view need not end in a null character.
    io.out = [&result](std::string_view text) { result.out += QString::fromUtf8(text.data(), qsizetype(text.size())); };
    io.err = [&result](std::string_view text) { result.err += QString::fromUtf8(text.data(), qsizetype(text.size())); };
    io.interrupted = std::move(interrupted);
    result.code = RunInfo(request, io);
    return result;
}

DeviceAddress local(int port)
{
    return {"127.0.0.1", port};
}

// The devices of a row, each on its own port.
struct Devices
{
    std::vector<std::unique_ptr<SimServer>> sims;
    std::vector<DeviceAddress> targets;

    explicit Devices(const QList<int> &kinds)
    {
        for (const int kind : kinds) {
            if (kind == Unreachable || kind == Again) {
                targets.push_back(kind == Again ? targets.back() : local(deadPort()));
                continue;
            }
            sims.push_back(std::make_unique<SimServer>(
                simOptions(kind == NoVersion ? QStringList{"--firmware-version", "none"} : QStringList{})));
            sims.back()->start();
            targets.push_back(local(sims.back()->port()));
        }
    }
};

QString peer(const DeviceAddress &target)
{
    return QStringLiteral("127.0.0.1:%1").arg(target.port);
}

} // namespace

// The slots ending in _data fill the tables of their namesakes; json() and interrupted() have none
// and run once.
class tst_FlashInfo : public QObject
{
    Q_OBJECT
private slots:
    void oneDevice_data();
    void oneDevice();
    void manyDevices_data();
    void manyDevices();
    void busyDevice_data();
    void busyDevice();
    void json();
    void interrupted();
};

void tst_FlashInfo::oneDevice_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<int>("position"); // switched on there first; 0 leaves it off
    QTest::addColumn<int>("collectMs");
    QTest::addColumn<QString>("line"); // %1 the port, %2 the current the simulator draws
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("why"); // on standard error; empty: nothing there

    // A device that has said all there is to say is left at once: a whole minute is never waited.
    const int all = 60000;
    QTest::newRow("switched on") << QStringList{"--firmware-version", "2"} << 117 << all
                                 << QStringLiteral("127.0.0.1:%1 version 02 position 117 (91°) current %2 mA") << 0
                                 << QString();
    QTest::newRow("switched off") << QStringList{"--firmware-version", "10"} << 0 << all
                                  << QStringLiteral("127.0.0.1:%1 version 0A position 0 (off) current %2 mA") << 0
                                  << QString();
    QTest::newRow("beyond half a turn") << QStringList{"--firmware-version", "255"} << 255 << all
                                        << QStringLiteral("127.0.0.1:%1 version FF position 255 (198°) current %2 mA")
                                        << 0 << QString();
    QTest::newRow("position 9 reads 7°") << QStringList{} << 9 << all
                                         << QStringLiteral("127.0.0.1:%1 version 01 position 9 (7°) current %2 mA")
                                         << 0 << QString();
    QTest::newRow("version 0: none known")
        << QStringList{"--firmware-version", "0"} << 116 << all
        << QStringLiteral("127.0.0.1:%1 version XX position 116 (90°) current %2 mA") << 3
        << QStringLiteral("reports version 0");
    QTest::newRow("never sends its version")
        << QStringList{"--firmware-version", "none"} << 58 << 1500
        << QStringLiteral("127.0.0.1:%1 version XX position 58 (45°) current %2 mA") << 3
        << QStringLiteral("did not report its version within 1500 ms");
}

void tst_FlashInfo::oneDevice()
{
    QFETCH(QStringList, simArgs);
    QFETCH(int, position);
    QFETCH(int, collectMs);
    QFETCH(QString, line);
    QFETCH(int, exitCode);
    QFETCH(QString, why);

    SimServer device(simOptions(simArgs));
    device.start();
    if (position != 0)
        QVERIFY(setPosition(device, position));
    FlashRig rig;
    InfoRequest request;
    request.devices = {local(device.port())};
    request.collectMs = collectMs;
    request.logPath = rig.path(QStringLiteral("info.log")).toStdString();

    // Started after the simulator is up and switched on, so that only the run itself is timed.
    QElapsedTimer clock;
    clock.start();
    const FlashResult result = runInfo(request);

    // The current comes from the simulator's own counters, so no row has to state it. The first
    // arg() fills %1 with the port, the second %2.
    QCOMPARE(result.outLines(), QStringList{line.arg(device.port()).arg(device.counters().current)});
    QCOMPARE(result.code, exitCode);
    // Even a row that expects a complaint must not get the hint about one client at a time: this
    // device did report something, so it was not busy with another.
    if (why.isEmpty())
        QVERIFY2(result.err.isEmpty(), qPrintable(result.err));
    else
        QVERIFY2(result.err.contains(why) && !result.err.contains(QStringLiteral("one client")), qPrintable(result.err));
    QVERIFY2(clock.elapsed() < 30000, "waited on a device that had reported everything");
    // setPosition() sends no such notice, so the one counted is the run's.
    QCOMPARE(device.counters().connectNotices, 1);
    // The link was closed from this side: the device is free for the next client.
    RawPanel next;
    QVERIFY(next.connectTo(device.port()));
    // Counts this connection and the run's, which makes 2, and one more from setPosition() if the
    // device was switched on first.
    QVERIFY(QTest::qWaitFor([&] { return device.counters().connections == (position != 0 ? 3 : 2); }, 5000));
    QFile log(rig.path(QStringLiteral("info.log")));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString written = QString::fromUtf8(log.readAll());
    QVERIFY2(written.contains(QStringLiteral("ConnectNotice")) && written.contains(QStringLiteral("PositionReport")),
             qPrintable(written));
}

void tst_FlashInfo::manyDevices_data()
{
    QTest::addColumn<QList<int>>("kinds");
    QTest::addColumn<int>("atOnce");
    QTest::addColumn<int>("exitCode");

    // The device without a version is the last to finish, so its line waits for it.
    QTest::newRow("one unreachable") << QList<int>{NoVersion, Answers, Unreachable, Answers} << 8 << 4;
    QTest::newRow("all answer") << QList<int>{Answers, Answers, Answers} << 8 << 0;
    // The codes are 0 and 3, and the worst one wins although the other device answered in full.
    QTest::newRow("one without a version") << QList<int>{Answers, NoVersion} << 8 << 3;
    // Seven devices, two at a time, with the codes 3, 0, 0, 4, 0, 3, 0: the 4 in the middle must
    // outlast the 3 that comes after it.
    QTest::newRow("more than asked at once")
        << QList<int>{NoVersion, Answers, Answers, Unreachable, Answers, NoVersion, Answers} << 2 << 4;
    // Each closes its link before the next one connects.
    QTest::newRow("one at a time, the same device again") << QList<int>{Answers, Again, Again} << 1 << 0;
}

void tst_FlashInfo::manyDevices()
{
    QFETCH(QList<int>, kinds);
    QFETCH(int, atOnce);
    QFETCH(int, exitCode);

    Devices devices(kinds);
    InfoRequest request;
    request.devices = devices.targets;
    request.atOnce = atOnce;
    const FlashResult result = runInfo(request);

    QCOMPARE(result.code, exitCode);
    const QStringList lines = result.outLines();
    QCOMPARE(lines.size(), kinds.size());
    for (qsizetype i = 0; i < kinds.size(); ++i) {
        // XX stands for a device that was reached but gave no version as well as for one never
        // reached; the checks below tell the two apart.
        const QString version = kinds[i] == Answers || kinds[i] == Again ? QStringLiteral("01") : QStringLiteral("XX");
        QVERIFY2(lines[i].startsWith(peer(devices.targets[std::size_t(i)]) + QStringLiteral(" version ") + version),
                 qPrintable(lines[i]));
        const bool reached = kinds[i] != Unreachable;
        // Only a device that was never reached lacks a current. One without a version still
        // reports the rest.
        QCOMPARE(lines[i].endsWith(QStringLiteral(" current -")), !reached);
        QCOMPARE(result.err.contains(QStringLiteral("cannot connect to ") + peer(devices.targets[std::size_t(i)])),
                 !reached);
    }
}

void tst_FlashInfo::busyDevice_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("why");
    QTest::addColumn<bool>("hint"); // the device accepted us: it may be busy with the panel

    // Code 3 goes with a device that takes the connection but tells nothing, code 4 with a link
    // that is lost or never made. The hint makes sense only where something accepted the
    // connection.
    QTest::newRow("left waiting") << QStringLiteral("waiting") << 3 << QStringLiteral("sent nothing within") << true;
    QTest::newRow("dropped") << QStringLiteral("dropped") << 4 << QStringLiteral("the link to") << true;
    QTest::newRow("nothing listens") << QStringLiteral("refused") << 4 << QStringLiteral("cannot connect to") << false;
}

void tst_FlashInfo::busyDevice()
{
    QFETCH(QString, how);
    QFETCH(int, exitCode);
    QFETCH(QString, why);
    QFETCH(bool, hint);

    InfoRequest request;
    // Bounds the row left waiting, the only one where the run has to sit out its time.
    request.collectMs = 1500;
    FlashResult result;
    if (how == QLatin1String("waiting")) {
        SimServer device(simOptions()); // serves one panel at a time
        device.start();
        // Must stay connected until runInfo() has returned, as it holds the one place the
        // simulator has.
        RawPanel panel;
        QVERIFY(panel.connectTo(device.port()));
        QVERIFY(panel.send({13, 18, 0}));
        // Makes sure that the simulator is already serving this panel. Otherwise the run might get
        // there first and be answered.
        QVERIFY(QTest::qWaitFor([&] { return device.counters().connectNotices == 1; }, 5000));
        request.devices = {local(device.port())};
        result = runInfo(request);
        // Still 1: the notice of the run was not taken up while the panel held the device.
        QCOMPARE(device.counters().connectNotices, 1);
    } else if (how == QLatin1String("dropped")) {
        LoopbackDevice device;
        // Closes only once the first notice has come in, so the connection has been made and the
        // run must speak of a lost link, not of a failed connect.
        device.setFrameHandler([](LoopbackDevice &d, const TBytes &frame) {
            if (frame.size() == 3 && frame[1] == 18)
                d.closeClient();
        });
        request.devices = {local(device.port())};
        result = runInfo(request);
    } else {
        request.devices = {local(deadPort())};
        result = runInfo(request);
    }
    QCOMPARE(result.code, exitCode);
    // All three cases print the same empty line, so only the exit code and standard error tell
    // why.
    QVERIFY2(result.last().endsWith(QStringLiteral("version XX position - current -")), qPrintable(result.out));
    QVERIFY2(result.err.contains(why), qPrintable(result.err));
    QVERIFY2(result.err.contains(QStringLiteral("one client at a time")) == hint, qPrintable(result.err));
}

void tst_FlashInfo::json()
{
    SimServer device(simOptions({"--firmware-version", "18"}));
    device.start();
    QVERIFY(setPosition(device, 200));
    SimServer mute(simOptions({"--firmware-version", "none"}));
    mute.start();
    const int dead = deadPort();
    InfoRequest request;
    request.devices = {local(device.port()), local(mute.port()), local(dead)};
    request.json = true;
    const FlashResult result = runInfo(request);

    QCOMPARE(result.code, 4);
    const QStringList lines = result.outLines();
    QCOMPARE(lines.size(), 3);
    QList<QJsonObject> objects;
    for (const QString &line : lines) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
        QVERIFY2(document.isObject(), qPrintable(error.errorString() + QStringLiteral(": ") + line));
        objects << document.object();
        // Milliseconds, never more.
        QVERIFY2(line.contains(QRegularExpression(QStringLiteral("\"seconds\":\\d+\\.\\d{3}[,}]"))), qPrintable(line));
    }
    const QJsonObject &on = objects[0];
    QCOMPARE(on.value(QStringLiteral("host")).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(on.value(QStringLiteral("port")).toInt(), int(device.port()));
    QCOMPARE(on.value(QStringLiteral("version")).toInt(-1), 18);
    QCOMPARE(on.value(QStringLiteral("position")).toInt(-1), 200);
    QCOMPARE(on.value(QStringLiteral("degrees")).toInt(-1), 155);
    QCOMPARE(on.value(QStringLiteral("current")).toInt(-1), int(device.counters().current));
    QVERIFY(on.value(QStringLiteral("seconds")).toDouble(-1) >= 0);
    QCOMPARE(on.value(QStringLiteral("exit_code")).toInt(-1), 0);

    const QJsonObject &silent = objects[1];
    QVERIFY(silent.value(QStringLiteral("version")).isNull());
    QCOMPARE(silent.value(QStringLiteral("position")).toInt(-1), 0);
    QCOMPARE(silent.value(QStringLiteral("degrees")).toInt(-1), 0);
    QCOMPARE(silent.value(QStringLiteral("current")).toInt(-1), 0);
    QCOMPARE(silent.value(QStringLiteral("exit_code")).toInt(-1), 3);

    const QJsonObject &gone = objects[2];
    QCOMPARE(gone.value(QStringLiteral("port")).toInt(), dead);
    for (const char *key : {"version", "position", "degrees", "current"})
        QVERIFY2(gone.value(QLatin1String(key)).isNull(), key);
    QCOMPARE(gone.value(QStringLiteral("exit_code")).toInt(-1), 4);
}

void tst_FlashInfo::interrupted()
{
    SimServer device(simOptions());
    device.start();
    InfoRequest request;
    // The same device twice: one simulator is enough, as neither request should get as far as
    // talking to it.
    request.devices = {local(device.port()), local(device.port())};
    request.json = true;
    // The check says stop from its very first call, so the run is interrupted before any device
    // has been asked.
    const FlashResult result = runInfo(request, [] { return true; });

    QCOMPARE(result.code, 130);
    // Every device still has its object, for the script that reads them.
    QCOMPARE(result.outLines().size(), 2);
    QVERIFY(result.outLines().constFirst().contains(QStringLiteral("\"exit_code\":130")));
    QVERIFY2(result.err.contains(QStringLiteral("interrupted")), qPrintable(result.err));
    // No notice reached the simulator: both objects were written without asking it.
    QCOMPARE(device.counters().connectNotices, 0);
}

QTEST_GUILESS_MAIN(tst_FlashInfo)
#include "tst_flash_info.moc"
