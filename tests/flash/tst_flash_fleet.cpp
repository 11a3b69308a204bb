// kelo-flash's upload to several devices in-process against simulators:
// the lines in the order given with each device's result, the exit code the
// highest, the summary, --max-failures leaving devices unstarted, Ctrl+C with
// several running, every line of standard error and of the traffic log
// naming its device, and the line that sums up progress on a terminal.
#include "FlashRig.h"
#include "flash/fleet/FleetProgress.h"
#include "flash/query/InfoRun.h"
#include "sim/SimArgs.h"
#include "sim/SimServer.h"
#include "support/RefusingPort.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include <memory>
#include <thread>

namespace {

// Starts simulators in this process, runs uploads against them through FlashRig and checks what
// comes out: exit code, standard output, standard error and traffic log. A Fleet turns a list of
// these kinds into simulators and targets that share one index, and the tests match output lines,
// results and counters by it. Standard error is judged by screen(), which plays back carriage
// returns, and by checkErrorLines(), which holds each visible line to a few fixed shapes. The last
// test drives the progress display directly, with no device at all.
enum Kind {
    Ok,          // takes the upload
    Refuses,     // answers the third block with code 4
    Unreachable, // nothing listens
    Slow,        // every reply 300 ms late
};

// Port 0 leaves the choice to the system, so several simulators can run side by side; the number a
// target needs is read from the server once it has started.
SimOptions simOptions(Kind kind)
{
    std::vector<std::string> args = {"--port", "0", "--ramp-rate", "0", "--quiet-status"};
    // The third block gets code 4, and results() looks for that same 4 in the message on standard
    // error.
    if (kind == Refuses)
        args.insert(args.end(), {"--reply", "3:4"});
    if (kind == Slow)
        args.insert(args.end(), {"--reply-delay-ms", "300"});
    return simParseArgs(args).options;
}

// The devices of a row, each on a port of its own; sims[i] is null where nothing listens.
struct Fleet
{
    std::vector<std::unique_ptr<SimServer>> sims;
    std::vector<std::unique_ptr<RefusingPort>> refusing;
    std::vector<DeviceAddress> targets;
    bool held = true; // every unreachable device's port

    explicit Fleet(const QList<int> &kinds)
    {
        for (const int kind : kinds) {
            if (kind == Unreachable) {
                sims.emplace_back();
                refusing.push_back(std::make_unique<RefusingPort>());
                held = held && refusing.back()->port() != 0;
                targets.push_back({"127.0.0.1", refusing.back()->port()});
                continue;
            }
            sims.push_back(std::make_unique<SimServer>(simOptions(Kind(kind))));
            sims.back()->start();
            targets.push_back({"127.0.0.1", sims.back()->port()});
        }
    }
    QString peer(std::size_t i) const { return QStringLiteral("127.0.0.1:%1").arg(targets[i].port); }
};

// What a terminal shows of text: carriage returns go back to the line's start.
QStringList screen(const QString &text)
{
    QStringList lines;
    QString line;
    // Where the next character goes: inside the line after a carriage return, otherwise at its
    // end, never beyond it.
    qsizetype column = 0;
    for (const QChar c : text) {
        if (c == QLatin1Char('\r')) {
            // The old text stays until it is overwritten, so "abcdef", a carriage return and "xy"
            // leave "xycdef". A progress line counts as wiped only if blanks were written over all
            // of it.
            column = 0;
        } else if (c == QLatin1Char('\n')) {
            // A line ended by a newline is kept even when blank, and checkErrorLines() would then
            // reject it, as neither pattern matches an empty line.
            lines << line.trimmed();
            line.clear();
            column = 0;
        } else {
            if (column < line.size())
                line[column] = c;
            else
                line += c;
            ++column;
        }
    }
    // Text without a final newline counts only if something is still visible, so a progress line
    // wiped with blanks adds no entry after the summary.
    if (!line.trimmed().isEmpty())
        lines << line.trimmed();
    return lines;
}

// Every line of standard error names its device, or is the run's own: the
// image named once, the summary, the interruption.
void checkErrorLines(const QString &err, int devices)
{
    static const QRegularExpression named(QStringLiteral("^(kelo-flash: )?127\\.0\\.0\\.1:\\d+: \\S"));
    // Only the Uploading line is matched to its end. For the summary and the interruption the
    // beginning is enough, since the tests compare their whole text themselves.
    static const QRegularExpression own(
        QStringLiteral("^(kelo-flash: (\\d+ devices: |interrupted; every link)|Uploading IMAGE\\.BIN \\(\\d+ bytes, "
                       "SHA-256 [0-9a-f]{64}\\) to \\d+ devices, \\d+ at a time$)"));
    // A failing QVERIFY2 returns from this function only: the test is marked as failed, but its
    // caller goes on with the next statement.
    for (const QString &line : screen(err)) {
        QVERIFY2(named.match(line).hasMatch() || own.match(line).hasMatch(), qPrintable(line));
        if (own.match(line).hasMatch() && line.contains(QStringLiteral(" devices: ")))
            QVERIFY(line.contains(QString::number(devices) + QStringLiteral(" devices: ")));
    }
}

} // namespace

// Qt Test calls a slot ending in _data first and then runs the slot it is named after once for
// each row; progressLine() has no table and runs once.
class tst_FlashFleet : public QObject
{
    Q_OBJECT
private slots:
    void results_data();
    void results();
    void interrupted_data();
    void interrupted();
    void trafficLog_data();
    void trafficLog();
    void progressLine();
};

void tst_FlashFleet::results_data()
{
    QTest::addColumn<QList<int>>("kinds");
    QTest::addColumn<int>("parallel");
    // 0 sets no limit: the mixed rows have two failures and still start all four devices.
    QTest::addColumn<int>("maxFailures");
    QTest::addColumn<bool>("json");
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<QStringList>("results"); // per device, in the order given
    // One exit code per device, also in the order given; the code expected of the whole run is the
    // highest of them.
    QTest::addColumn<QList<int>>("codes");
    QTest::addColumn<QString>("summary");

    const QString ok = QStringLiteral("Transfer OK!");
    const QString refused = QStringLiteral("Error on data sequence!");
    const QString none = QStringLiteral("KELO not found!");
    const QString notStarted = QStringLiteral("Not started!");
    // Used with 8 at a time, which runs all four together, and with 1 at a time. The expected
    // lines are the same, so the order of output must not depend on which device finishes first.
    const QList<int> mixed{Ok, Refuses, Unreachable, Ok};
    for (const bool json : {false, true})
        QTest::addRow("one refusing a block, one unreachable%s", json ? ", JSON" : "")
            << mixed << 8 << 0 << json << false << QStringList{ok, refused, none, ok} << QList<int>{0, 1, 4, 0}
            << QStringLiteral("4 devices: 2 OK, 2 failed, 0 skipped, 0 not started.");
    QTest::newRow("one at a time, on a terminal")
        << mixed << 1 << 0 << false << true << QStringList{ok, refused, none, ok} << QList<int>{0, 1, 4, 0}
        << QStringLiteral("4 devices: 2 OK, 2 failed, 0 skipped, 0 not started.");
    // One device at a time makes the cut predictable: the first succeeds, the second reaches the
    // limit, the other two stay unstarted. The unreachable one is therefore told as not started
    // rather than not found, and the run's code is 6, not the 1 of the refusal.
    for (const bool json : {false, true})
        QTest::addRow("--max-failures 1%s", json ? ", JSON" : "")
            << QList<int>{Ok, Refuses, Ok, Unreachable} << 1 << 1 << json << false
            << QStringList{ok, refused, notStarted, notStarted} << QList<int>{0, 1, 6, 6}
            << QStringLiteral("4 devices: 1 OK, 1 failed, 0 skipped, 2 not started.");
    // Failures are counted, not devices: the first makes one, the success in between changes
    // nothing, the third makes two, and only the fourth is left out.
    QTest::newRow("--max-failures 2: the second failure is the last device started")
        << QList<int>{Unreachable, Ok, Refuses, Ok} << 1 << 2 << false << false
        << QStringList{none, ok, refused, notStarted} << QList<int>{4, 0, 1, 6}
        << QStringLiteral("4 devices: 1 OK, 2 failed, 0 skipped, 1 not started.");
    // One failure against a limit of two: both devices run and the code stays at the 1 of the
    // refusal.
    QTest::newRow("--max-failures never reached") << QList<int>{Ok, Refuses} << 2 << 2 << false << false
                                                  << QStringList{ok, refused} << QList<int>{0, 1}
                                                  << QStringLiteral("2 devices: 1 OK, 1 failed, 0 skipped, 0 not started.");
}

void tst_FlashFleet::results()
{
    QFETCH(QList<int>, kinds);
    QFETCH(int, parallel);
    QFETCH(int, maxFailures);
    QFETCH(bool, json);
    QFETCH(bool, terminal);
    QFETCH(QStringList, results);
    QFETCH(QList<int>, codes);
    QFETCH(QString, summary);

    FlashRig rig;
    Fleet fleet(kinds);
    QVERIFY(fleet.held);
    FlashOptions options = rig.options(0, rig.writeImage(ImageOf(5 * Transfer::BlockPayload)));
    options.targets = fleet.targets;
    options.parallel = parallel;
    options.maxFailures = maxFailures;
    options.json = json;
    const FlashResult f = rig.run(options, ShortTiming(), {}, terminal);

    QCOMPARE(f.code, *std::max_element(codes.cbegin(), codes.cend()));
    const QStringList lines = f.outLines();
    QCOMPARE(lines.size(), kinds.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!json) {
            QCOMPARE(lines[i], fleet.peer(std::size_t(i)) + QLatin1Char(' ') + results[i]);
            continue;
        }
        const QJsonObject report = QJsonDocument::fromJson(lines[i].toUtf8()).object();
        QCOMPARE(report.value(QStringLiteral("host")).toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(report.value(QStringLiteral("port")).toInt(), fleet.targets[std::size_t(i)].port);
        QCOMPARE(report.value(QStringLiteral("result")).toString(), results[i]);
        QCOMPARE(report.value(QStringLiteral("exit_code")).toInt(-1), codes[i]);
    }
    // A device not started was never connected to.
    for (qsizetype i = 0; i < kinds.size(); ++i)
        if (codes[i] == ToInt(FlashExit::NotStarted) && fleet.sims[std::size_t(i)])
            QCOMPARE(fleet.sims[std::size_t(i)]->counters().connections, 0);

    const QStringList shown = screen(f.err);
    QCOMPARE(shown.constLast(), QStringLiteral("kelo-flash: ") + summary);
    checkErrorLines(f.err, int(kinds.size()));
    // The refusal is told, naming the device.
    const qsizetype refusing = kinds.indexOf(Refuses);
    QVERIFY2(shown.contains(QStringLiteral("kelo-flash: %1: the device answered with code 4.").arg(fleet.peer(std::size_t(refusing)))),
             qPrintable(f.err));
    // The summing-up line was drawn on a terminal, and wiped at the end.
    QCOMPARE(f.err.contains(QStringLiteral("\rDevices: ")), terminal);
    for (const QString &line : shown)
        QVERIFY2(!line.startsWith(QStringLiteral("Devices: ")), qPrintable(line));
    // No device's own progress: a line per device started, not per tenth.
    QVERIFY2(!f.err.contains(QStringLiteral("Bytes sent")), qPrintable(f.err));
}

void tst_FlashFleet::interrupted_data()
{
    QTest::addColumn<bool>("json");
    QTest::newRow("lines") << false;
    QTest::newRow("JSON") << true;
}

// Ctrl+C while two uploads run and two wait: all four are told, the two
// waiting ones never connected to.
void tst_FlashFleet::interrupted()
{
    QFETCH(bool, json);

    FlashRig rig;
    Fleet fleet({Slow, Slow, Slow, Slow});
    // With each reply 300 ms late, twenty blocks leave room to interrupt an upload after its first
    // block and long before its last.
    FlashOptions options = rig.options(0, rig.writeImage(ImageOf(20 * Transfer::BlockPayload)));
    options.targets = fleet.targets;
    options.parallel = 2;
    options.json = json;

    // Atomic, as it is set on this thread while the run reads it on another.
    std::atomic<bool> stop{false};
    FlashResult f;
    // The run blocks until it is over, so it gets a thread of its own while this one watches the
    // counters. f is written there and may be read only after join().
    std::thread run([&] { f = rig.run(options, ShortTiming(), [&stop] { return stop.load(); }); });
    // Waits for a block on both devices, so the stop hits two transfers under way and not a
    // connection still being made.
    const bool underWay = QTest::qWaitFor(
        [&] { return fleet.sims[0]->counters().blocks >= 1 && fleet.sims[1]->counters().blocks >= 1; }, 30000);
    // Set even if the wait timed out, and joined before underWay is checked: QVERIFY returns on
    // failure, and destroying a thread still joinable would end the whole test program.
    stop = true;
    run.join();
    QVERIFY(underWay);

    QCOMPARE(f.code, ToInt(FlashExit::Interrupted));
    const QStringList lines = f.outLines();
    QCOMPARE(lines.size(), 4);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (json) {
            const QJsonObject report = QJsonDocument::fromJson(lines[i].toUtf8()).object();
            QCOMPARE(report.value(QStringLiteral("port")).toInt(), fleet.targets[std::size_t(i)].port);
            // The two devices that were waiting carry this code too, unlike those left out by
            // --max-failures, which get NotStarted.
            QCOMPARE(report.value(QStringLiteral("exit_code")).toInt(), ToInt(FlashExit::Interrupted));
        } else {
            QCOMPARE(lines[i], fleet.peer(std::size_t(i)) + QStringLiteral(" Aborted!"));
        }
    }
    QCOMPARE(fleet.sims[2]->counters().connections, 0);
    QCOMPARE(fleet.sims[3]->counters().connections, 0);
    QCOMPARE(fleet.sims[0]->counters().uploadsCompleted, 0);
    const QStringList shown = screen(f.err);
    // The summary tells apart what the lines do not: all four read Aborted!, but the two cut short
    // count as failed and the two waiting as not started.
    QCOMPARE(shown.constLast(), QStringLiteral("kelo-flash: 4 devices: 0 OK, 2 failed, 0 skipped, 2 not started."));
    QVERIFY(shown.contains(QStringLiteral("kelo-flash: interrupted; every link is closed.")));
    QVERIFY(shown.contains(QStringLiteral("kelo-flash: %1: interrupted; the link is closed.").arg(fleet.peer(0))));
    checkErrorLines(f.err, 4);
}

void tst_FlashFleet::trafficLog_data()
{
    QTest::addColumn<bool>("info");
    QTest::newRow("upload") << false;
    QTest::newRow("--info") << true;
}

// Two devices' lines interleave in one log: each begins with its device.
void tst_FlashFleet::trafficLog()
{
    QFETCH(bool, info);

    FlashRig rig;
    Fleet fleet({Ok, Ok});
    const QString logPath = rig.path(QStringLiteral("traffic.log"));
    int code = -1;
    if (info) {
        InfoRequest request;
        request.devices = fleet.targets;
        request.logPath = QFile::encodeName(logPath).toStdString();
        FlashIo io;
        std::mutex mutex;
        io.out = io.err = [&mutex](std::string_view) { const std::lock_guard<std::mutex> lock(mutex); };
        code = RunInfo(request, io);
    } else {
        FlashOptions options = rig.options(0, rig.writeImage(ImageOf(3 * Transfer::BlockPayload)));
        options.targets = fleet.targets;
        options.logPath = QFile::encodeName(logPath).toStdString();
        code = rig.run(options, ShortTiming()).code;
    }
    QCOMPARE(code, 0);

    QFile file(logPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // "2025-03-14 09:26:53.589 TX       127.0.0.1:4000 ConnectNotice"; a
    // line that only names the device names it once: "CONNECT  127.0.0.1:4000".
    static const QRegularExpression line(QStringLiteral("^\\S+ \\S+ \\S+ +(127\\.0\\.0\\.1:\\d+)(?: (.+))?$"));
    QSet<QString> named;
    QStringList connectNotices;
    for (const QString &text : lines) {
        if (text.endsWith(QStringLiteral(" log opened")))
            continue;
        const QRegularExpressionMatch m = line.match(text);
        QVERIFY2(m.hasMatch(), qPrintable(text));
        QVERIFY2(m.captured(2) != m.captured(1), qPrintable(text)); // never twice
        named.insert(m.captured(1));
        if (m.captured(2) == QStringLiteral("ConnectNotice"))
            connectNotices << m.captured(1);
    }
    QCOMPARE(named, (QSet<QString>{fleet.peer(0), fleet.peer(1)}));
    connectNotices.sort();
    QStringList both{fleet.peer(0), fleet.peer(1)};
    both.sort();
    QCOMPARE(connectNotices, both); // frames, named by the log's writer, too
}

// The line itself, and that whole lines written meanwhile go above it.
void tst_FlashFleet::progressLine()
{
    QString drawn;
    FleetProgress progress([&drawn](std::string_view text) { drawn += QString::fromUtf8(text.data(), qsizetype(text.size())); },
                           true, 64, 256000);
    for (std::size_t i = 0; i < 10; ++i)
        progress.Started(i);
    for (std::size_t i = 0; i < 3; ++i)
        progress.Finished(i, i == 2);
    progress.Acknowledged(0, 256000);
    progress.Acknowledged(1, 256000);
    progress.Acknowledged(3, 100000);
    const QString line = QString::fromStdString(progress.Line());
    QCOMPARE(line, QStringLiteral("Devices: 3 of 64 done, 1 failed, 7 running; 612 of 16384 kB sent (3%)"));

    progress.Redraw();
    const QString before = drawn;
    // Standard output, on the same terminal here.
    progress.Print([&drawn](std::string_view text) { drawn += QString::fromUtf8(text.data(), qsizetype(text.size())); },
                   "127.0.0.1:4000 Transfer OK!\n");
    progress.Done();
    QCOMPARE(before, QLatin1Char('\r') + line);
    // Wiped before the line printed, and not drawn again after Done.
    progress.Redraw();
    QCOMPARE(screen(drawn), QStringList{QStringLiteral("127.0.0.1:4000 Transfer OK!")});

    // One line on a terminal also at its widest for 64 devices: every count
    // of two digits, every byte sent.
    FleetProgress widest([](std::string_view) {}, true, 64, 256000);
    for (std::size_t i = 0; i < 64; ++i) {
        widest.Started(i);
        widest.Acknowledged(i, 256000);
    }
    for (std::size_t i = 0; i < 54; ++i)
        widest.Finished(i, i < 53);
    const std::string wide = widest.Line();
    QCOMPARE(wide.find("54 of 64 done, 53 failed, 10 running; 16384 of 16384 kB sent (100%)") != std::string::npos, true);
    QVERIFY2(wide.size() < 80, wide.c_str());
}

QTEST_GUILESS_MAIN(tst_FlashFleet)
#include "tst_flash_fleet.moc"
