// What kelo-flash adds around one device's upload, in-process against the
// simulator: --skip-current and --expect-version, --retries after a dropped
// link or a time-out (and none after a refusal), and --progress json.
#include "FlashRig.h"
#include "flash/upload/RetryPause.h"
#include "sim/SimServer.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// Runs whole uploads through RunFlash against a simulated device and checks both ends: what the
// uploader printed, logged and returned, and what the device counted. Each test reads a row, sets
// up a SimServer with the faults that row asks for, lets FlashRig write an image into a temporary
// folder, and calls runFlash(), which gathers the outcome in a Run. TestTiming() keeps time-outs
// and pauses short enough for failing uploads to finish quickly. The simulator has to be started
// before its port is put into the options. SimOptions is declared a metatype here so that the rows
// of progressJson_data() can carry one.
Q_DECLARE_METATYPE(SimOptions)

namespace {

// Pauses of 50, 100 and then 200 ms: the pause doubles per retry and stops at the cap, so three
// retries show both the growth and the limit. The retry lines expected in retries_data() name
// these numbers and have to change with them.
FlashTiming TestTiming()
{
    FlashTiming timing = ShortTiming();
    timing.retryPauseMs = 50;
    timing.retryPauseMaxMs = 200;
    return timing;
}

// What one run left behind, already split up for the checks. The code starts at -1, which none of
// the rows expects, so a run that never set it cannot pass.
struct Run
{
    int code = -1;
    QStringList out;
    QString err;
    QList<QJsonObject> progress; // the --progress json objects, in order
    // Stays empty without --json or when nothing was printed; reading a key then gives the
    // caller's default.
    QJsonObject report;          // with --json
    qint64 ms = 0;
};

// Runs kelo-flash in-process; interruptWhen, if given, is Ctrl+C as soon as
// standard error holds that text.
Run runFlash(const FlashOptions &options, const FlashTiming &timing, const QString &interruptWhen = {})
{
    Run run;
    QString err;
    FlashIo io;
    QString out;
    io.out = [&out](std::string_view text) { out += QString::fromUtf8(text.data(), qsizetype(text.size())); };
    io.err = [&err](std::string_view text) { err += QString::fromUtf8(text.data(), qsizetype(text.size())); };
    if (!interruptWhen.isEmpty())
        io.interrupted = [&err, interruptWhen] { return err.contains(interruptWhen); };
    QElapsedTimer clock;
    clock.start();
    run.code = RunUpload(options, io, timing);
    run.ms = clock.elapsed();
    run.out = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    run.err = err;
    for (const QString &line : err.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!line.startsWith(QLatin1Char('{')))
            continue;
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        run.progress << (error.error == QJsonParseError::NoError ? doc.object() : QJsonObject{{"unparsed", line}});
    }
    if (options.json && !run.out.isEmpty())
        run.report = QJsonDocument::fromJson(run.out.constLast().toUtf8()).object();
    return run;
}

// Gives an empty string if the file cannot be opened. In retries() that still fails the test, as
// at least one "started" line is expected in the log.
QString contentsOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

// Qt Test calls each test once for every row of the _data() function of the same name. The tests
// that upload build their own simulator and folder per call, so no counter, version or image
// carries over from one row to the next.
class tst_FlashAttempts : public QObject
{
    Q_OBJECT
private slots:
    void expectVersion_data();
    void expectVersion();
    void retries_data();
    void retries();
    void retryPauses_data();
    void retryPauses();
    void interruptedPause();
    void progressJson_data();
    void progressJson();
};

void tst_FlashAttempts::expectVersion_data()
{
    QTest::addColumn<int>("version"); // the device's, before, -1 none; the simulator counts it up by one on an upload
    QTest::addColumn<bool>("skipCurrent");
    QTest::addColumn<bool>("verify");
    // Compared with the version before the upload under --skip-current, and with the version after
    // it under --verify.
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("out");
    QTest::addColumn<QString>("err"); // a diagnostic, in part; empty: none

    const QString ok = QStringLiteral("Transfer OK!");
    QTest::newRow("--skip-current, the device current") << 0x1A << true << false << 0x1A << 0
                                                        << QStringList{QStringLiteral("already at version 1A")}
                                                        << QString();
    // The skip ends the run before there is anything to verify, so the "version A -> B" line is
    // not printed.
    QTest::newRow("--skip-current with --verify, the device current")
        << 3 << true << true << 3 << 0 << QStringList{QStringLiteral("already at version 03")} << QString();
    QTest::newRow("--skip-current, the device behind") << 2 << true << true << 3 << 0
                                                       << QStringList{QStringLiteral("version 02 -> 03"), ok}
                                                       << QString();
    // Only an equal version counts as current: 4 is not 3, so the image is sent. The simulator
    // then stands at 5, which goes unnoticed because this row does not verify.
    QTest::newRow("--skip-current, the device ahead is not current") << 4 << true << false << 3 << 0
                                                                     << QStringList{ok} << QString();
    // An unknown version does not count as current, and the upload goes ahead with a diagnostic.
    // The wait is the 300 ms set in expectVersion(), which the message gives as 1 s.
    QTest::newRow("--skip-current, no version reported") << -1 << true << false << 3 << 0 << QStringList{ok}
                                                         << QStringLiteral("reported no version within 1 s, so it "
                                                                           "may not be current: uploading.");
    QTest::newRow("--expect-version, the right one") << 1 << false << true << 2 << 0
                                                     << QStringList{QStringLiteral("version 01 -> 02"), ok}
                                                     << QString();
    // The transfer itself succeeds and prints its OK; the version found afterwards, 02 instead of
    // 07, is what turns the exit code into 5.
    QTest::newRow("--expect-version, a wrong one") << 1 << false << true << 7 << 5
                                                   << QStringList{QStringLiteral("version 01 -> 02"), ok}
                                                   << QStringLiteral("reports version 02, not 07 as expected");
}

void tst_FlashAttempts::expectVersion()
{
    QFETCH(int, version);
    QFETCH(bool, skipCurrent);
    QFETCH(bool, verify);
    QFETCH(int, expected);
    QFETCH(int, exitCode);
    QFETCH(QStringList, out);
    QFETCH(QString, err);

    SimOptions simOptions;
    simOptions.port = 0;
    simOptions.statusMs = 0;
    // Keeps the -1 of the silent row from wrapping to 255 in the byte. The 1 used instead is not
    // reported, since the next line switches the report off.
    simOptions.version = std::uint8_t(std::max(version, 1));
    simOptions.reportVersion = version >= 0;
    SimServer device(simOptions);
    // Port 0 asks the system for a free port, so device.port() is read only after the start.
    device.start();
    FlashRig rig;
    FlashOptions options = rig.options(device.port(), rig.writeImage(ImageOf(5000)));
    FlashTiming timing = TestTiming();
    if (version < 0)
        timing.versionWaitMs = 300; // it will not come
    options.skipCurrent = skipCurrent;
    options.verify = verify;
    options.expectVersion = std::uint8_t(expected);

    const Run run = runFlash(options, timing);

    QCOMPARE(run.code, exitCode);
    QCOMPARE(run.out, out);
    if (err.isEmpty())
        QVERIFY2(!run.err.contains(QStringLiteral("kelo-flash: ")), qPrintable(run.err));
    else
        QVERIFY2(run.err.contains(err), qPrintable(run.err));
    // Whether the device should have seen an upload follows from the first line expected on
    // standard output.
    const bool skipped = out.constFirst().startsWith(QStringLiteral("already"));
    // One copy of the counters, so the three checks below look at the same moment.
    const SimCounters seen = device.counters();
    QCOMPARE(seen.connections, 1); // asked on the upload's own connection
    QCOMPARE(seen.updateStarts, skipped ? 0 : 1);
    QCOMPARE(seen.sizeFrames, skipped ? 0 : 1);
}

void tst_FlashAttempts::retries_data()
{
    QTest::addColumn<int>("dropAfter");       // bytes; 0: no drop
    QTest::addColumn<int>("replyFaultBlock"); // a block answered with replyFaultCode; 0: none
    QTest::addColumn<int>("replyFaultCode");  // SimNoReply: not answered at all
    // How often the fault strikes: 1 spoils the first attempt only, 0 spoils every attempt.
    QTest::addColumn<int>("faultTimes");
    QTest::addColumn<int>("retries");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<QStringList>("logged"); // the retry lines of the traffic log, in part

    QTest::newRow("a link dropped once: OK after 2 attempts")
        << 8000 << 0 << 0 << 1 << 2 << 0 << 2
        << QStringList{QStringLiteral("attempt 2 of 3, after 50 ms; attempt 1 ended: Aborted! (link failure: The "
                                      "device closed the connection.)")};
    // The device stays connected but leaves block 3 unanswered. The attempt ends when the reply
    // time-out of 1500 ms from ShortTiming() runs out, and that is retried just as a lost link is.
    QTest::newRow("a reply missing once: OK after 2 attempts")
        << 0 << 3 << SimNoReply << 1 << 2 << 0 << 2
        << QStringList{QStringLiteral("attempt 2 of 3, after 50 ms; attempt 1 ended: Timeout1! (time-out)")};
    // Three retries make four attempts with pauses of 50, 100 and 200 ms between them. The exit
    // code is that of the last attempt, 4 for the failed link.
    QTest::newRow("a link dropped every time: given up after 1 + 3 attempts, the pause growing to its most")
        << 8000 << 0 << 0 << 0 << 3 << 4 << 4
        << QStringList{QStringLiteral("attempt 2 of 4, after 50 ms"), QStringLiteral("attempt 3 of 4, after 100 ms"),
                       QStringLiteral("attempt 4 of 4, after 200 ms")};
    // Two retries are allowed and the refusal would come every time, yet one attempt is expected:
    // the device has answered, and its answer is final.
    QTest::newRow("a block refused: no retry") << 0 << 2 << 4 << 0 << 2 << 1 << 1 << QStringList{};
    // The fault would strike only once, so a second attempt would succeed; exit code 4 shows that
    // none was made.
    QTest::newRow("no --retries: one attempt") << 8000 << 0 << 0 << 1 << 0 << 4 << 1 << QStringList{};
}

void tst_FlashAttempts::retries()
{
    QFETCH(int, dropAfter);
    QFETCH(int, replyFaultBlock);
    QFETCH(int, replyFaultCode);
    QFETCH(int, faultTimes);
    QFETCH(int, retries);
    QFETCH(int, exitCode);
    QFETCH(int, attempts);
    QFETCH(QStringList, logged);

    SimOptions simOptions;
    simOptions.port = 0;
    simOptions.statusMs = 0;
    simOptions.dropAfterBytes = dropAfter;
    if (replyFaultBlock > 0)
        simOptions.replyFaults.push_back({replyFaultBlock, replyFaultCode});
    simOptions.faultTimes = faultTimes;
    SimServer device(simOptions);
    device.start();
    FlashRig rig;
    const QByteArray image = ImageOf(20000);
    FlashOptions options = rig.options(device.port(), rig.writeImage(image));
    options.json = true;
    options.retries = retries;
    options.logPath = QFile::encodeName(rig.path(QStringLiteral("flash.log"))).toStdString();

    const Run run = runFlash(options, TestTiming());

    QCOMPARE(run.code, exitCode);
    QCOMPARE(run.report.value(QStringLiteral("exit_code")).toInt(-1), exitCode);
    QCOMPARE(run.report.value(QStringLiteral("attempts")).toInt(-1), attempts);
    // Each attempt on a new connection, from the size frame; counted on the
    // device's thread, and no more can come once the run has ended.
    QTRY_COMPARE_WITH_TIMEOUT(device.counters().connections, attempts, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(device.counters().sizeFrames, attempts, 10000);
    QCOMPARE(run.err.count(QStringLiteral("trying again in")), attempts - 1);
    if (exitCode == 0) {
        QCOMPARE(run.report.value(QStringLiteral("bytes_sent")).toInteger(), qint64(image.size()));
        // The device keeps the image only once its last reply has gone out.
        QTRY_COMPARE_WITH_TIMEOUT(device.counters().uploadsCompleted, 1, 10000);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(device.lastImage().data()), qsizetype(device.lastImage().size())),
                 image);
    }
    const QString log = contentsOf(rig.path(QStringLiteral("flash.log")));
    QStringList retryLines;
    for (const QString &line : log.split(QLatin1Char('\n')))
        if (line.contains(QStringLiteral("UPLOAD   attempt ")))
            retryLines << line;
    QCOMPARE(retryLines.size(), logged.size());
    for (qsizetype i = 0; i < logged.size(); ++i)
        QVERIFY2(retryLines[i].contains(logged[i]), qPrintable(retryLines[i]));
    QCOMPARE(log.count(QStringLiteral("UPLOAD   started: ")), attempts);
}

void tst_FlashAttempts::retryPauses_data()
{
    QTest::addColumn<int>("retry");
    QTest::addColumn<int>("ms");

    QTest::newRow("first") << 1 << 1000;
    QTest::newRow("second") << 2 << 2000;
    QTest::newRow("third") << 3 << 4000;
    QTest::newRow("fifth") << 5 << 16000;
    // Doubling from 1000 would give 32000 for the sixth retry; the cap makes it 30000.
    QTest::newRow("sixth, at the most") << 6 << 30000;
    // Doubling 99 times goes far beyond any integer type, so the cap has to take hold before the
    // value overflows.
    QTest::newRow("far beyond, no overflow") << 100 << 30000;
}

void tst_FlashAttempts::retryPauses()
{
    QFETCH(int, retry);
    QFETCH(int, ms);

    const FlashTiming defaults;
    // Uses the defaults of FlashTiming and not TestTiming(), so the rows pin the pauses a user
    // gets.
    QCOMPARE(RetryPauseMs(retry, defaults.retryPauseMs, defaults.retryPauseMaxMs), ms);
}

// Ctrl+C during the pause before a retry ends it at once: no further attempt.
void tst_FlashAttempts::interruptedPause()
{
    SimOptions simOptions;
    simOptions.port = 0;
    simOptions.statusMs = 0;
    simOptions.dropAfterBytes = 8000;
    SimServer device(simOptions);
    device.start();
    FlashRig rig;
    FlashOptions options = rig.options(device.port(), rig.writeImage(ImageOf(20000)));
    options.json = true;
    options.retries = 3;
    FlashTiming timing = TestTiming();
    // Ten minutes, so that only the interruption can end the pause in time. The cap is raised as
    // well, or the 200 ms of TestTiming() would cut the pause short.
    timing.retryPauseMs = 600000;
    timing.retryPauseMaxMs = 600000;

    // The text is printed when the pause is announced, so the interruption falls after the failed
    // first attempt and before a second.
    const Run run = runFlash(options, timing, QStringLiteral("trying again in"));

    // The shell's convention for a program ended by Ctrl+C: 128 plus signal number 2.
    QCOMPARE(run.code, 130);
    QCOMPARE(run.report.value(QStringLiteral("result")).toString(), QStringLiteral("Aborted!"));
    QCOMPARE(run.report.value(QStringLiteral("attempts")).toInt(), 1);
    QVERIFY2(run.err.contains(QStringLiteral("interrupted; the link is closed")), qPrintable(run.err));
    // Far below the ten minutes of the pause, with ample room for a slow machine.
    QVERIFY2(run.ms < 60000, qPrintable(QString::number(run.ms)));
    QCOMPARE(device.counters().connections, 1);
}

void tst_FlashAttempts::progressJson_data()
{
    QTest::addColumn<SimOptions>("device");
    QTest::addColumn<QStringList>("args"); // of the upload's: verify, quiet, skip, retries
    // Entries read "attempt phase". Objects that repeat the phase before them are folded into one
    // entry.
    QTest::addColumn<QStringList>("phases"); // each change, with its attempt
    QTest::addColumn<int>("exitCode");

    SimOptions plain;
    plain.port = 0;
    plain.statusMs = 0;
    plain.replyDelayMs = 5; // long enough that the blocks' objects must be thinned out
    SimOptions clearing = plain;
    // Well within the 1500 ms that ShortTiming() allows for clearing, so it adds a phase and no
    // time-out.
    clearing.clearingMs = 300;
    SimOptions dropOnce = plain;
    dropOnce.dropAfterBytes = 8000;
    dropOnce.faultTimes = 1;
    SimOptions refusing = plain;
    refusing.replyFaults.push_back({2, 4});

    const QStringList upload{"1 connect", "1 size", "1 blocks", "1 done"};
    QTest::newRow("an upload") << plain << QStringList{} << upload << 0;
    QTest::newRow("also with --quiet") << plain << QStringList{"quiet"} << upload << 0;
    QTest::newRow("clearing first") << clearing << QStringList{}
                                    << QStringList{"1 connect", "1 size", "1 clearing", "1 blocks", "1 done"} << 0;
    QTest::newRow("--verify") << plain << QStringList{"verify"}
                              << QStringList{"1 connect", "1 size", "1 blocks", "1 verify", "1 done"} << 0;
    // Attempt 1 ends without a "done": that phase closes the whole run, not each attempt.
    QTest::newRow("a retry") << dropOnce << QStringList{"retries"}
                             << QStringList{"1 connect", "1 size", "1 blocks", "2 connect", "2 size", "2 blocks",
                                            "2 done"}
                             << 0;
    // The phases are those of a good upload, as a failed run also closes with "done"; only the
    // exit code tells them apart.
    QTest::newRow("a block refused") << refusing << QStringList{} << upload << 1;
    QTest::newRow("skipped") << plain << QStringList{"skip"} << QStringList{"1 connect", "1 done"} << 0;
}

void tst_FlashAttempts::progressJson()
{
    QFETCH(SimOptions, device);
    QFETCH(QStringList, args);
    QFETCH(QStringList, phases);
    QFETCH(int, exitCode);

    SimServer sim(device);
    sim.start();
    FlashRig rig;
    // 150 full blocks and 7 bytes over make 151 blocks. At 5 ms per reply they take at least 755
    // ms, long enough for the limit on objects per second to matter.
    const int imageSize = 150 * 1435 + 7;
    FlashOptions options = rig.options(sim.port(), rig.writeImage(ImageOf(imageSize)));
    options.progress = FlashOptions::Progress::Json;
    options.verify = args.contains(QStringLiteral("verify"));
    options.quiet = args.contains(QStringLiteral("quiet"));
    options.retries = args.contains(QStringLiteral("retries")) ? 2 : 0;
    if (args.contains(QStringLiteral("skip"))) {
        options.skipCurrent = true;
        // The version the simulator starts with, whatever it is, so the device counts as current.
        options.expectVersion = device.version;
    }

    const Run run = runFlash(options, TestTiming());

    QCOMPARE(run.code, exitCode);
    // The human progress gives way; only objects and diagnostics are left.
    QVERIFY2(!run.err.contains(QStringLiteral("Bytes sent")) && !run.err.contains(QStringLiteral("Uploading")),
             qPrintable(run.err));
    QVERIFY(!run.progress.isEmpty());
    QStringList changes;
    int blocksObjects = 0;
    qint64 bytes = 0;
    for (const QJsonObject &o : run.progress) {
        QVERIFY2(!o.contains(QStringLiteral("unparsed")), qPrintable(o.value(QStringLiteral("unparsed")).toString()));
        QCOMPARE(o.value(QStringLiteral("host")).toString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(o.value(QStringLiteral("port")).toInt(), int(sim.port()));
        QCOMPARE(o.value(QStringLiteral("image_size")).toInteger(), qint64(imageSize));
        QCOMPARE(o.value(QStringLiteral("blocks")).toInt(), 151);
        const QString change = QString::number(o.value(QStringLiteral("attempt")).toInt()) + QLatin1Char(' ') +
                               o.value(QStringLiteral("phase")).toString();
        if (changes.isEmpty() || changes.constLast() != change) {
            changes << change;
            // The floor returns to 0 with each new phase, because a retry begins counting from the
            // start.
            bytes = 0;
        }
        // Within an attempt the counts only grow, block k of n naming the bytes.
        const qint64 now = o.value(QStringLiteral("bytes")).toInteger(-1);
        // A missing count reads as -1 and fails here, as the floor is never below 0.
        QVERIFY(now >= bytes && now <= imageSize);
        bytes = now;
        // Rounds up to whole blocks: 0 bytes give block 0, 1435 give 1, and the full 215257 give
        // 151.
        QCOMPARE(o.value(QStringLiteral("block")).toInteger(), (now + 1434) / 1435);
        QVERIFY(o.value(QStringLiteral("bytes_per_second")).toInteger(-1) >= 0);
        if (o.value(QStringLiteral("phase")).toString() == QStringLiteral("blocks"))
            ++blocksObjects;
    }
    QCOMPARE(changes, phases);
    // At most ten a second, beside the one that began the phase.
    QVERIFY2(blocksObjects <= run.ms / 100 + 3, qPrintable(QString::number(blocksObjects)));
    const QJsonObject done = run.progress.constLast();
    QCOMPARE(done.value(QStringLiteral("exit_code")).toInt(-1), exitCode);
    // The closing object carries the same words as the last line on standard output, on success,
    // refusal and skip alike.
    QCOMPARE(done.value(QStringLiteral("result")).toString(), run.out.constLast());
    // A skipped upload sends no image, so neither a full count nor a speed can be asked of it.
    if (exitCode == 0 && !args.contains(QStringLiteral("skip"))) {
        QCOMPARE(done.value(QStringLiteral("bytes")).toInteger(), qint64(imageSize));
        QVERIFY(done.value(QStringLiteral("bytes_per_second")).toInteger() > 0);
    }
}

// No window is opened, so an application object without a GUI is enough and the test needs no
// display.
QTEST_GUILESS_MAIN(tst_FlashAttempts)
#include "tst_flash_attempts.moc"
