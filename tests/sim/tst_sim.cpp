// The simulated device on loopback, driven by a bare TCP client that plays
// the panel: status, positions, uploads, and the faults it plays on request.

#include "core/Version.h"
#include "sim/SimArgs.h"
#include "sim/SimServer.h"
#include "PanelScript.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Test defaults first, so that a row's own options win.
SimOptions optionsFor(const QStringList &args, QString &error)
{
    // Port 0 lets the system pick a free port, which the tests read back with device.port(), so
    // runs side by side do not collide. Frequent status reports and a fast ramp keep the tests
    // short.
    std::vector<std::string> all = {"--port", "0", "--status-ms", "20", "--ramp-rate", "5000"};
    for (const QString &arg : args)
        all.push_back(arg.toStdString());
    SimArgs parsed = simParseArgs(all);
    // The options are returned even when parsing failed; callers have to check the error before
    // they start the device.
    error = QString::fromStdString(parsed.error);
    // Lines are made and dropped: the log's own code runs under the sanitizers too.
    parsed.options.logSink = [](const std::string &) {};
    return parsed.options;
}

Bytes readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = file.readAll();
    return Bytes(all.begin(), all.end());
}

// Reads status pairs until the device reports `target` twice in a row with the
// same current (the ramp is over); returns that current, or -1.
int settledCurrent(RawPanel &panel, int target)
{
    // Frame values are 0 to 255, so -1 can match neither a reported position nor a reported
    // current and serves as "none seen yet".
    int position = -1;
    int lastCurrent = -1;
    // next() limits the wait for one frame, not the number of frames. This bound ends the loop
    // when a device keeps reporting but never settles.
    for (int frames = 0; frames < 5000; ++frames) {
        const std::optional<RawPanel::Frame> frame = panel.next();
        if (!frame)
            return -1;
        if (frame->reply)
            continue;
        if (frame->type == 9) {
            position = frame->value;
        } else if (frame->type == 8) {
            // A current belongs to the position reported just before it. For target 40, the
            // reports 9/40, 8/12, 9/40, 8/12 return 12 at the second pair.
            if (position == target && frame->value == lastCurrent)
                return lastCurrent;
            // A current seen away from the target is forgotten, so passing through the target on a
            // ramp does not pair up with a later visit.
            lastCurrent = position == target ? frame->value : -1;
        }
    }
    return -1;
}

} // namespace

// Each test that needs a device builds its own, and its panels after it, so no counter or fault
// carries over from one row to the next and the panels are closed before the device is destroyed.
class tst_Sim : public QObject
{
    Q_OBJECT

private slots:
    void commandLine_data();
    void commandLine();
    void statusAfterConnectNotice_data();
    void statusAfterConnectNotice();
    void setPosition_data();
    void setPosition();
    void currentFollowsLoad();
    void servesOnePanelAtATime();
    void upload_data();
    void upload();
    void sequenceError_data();
    void sequenceError();
    void linkFaults_data();
    void linkFaults();
    void refusesConnections_data();
    void refusesConnections();
    void fallsSilent_data();
    void fallsSilent();
};

void tst_Sim::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error"); // the whole error; empty: read

    QTest::newRow("a port by the numbers' rule") << QStringList{"--port", " +6000 "} << QString();
    QTest::newRow("every kind of value") << QStringList{"--firmware-version=none", "--reply", "clearing:7",
                                                        "--drop-mode", "reset", "--save", "x.bin", "--quiet-status",
                                                        "-h"}
                                         << QString();
    QTest::newRow("a number out of range") << QStringList{"--port=65536"}
                                           << QStringLiteral("--port needs a number from 0 to 65535, got '65536'.");
    QTest::newRow("a number or a word")
        << QStringList{"--firmware-version", "x"}
        << QStringLiteral("--firmware-version needs a number from 0 to 255 or 'none', got 'x'.");
    QTest::newRow("a CODE") << QStringList{"--reply=3:256"}
                            << QStringLiteral("--reply needs a CODE from 0 to 255 or 'none', got '3:256'.");
    QTest::newRow("a word") << QStringList{"--drop-mode=drop"}
                            << QStringLiteral("--drop-mode needs 'close' or 'reset', got 'drop'.");
    QTest::newRow("no arguments") << QStringList{"image.bin"} << QStringLiteral("Unexpected argument 'image.bin'.");
    QTest::newRow("--save into a missing folder")
        << QStringList{"--save", "/no/such/dir/R.BIN"}
        << QStringLiteral("--save cannot write '/no/such/dir/R.BIN': there is no folder '/no/such/dir'.");
    QTest::newRow("--save onto a folder") << QStringList{"--save=/"}
                                          << QStringLiteral("--save needs a file name, and '/' is a folder.");
    QTest::newRow("--mute-after with --reboot-after")
        << QStringList{"--reboot-after=500", "--mute-after", "100"}
        << QStringLiteral("--mute-after and --reboot-after each decide what the device does once it falls silent: "
                          "give one of them.");
    QTest::newRow("--version: the program's") << QStringList{"--version", "--save", "/no/such/dir/R.BIN"} << QString();
}

void tst_Sim::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);

    std::vector<std::string> all;
    for (const QString &arg : args)
        all.push_back(arg.toStdString());
    const SimArgs parsed = simParseArgs(all);
    QCOMPARE(QString::fromStdString(parsed.error), error);
    if (!error.isEmpty())
        return;
    if (args.contains(QStringLiteral("--port"))) {
        QCOMPARE(parsed.options.port, 6000);
        return;
    }
    if (args.contains(QStringLiteral("--version"))) {
        QVERIFY(parsed.version);
        QCOMPARE(simVersionText(), std::string("kelo-sim " KELO_VERSION "\n"));
        return;
    }
    QVERIFY(parsed.help);
    QVERIFY(!parsed.options.reportVersion);
    QCOMPARE(parsed.options.replyFaults.size(), std::size_t(1));
    QCOMPARE(parsed.options.replyFaults.front().step, SimStepClearing);
    QCOMPARE(parsed.options.replyFaults.front().code, 7);
    QVERIFY(parsed.options.dropMode == SimDropMode::Reset);
    QCOMPARE(parsed.options.saveImagePath, std::string("x.bin"));
    QVERIFY(parsed.options.quietStatus);
}

void tst_Sim::statusAfterConnectNotice_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("reported"); // -1: no VersionReport at all

    QTest::newRow("version 7") << QStringLiteral("7") << 7;
    QTest::newRow("version 0, none known") << QStringLiteral("0") << 0;
    QTest::newRow("firmware without a version") << QStringLiteral("none") << -1;
}

void tst_Sim::statusAfterConnectNotice()
{
    QFETCH(QString, version);
    QFETCH(int, reported);

    QString error;
    SimServer device(optionsFor({"--firmware-version", version}, error));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    device.start();
    QVERIFY(device.port() != 0);

    RawPanel panel;
    QVERIFY(panel.connectTo(device.port()));
    panel.send(connectNoticeFrame());
    std::optional<RawPanel::Frame> frame;
    if (reported >= 0) {
        frame = panel.next();
        QVERIFY(frame && !frame->reply);
        QCOMPARE(frame->type, 255);
        QCOMPARE(frame->value, reported);
    }
    // Switched off: position 0, current 0, reported again and again, and
    // never a version among them.
    for (int i = 0; i < 3; ++i) {
        frame = panel.next();
        QVERIFY(frame && !frame->reply);
        QCOMPARE(frame->type, 9);
        QCOMPARE(frame->value, 0);
        frame = panel.next();
        QVERIFY(frame && !frame->reply);
        QCOMPARE(frame->type, 8);
        QCOMPARE(frame->value, 0);
    }
    QCOMPARE(device.counters().connectNotices, 1);
    QCOMPARE(panel.garbage(), 0);
}

void tst_Sim::setPosition_data()
{
    QTest::addColumn<QStringList>("args");
    // Sent one after the other without waiting; the last one is the target the device must settle
    // at.
    QTest::addColumn<QList<int>>("positions");

    QTest::newRow("on at 40") << QStringList() << QList<int> {40};
    QTest::newRow("highest value") << QStringList() << QList<int> {255};
    // The device must end where it began, switched off, with no current left.
    QTest::newRow("on, then off") << QStringList() << QList<int> {120, 0};
    QTest::newRow("up, then down") << QStringList() << QList<int> {200, 30};
    QTest::newRow("slow ramp") << QStringList {"--ramp-rate", "400"} << QList<int> {150};
    QTest::newRow("no ramp") << QStringList {"--ramp-rate", "0"} << QList<int> {99};
}

void tst_Sim::setPosition()
{
    QFETCH(QStringList, args);
    QFETCH(QList<int>, positions);

    QString error;
    SimServer device(optionsFor(args, error));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    device.start();
    RawPanel panel;
    QVERIFY(panel.connectTo(device.port()));
    panel.send(connectNoticeFrame());
    for (int p : positions)
        panel.send(setPositionFrame(p));

    const int target = positions.last();
    // A device that never settles gives -1, which fails both checks below: it is neither 0 nor
    // above 0.
    const int current = settledCurrent(panel, target);
    if (target == 0)
        QCOMPARE(current, 0);
    else
        QVERIFY2(current > 0, qPrintable(QString::number(current)));
    // Waits because the counter may lag behind: when the target is 0, the device already reports 0
    // before it has read a single command, and settledCurrent() can return that early.
    QTRY_COMPARE(device.counters().setPositions, int(positions.size()));
    QCOMPARE(device.counters().lastSetPosition, target);
}

void tst_Sim::currentFollowsLoad()
{
    QString error;
    SimServer device(optionsFor({}, error));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    device.start();
    RawPanel panel;
    QVERIFY(panel.connectTo(device.port()));
    panel.send(connectNoticeFrame());

    panel.send(setPositionFrame(40));
    const int low = settledCurrent(panel, 40);
    panel.send(setPositionFrame(200));
    const int high = settledCurrent(panel, 200);
    // A failed wait gives -1 and fails here too: low would not be above 0, or high would not be
    // above low.
    QVERIFY2(low > 0 && high > low, qPrintable(QStringLiteral("%1 mA at 40, %2 mA at 200").arg(low).arg(high)));
}

void tst_Sim::servesOnePanelAtATime()
{
    QString error;
    SimServer device(optionsFor({}, error));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    device.start();

    RawPanel first;
    QVERIFY(first.connectTo(device.port()));
    first.send(connectNoticeFrame());
    QCOMPARE(awaitVersion(first), 1);

    RawPanel second; // waits in the backlog while the first is served
    // The connect succeeds although the device is busy, because the system completes it for a
    // listening socket before the program accepts it.
    QVERIFY(second.connectTo(device.port()));
    second.send(connectNoticeFrame());
    first.send(setPositionFrame(5));
    // The command was sent after the second panel's notice, so once it is counted the device has
    // had its chance to take the second panel, and the connection count must still be 1.
    QTRY_COMPARE(device.counters().setPositions, 1);
    QCOMPARE(device.counters().connections, 1);

    first.close();
    // The notice sent while waiting has been kept by the system and is answered now, without being
    // sent again.
    QCOMPARE(awaitVersion(second), 1);
    QCOMPARE(device.counters().connections, 2);
    QCOMPARE(device.counters().connectNotices, 2);
}

void tst_Sim::upload_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<int>>("answers");       // to the size frame, [end of clearing,] block 1, 2, ...
    QTest::addColumn<QList<int>>("secondAnswers"); // a second attempt on the same link; empty = none

    // One answer belongs to the size frame and one to each block, so an upload of n blocks needs
    // acks(n + 1).
    const auto acks = [](int n) { return QList<int>(n, 0); };
    const QList<int> none;

    QTest::newRow("one whole block") << QStringList() << 1435 << acks(2) << none;
    QTest::newRow("one byte in a padded second block") << QStringList() << 1436 << acks(3) << none;
    // The sequence starts at 0x82 and reaches 0xFF with block 126. Block 127 carries 0x80 and
    // block 130 carries 0x83.
    QTest::newRow("130 blocks, the sequence wraps") << QStringList() << 130 * 1435 << acks(131) << none;
    // No block follows the size frame, so there is one answer. The upload still completes through
    // the final repetition.
    QTest::newRow("empty image") << QStringList() << 0 << acks(1) << none;
    // 3000 bytes make three blocks: 90 when clearing starts, 0 when it ends, then one 0 for each
    // block.
    QTest::newRow("clearing first") << QStringList {"--clearing-ms", "50"} << 3000 << QList<int> {90, 0, 0, 0, 0}
                                    << none;
    QTest::newRow("two uploads in a row") << QStringList() << 2000 << acks(3) << acks(3);

    QTest::newRow("size answered 5") << QStringList {"--reply", "size:5"} << 3000 << QList<int> {5} << none;
    QTest::newRow("size not answered") << QStringList {"--reply", "size:none"} << 3000 << QList<int> {NoAnswer}
                                       << none;
    QTest::newRow("size answered 90 without clearing time")
        << QStringList {"--reply", "size:90"} << 3000 << QList<int> {90, 0, 0, 0, 0} << none;
    QTest::newRow("clearing ends with 4") << QStringList {"--clearing-ms", "30", "--reply", "clearing:4"} << 3000
                                          << QList<int> {90, 4} << none;
    QTest::newRow("clearing never ends") << QStringList {"--clearing-ms", "30", "--reply", "clearing:none"} << 3000
                                         << QList<int> {90, NoAnswer} << none;
    // 5000 bytes would make four blocks, but playUpload stops at the first answer that is not 0,
    // so blocks 3 and 4 are not sent.
    QTest::newRow("block 2 answered 6") << QStringList {"--reply", "2:6"} << 5000 << QList<int> {0, 0, 6} << none;
    QTest::newRow("block 2 not answered") << QStringList {"--reply", "2:none"} << 5000
                                          << QList<int> {0, 0, NoAnswer} << none;
    // The fault is used up by the first attempt, so the second one, on the same link, gets the
    // size answer and all three blocks acknowledged.
    QTest::newRow("block 1 answered 6 once, then all well")
        << QStringList {"--reply", "1:6", "--fault-times", "1"} << 3000 << QList<int> {0, 6} << acks(4);
    QTest::newRow("replies late, in pieces, behind garbage")
        << QStringList {"--reply-delay-ms", "5", "--split-reply", "100", "--split-delay-ms", "1", "--garbage", "3"}
        << 5000 << acks(5) << none;
}

void tst_Sim::upload()
{
    QFETCH(QStringList, args);
    QFETCH(int, size);
    QFETCH(QList<int>, answers);
    QFETCH(QList<int>, secondAnswers);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString savePath = dir.filePath("IMAGE.BIN");
    QString error;
    SimOptions options = optionsFor(args, error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    options.saveImagePath = savePath.toStdString();
    SimServer device(options);
    device.start();

    RawPanel panel;
    QVERIFY(panel.connectTo(device.port()));
    panel.send(connectNoticeFrame());
    int version = awaitVersion(panel);
    QCOMPARE(version, 1);

    const Bytes image = makeImage(size);
    int completed = 0;
    // Both attempts use the same connection and the same image; an empty list means there is no
    // such attempt.
    for (const QList<int> &expected : {answers, secondAnswers}) {
        if (expected.isEmpty())
            continue;
        bool repeated = false;
        // The answers seen must match in number as well as in value. A link that ends or runs out
        // of time adds LinkEnded, which is in no expected list.
        QCOMPARE(playUpload(panel, image, expected, repeated), expected);
        // An upload that broke off is not repeated and must not complete, so the expected version
        // and count stay as they are.
        if (!repeated)
            continue;
        // The repetition goes unanswered: the next thing is the new version.
        ++version;
        ++completed;
        QCOMPARE(awaitVersion(panel), version);
        // The counter is waited for first, and the image and the saved file are read straight
        // after it, so the device must have both ready before it counts the upload.
        QTRY_COMPARE(device.counters().uploadsCompleted, completed);
        QVERIFY(device.lastImage() == image);
        QVERIFY(readFile(savePath) == image);
    }
    // Repeated outside the loop to cover the rows whose upload fails: there the count must still
    // be 0 and the version 1.
    QCOMPARE(device.counters().uploadsCompleted, completed);
    QCOMPARE(device.counters().version, version);
    if (args.contains("--garbage"))
        QVERIFY(panel.garbage() > 0);
}

void tst_Sim::sequenceError_data()
{
    QTest::addColumn<QList<int>>("sequences");
    QTest::addColumn<QList<int>>("answers");

    // Holds 0x82 to 0xFF, 126 values that are all right, followed by the wrong one.
    QList<int> wrapped;
    for (int s = 0x82; s <= 0xFF; ++s)
        wrapped << s;
    wrapped << 0x82; // 0x80 is due after 0xFF

    QTest::newRow("first block 0x83") << QList<int> {0x83} << QList<int> {0, 4};
    QTest::newRow("second block repeats the first's") << QList<int> {0x82, 0x82} << QList<int> {0, 0, 4};
    // 127 zeros, one for the size frame and 126 for the good blocks, and then 4 for the block that
    // restarts at 0x82.
    QTest::newRow("no wrap to 0x80") << wrapped << QList<int>(wrapped.size(), 0) + QList<int> {4};
}

void tst_Sim::sequenceError()
{
    QFETCH(QList<int>, sequences);
    QFETCH(QList<int>, answers);

    QString error;
    SimServer device(optionsFor({}, error));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    device.start();
    RawPanel panel;
    QVERIFY(panel.connectTo(device.port()));
    panel.send(connectNoticeFrame());
    QCOMPARE(awaitVersion(panel), 1);

    bool repeated = false;
    // The image has one block more than there are sequence bytes, so the upload ends because of
    // the device's answer and not because the image ran out.
    const Bytes image = makeImage(int(sequences.size() + 1) * 1435);
    QCOMPARE(playUpload(panel, image, answers, repeated, sequences), answers);
    QVERIFY(!repeated);
    QCOMPARE(device.counters().sequenceErrors, 1);

    // The device is ready for the panel's next attempt, which starts over.
    const Bytes small = makeImage(2000);
    // Without given sequence bytes playUpload starts at 0x82 again, and the device must accept
    // that although the last attempt broke off elsewhere. 2000 bytes make two blocks, hence three
    // answers.
    QCOMPARE(playUpload(panel, small, {0, 0, 0}, repeated), QList<int>({0, 0, 0}));
    QVERIFY(repeated);
    // The version goes from 1 to 2, so the broken attempt has not raised it.
    QCOMPARE(awaitVersion(panel), 2);
    QTRY_COMPARE(device.counters().uploadsCompleted, 1);
    QVERIFY(device.lastImage() == small);
}

void tst_Sim::linkFaults_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("end");
    QTest::addColumn<int>("replyBytes"); // of the reply cut short; -1: no reply in the script

    const int eof = int(RawPanel::End::Eof);
    const int reset = int(RawPanel::End::Reset);
    // Position frames are 3 bytes long, so 7 bytes are two whole frames and the first byte of a
    // third.
    QTest::newRow("close after 7 bytes") << QStringList {"--drop-after", "7"} << "positions" << eof << -1;
    QTest::newRow("reset after 7 bytes") << QStringList {"--drop-after", "7", "--drop-mode", "reset"} << "positions"
                                         << reset << -1;
    // A reply is 1436 bytes long, the start byte, the code and 1434 more, so half of it is 718.
    QTest::newRow("close halfway through the size reply") << QStringList {"--drop-mid-reply", "size"} << "size" << eof
                                                          << 718;
    QTest::newRow("reset halfway through the reply to block 1")
        << QStringList {"--drop-mid-reply", "1", "--drop-mode", "reset"} << "block" << reset << 718;
}

void tst_Sim::linkFaults()
{
    QFETCH(QStringList, args);
    QFETCH(QString, script);
    QFETCH(int, end);
    QFETCH(int, replyBytes);

    QString error;
    SimServer device(optionsFor(args, error));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    device.start();
    RawPanel panel;
    QVERIFY(panel.connectTo(device.port()));

    // No ConnectNotice: nothing but the reply under test comes back.
    if (script == "positions") {
        // The three frames are joined and sent in one call, 9 bytes in all, so that sending does
        // not depend on the link surviving the cut after byte 7.
        Bytes three = setPositionFrame(10);
        for (int p : {20, 30})
            for (std::uint8_t b : setPositionFrame(p))
                three.push_back(b);
        panel.send(three);
    } else {
        panel.send(updateStartFrame());
        panel.send(sizeFrame(5000));
        if (script == "block") {
            // Takes the complete size reply out of the panel's buffer, so that the count below
            // covers the cut reply to block 1 and nothing else.
            QCOMPARE(awaitAnswer(panel, false), 0);
            panel.send(dataBlock(makeImage(5000), 0, 0x82));
        }
    }
    std::size_t bytes = 0;
    // The bytes are counted raw, because next() would not return a reply that is cut short.
    QCOMPARE(int(panel.readToEnd(bytes)), end);
    if (replyBytes >= 0)
        QCOMPARE(int(bytes), replyBytes);
    if (script == "positions") {
        // Byte 7 is counted as received, but the frame it begins is not carried out: two
        // positions, not three.
        QCOMPARE(device.counters().bytesReceived, 7);
        QCOMPARE(device.counters().setPositions, 2);
    }
    QCOMPARE(device.counters().drops, 1);

    // The device serves the next panel as before.
    QVERIFY(panel.connectTo(device.port()));
    // connectTo() has closed the old socket and cleared the buffer and the end state, so the same
    // panel object can read again.
    panel.send(connectNoticeFrame());
    QCOMPARE(awaitVersion(panel), 1);
}

void tst_Sim::refusesConnections_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("afterPanel");

    // The refusal is long so that the checks below find it whatever the load.
    QTest::newRow("at start") << QStringList {"--refuse-start-ms", "2000"} << false;
    QTest::newRow("after a panel leaves") << QStringList {"--refuse-ms", "2000"} << true;
}

void tst_Sim::refusesConnections()
{
    QFETCH(QStringList, args);
    QFETCH(bool, afterPanel);

    QString error;
    SimServer device(optionsFor(args, error));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    device.start();
    // Read once and kept: the device has its port number even while it refuses, and it must open
    // again on that same port.
    const std::uint16_t port = device.port();
    QVERIFY(port != 0);

    RawPanel panel;
    if (afterPanel) {
        QVERIFY(panel.connectTo(port));
        panel.send(connectNoticeFrame());
        QCOMPARE(awaitVersion(panel), 1);
        panel.close();
        // Until the device has seen the panel go, a connect still lands in the backlog.
        bool refused = false;
        // Each try closes the connection of the one before. The latch keeps the first refusal, so
        // a later connect cannot undo it.
        QTRY_VERIFY_WITH_TIMEOUT(refused || (refused = !panel.connectTo(port)), 5000);
    } else {
        // The refusal must already be in force when start() returns, so a single try is enough.
        QVERIFY(!panel.connectTo(port));
    }

    // QTRY evaluates once more after success, hence the latch.
    bool connected = false;
    // The limit of 10 s leaves ample room beyond the 2 s of refusal.
    QTRY_VERIFY_WITH_TIMEOUT(connected || (connected = panel.connectTo(port)), 10000);
    panel.send(connectNoticeFrame());
    QCOMPARE(awaitVersion(panel), 1);
    // Tries that only landed in the backlog while the device was closing are not counted: one
    // panel before the refusal and one after it make 2.
    QCOMPARE(device.counters().connections, afterPanel ? 2 : 1);
}

void tst_Sim::fallsSilent_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("reboots");
    QTest::newRow("loses its power") << QStringList {"--mute-after", "200"} << false;
    QTest::newRow("restarts") << QStringList {"--reboot-after", "200"} << true;
}

// The device stops sending and reading without closing anything; after a
// restart it serves a new panel while the old connection stays as it was.
void tst_Sim::fallsSilent()
{
    QFETCH(QStringList, args);
    QFETCH(bool, reboots);

    QString error;
    SimServer device(optionsFor(args, error));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    device.start();
    RawPanel first;
    QVERIFY(first.connectTo(device.port()));
    first.send(connectNoticeFrame());
    QCOMPARE(awaitVersion(first), 1);
    // Waits until the device itself says that it has fallen silent; reading earlier could take an
    // ordinary gap between reports for silence.
    QTRY_COMPARE_WITH_TIMEOUT(device.counters().silences, 1, 5000);

    // What was on its way may still come; then nothing, and no end either.
    while (first.next(300)) {
    }
    // The loop above ended on a timeout, after which next() returns nothing without looking at the
    // socket. quietFor() polls the socket itself, and a closed or reset link would wake it as well
    // as data would.
    QVERIFY(first.quietFor(500));
    first.send(setPositionFrame(40)); // not read
    QVERIFY(first.quietFor(500));
    // The command was accepted by the system, but the device has not taken it in.
    QCOMPARE(device.counters().setPositions, 0);

    RawPanel second;
    if (reboots) {
        QVERIFY(second.connectTo(device.port()));
        second.send(connectNoticeFrame());
        QCOMPARE(awaitVersion(second), 1);
        QCOMPARE(device.counters().connections, 2);
        // A frame after the version shows that the status reports are running again, not just the
        // answer to the notice.
        QVERIFY(second.next()); // reports again
    } else {
        bool refused = false;
        // Without a restart, new panels must be turned away even though the old connection stays
        // open.
        QTRY_VERIFY_WITH_TIMEOUT(refused || (refused = !second.connectTo(device.port())), 5000);
        QCOMPARE(device.counters().connections, 1);
    }
    // Neither the restart nor the refusal may have closed, reset or written to the first
    // connection.
    QVERIFY(first.quietFor(200));
}

// Runs with a QCoreApplication, so the simulator tests need no display.
QTEST_GUILESS_MAIN(tst_Sim)
#include "tst_sim.moc"
