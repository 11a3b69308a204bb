// kelo-flash's upload in-process against the device simulator and a scripted
// loopback device: images arriving byte for byte, every reply code and
// time-out mapped to its text and exit code, the upload's own lines in the
// traffic log, a link that gives out, a device busy with another client, and
// images that are refused before anything goes, also for a --sha256 of
// another image.
#include "FlashRig.h"
#include "sim/RawPanel.h"
#include "sim/SimServer.h"
#include "support/LogEvents.h"
#include "support/SilentListener.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <mutex>

namespace {

// toHex() gives lower-case digits, 64 of them for a SHA-256. The result is compared as text with
// the log line and the JSON report, so both have to use lower case as well.
QString sha256Of(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// Port 0 lets the system choose a free port, which each test then reads back through
// device.port(), so nothing depends on a fixed port being available. Callers get their own copy
// and change only the fields that their row is about.
SimOptions simOptions()
{
    SimOptions options;
    options.port = 0;
    options.statusMs = 250;
    return options;
}

} // namespace

class tst_FlashUpload : public QObject
{
    Q_OBJECT
private slots:
    void arrivesWhole_data();
    void arrivesWhole();
    void framesOnTheWire_data();
    void framesOnTheWire();
    void replyCodes_data();
    void replyCodes();
    void uploadLogLines_data();
    void uploadLogLines();
    void linkGivesOut_data();
    void linkGivesOut();
    void busyDevice_data();
    void busyDevice();
    void imageRefused_data();
    void imageRefused();
    void interruptedWhileReading_data();
    void interruptedWhileReading();
    void sha256Given_data();
    void sha256Given();
};

// A block carries 1435 bytes of the image, and the sizes are chosen around that. Every row but the
// one under test keeps statusMs at 250 and the other two settings at 0, so a failing row points at
// a single cause.
void tst_FlashUpload::arrivesWhole_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<int>("clearingMs");
    QTest::addColumn<int>("statusMs");
    QTest::addColumn<int>("splitReplyBytes");

    // 20003 bytes make 13 full blocks and 1348 bytes in a 14th, which is filled up with 87 bytes
    // of 0xFF. A receiver that stripped trailing 0xFF instead of counting would lose the three
    // real ones as well.
    QByteArray ff = ImageOf(20000);
    ff.append(3, char(0xFF)); // like the padding: only the announced size tells them apart
    QTest::newRow("one block") << ImageOf(1435) << 0 << 250 << 0;
    // One byte more than a block holds: the second block carries a single image byte and 1434
    // bytes of padding.
    QTest::newRow("padded last block") << ImageOf(1436) << 0 << 250 << 0;
    QTest::newRow("ends in 0xFF") << ff << 0 << 250 << 0;
    // The sequence byte has only 128 values, 0x80 to 0xFF, and starts at 0x82. Block 126 reaches
    // 0xFF, so blocks 127 to 130 run past the wrap.
    QTest::newRow("sequence byte wraps") << ImageOf(130 * 1435) << 0 << 250 << 0;
    QTest::newRow("clearing first") << ImageOf(5000) << 300 << 250 << 0;
    // A status interval of 2 ms instead of 250 puts status frames among the replies, and the
    // upload must not take one for the answer to a block.
    QTest::newRow("status frames in between") << ImageOf(30000) << 0 << 2 << 0;
    QTest::newRow("replies in pieces") << ImageOf(10000) << 0 << 250 << 500;
}

// Runs a complete upload against the simulator and compares the image it put together, length
// included, with the one written to disk. Padding that was kept, or a block taken twice, would
// therefore show up.
void tst_FlashUpload::arrivesWhole()
{
    QFETCH(QByteArray, image);
    QFETCH(int, clearingMs);
    QFETCH(int, statusMs);
    QFETCH(int, splitReplyBytes);

    SimOptions options = simOptions();
    options.clearingMs = clearingMs;
    options.statusMs = statusMs;
    options.splitReplyBytes = splitReplyBytes;
    options.splitDelayMs = 1;
    SimServer device(options);
    device.start();
    FlashRig rig;
    QVERIFY(rig.isValid());

    const FlashResult result = rig.run(rig.options(device.port(), rig.writeImage(image)));

    QCOMPARE(result.code, 0);
    QCOMPARE(result.last(), QStringLiteral("Transfer OK!"));
    // The tool can be done before the device's thread has counted the upload. The image and the
    // counters below are read only after this, when the device has finished with them.
    QVERIFY(QTest::qWaitFor([&] { return device.counters().uploadsCompleted == 1; }, 5000));
    // No more waits: the serving thread keeps the image and counts the notice,
    // the blocks and the repeat before it counts the upload complete.
    const SimBytes received = device.lastImage();
    QVERIFY(received == SimBytes(image.begin(), image.end()));
    QCOMPARE(device.counters().sequenceErrors, 0);
    // One repeat is the normal case: the last block goes out twice with the same sequence byte,
    // and the device must not count that as a sequence error.
    QCOMPARE(device.counters().repeats, 1);
    // A second notice would mean that the tool had connected again during the upload.
    QCOMPARE(device.counters().connectNotices, 1);
}

// Block k, counted from 1, carries 0x80 + (k + 1) % 128. The last block is written twice, so each
// list is one entry longer than the number of blocks.
void tst_FlashUpload::framesOnTheWire_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<int>>("sequence"); // the sequence byte of each block written, the repeat included

    QTest::newRow("1435 bytes: one block, no padding") << 1435 << QList<int>{0x82, 0x82};
    QTest::newRow("1436 bytes: a second block of one byte") << 1436 << QList<int>{0x82, 0x83, 0x83};
    QList<int> wrapped;
    // k = 1 gives 0x82, k = 126 gives 0xFF, k = 127 wraps to 0x80 and k = 130 ends at 0x83.
    for (int k = 1; k <= 130; ++k)
        wrapped << 0x80 + (k + 1) % 128;
    // The repeat keeps the sequence byte of the block it repeats, which makes 131 entries for 130
    // blocks.
    wrapped << wrapped.constLast();
    QTest::newRow("130 blocks: 0x82 .. 0xFF, 0x80 .. 0x83") << 130 * 1435 << wrapped;
}

// Looks at the raw frames that the scripted device recorded, where arrivesWhole() sees only what
// the simulator made of them. A change to the frame layout shows up here first.
void tst_FlashUpload::framesOnTheWire()
{
    QFETCH(int, size);
    QFETCH(QList<int>, sequence);

    UploadDevice device(1);
    FlashRig rig;
    const QByteArray image = ImageOf(size);
    const FlashResult result = rig.run(rig.options(device.port(), rig.writeImage(image)));
    QCOMPARE(result.code, 0);

    // Three frames come before the blocks: the connect notice, the update start and the size. The
    // one-block row therefore waits for 3 + 2 = 5 frames.
    QVERIFY(device.device().waitForFrames(std::size_t(3 + sequence.size())));
    const std::vector<TBytes> frames = device.device().frames();
    // The exact count rules out surplus frames, and the fixed indexes below rely on it.
    QCOMPARE(frames.size(), std::size_t(3 + sequence.size()));
    QVERIFY(frames[0] == TBytes({13, 18, 0}));
    QVERIFY(frames[1] == TBytes({13, 179, 1}));
    // The size follows the 9 as four bytes, lowest first: 1436 is 0x059C and goes out as 9C 05 00
    // 00, and 186550 is 0x02D8B6 and goes out as B6 D8 02 00.
    const auto s = std::uint32_t(size);
    QVERIFY(frames[2] == TBytes({9, std::uint8_t(s), std::uint8_t(s >> 8), std::uint8_t(s >> 16), std::uint8_t(s >> 24)}));

    QByteArray payload;
    for (qsizetype k = 0; k < sequence.size(); ++k) {
        const TBytes &block = frames[std::size_t(3 + k)];
        QCOMPARE(block.size(), std::size_t(1436));
        QCOMPARE(int(block[0]), sequence[k]);
        // The last entry is the repeat. Appending it too would make the payload one block longer
        // than the image with its padding.
        if (k + 1 < sequence.size())
            payload.append(reinterpret_cast<const char *>(block.data() + 1), 1435);
    }
    QVERIFY(frames[frames.size() - 1] == frames[frames.size() - 2]); // the last block, again
    QCOMPARE(payload.left(size), image);
    // What follows the image in the last block must be 0xFF throughout: 1434 bytes in the row with
    // 1436 bytes, none where the size is a multiple of 1435.
    QCOMPARE(payload.mid(size), QByteArray(payload.size() - size, char(0xFF)));
}

// Exit code 1 stands for an answer that refuses the upload, 3 for an answer that did not come in
// time. The text depends on the step as well as on the code, so the rows name both.
void tst_FlashUpload::replyCodes_data()
{
    QTest::addColumn<QString>("step"); // size, clearing or a block number
    QTest::addColumn<int>("code");     // -1: no answer
    QTest::addColumn<int>("clearingMs");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("text");

    // The literals are turned into QString here because the type put into a row has to be the type
    // of its column.
    const auto row = [](const char *name, const char *step, int code, int clearingMs, int exitCode, const char *text) {
        QTest::newRow(name) << QString::fromLatin1(step) << code << clearingMs << exitCode << QString::fromLatin1(text);
    };
    row("size answered 4", "size", 4, 0, 1, "Cannot load file!");
    row("size unanswered", "size", -1, 0, 3, "Cannot load file!");
    row("block 1: 1", "1", 1, 0, 1, "Could not set new boot partition!");
    row("block 2: 2", "2", 2, 0, 1, "NACK_TX_Queue");
    row("block 2: 3", "2", 3, 0, 1, "NACK_TX_Memory");
    row("block 2: 4", "2", 4, 0, 1, "Error on data sequence!");
    row("block 2: 5", "2", 5, 0, 1, "NACK_RX_Time");
    row("block 2: 6", "2", 6, 0, 1, "Error on data read / write!");
    // Codes without a text of their own share this one: 7, 90 and 255, the largest value a byte
    // can hold.
    row("block 2: 7", "2", 7, 0, 1, "Unknown Exception!");
    row("block 2: 90", "2", 90, 0, 1, "Unknown Exception!");
    row("block 2: 255", "2", 255, 0, 1, "Unknown Exception!");
    row("block 2 unanswered", "2", -1, 0, 3, "Timeout1!");
    row("clearing ends with 4", "clearing", 4, 200, 1, "Error on data sequence!");
    row("clearing never ends", "clearing", -1, 200, 3, "Timeout2!");
    // The same missing answer as in "block 2 unanswered", but after the device has cleared its
    // memory: the text is then Timeout2! instead of Timeout1!.
    row("block 2 unanswered after clearing", "2", -1, 200, 3, "Timeout2!");
}

// The image has five blocks, so a fault at block 1 or 2 leaves others that could still be sent,
// and the block count at the end shows whether any were.
void tst_FlashUpload::replyCodes()
{
    QFETCH(QString, step);
    QFETCH(int, code);
    QFETCH(int, clearingMs);
    QFETCH(int, exitCode);
    QFETCH(QString, text);

    SimOptions options = simOptions();
    options.clearingMs = clearingMs;
    SimReplyFault fault;
    // The two named steps have constants of their own; anything else is a block number, so "2"
    // becomes 2.
    fault.step = step == QLatin1String("size") ? SimStepSize
                 : step == QLatin1String("clearing") ? SimStepClearing
                                                     : step.toInt();
    fault.code = code < 0 ? SimNoReply : code;
    options.replyFaults.push_back(fault);
    SimServer device(options);
    device.start();
    FlashRig rig;

    const FlashResult result = rig.run(rig.options(device.port(), rig.writeImage(ImageOf(5 * 1435))), ShortTiming());

    QCOMPARE(result.code, exitCode);
    QCOMPARE(result.last(), text);
    // Nothing is repeated or sent on after the answer that ended it. The
    // device's thread counts what it took: wait for the last frame sent,
    // then make sure nothing came after it.
    const int lastBlock = fault.step > 0 ? fault.step : 0;
    QTRY_VERIFY_WITH_TIMEOUT(device.counters().sizeFrames >= 1 && device.counters().blocks >= lastBlock, 5000);
    QCOMPARE(device.counters().blocks, lastBlock);
    QCOMPARE(device.counters().sizeFrames, 1);
    // The number itself goes to standard error, where it tells apart codes that share a text. A
    // time-out has no code to show.
    if (code >= 0 && exitCode == 1)
        QVERIFY2(result.err.contains(QStringLiteral("code %1").arg(code)), qPrintable(result.err));
}

// The start line is missing from these lists because it holds the image's path and hash, which are
// known only once the test has written the file.
void tst_FlashUpload::uploadLogLines_data()
{
    QTest::addColumn<int>("step");       // that gets no answer; 0: none
    QTest::addColumn<int>("clearingMs"); // the device clears its memory this long first
    QTest::addColumn<bool>("shortLimits");
    QTest::addColumn<QStringList>("lines"); // the upload's own, after its start

    QTest::newRow("OK") << 0 << 0 << false << QStringList{QStringLiteral("UPLOAD ended: Transfer OK!")};
    QTest::newRow("block 2 unanswered") << 2 << 0 << true
                                        << QStringList{QStringLiteral("TIMEOUT reply time limit expired: 1500 ms"),
                                                       QStringLiteral("UPLOAD ended: Timeout1!")};
    QTest::newRow("clearing never ends") << int(SimStepClearing) << 200 << true
                                         << QStringList{QStringLiteral("TIMEOUT clearing time limit expired: 1500 ms"),
                                                        QStringLiteral("UPLOAD ended: Timeout2!")};
}

// The same lines as the update dialog writes (see tst_update_log).
void tst_FlashUpload::uploadLogLines()
{
    QFETCH(int, step);
    QFETCH(int, clearingMs);
    QFETCH(bool, shortLimits);
    QFETCH(QStringList, lines);

    SimOptions options = simOptions();
    options.clearingMs = clearingMs;
    // Step 0 is the row without a fault; any other step is left unanswered, so the matching time
    // limit has to expire.
    if (step != 0) {
        SimReplyFault fault;
        fault.step = step;
        fault.code = SimNoReply;
        options.replyFaults.push_back(fault);
    }
    SimServer device(options);
    device.start();
    FlashRig rig;
    const QString image = rig.writeImage(ImageOf(5 * 1435));
    FlashOptions flash = rig.options(device.port(), image);
    const QString logPath = rig.path(QStringLiteral("traffic.log"));
    flash.logPath = logPath.toStdString();

    const FlashResult result = rig.run(flash, shortLimits ? ShortTiming() : FlashTiming{});

    // The log and standard output must end with the same text: "UPLOAD ended: Timeout1!" without
    // its prefix is the "Timeout1!" that the tool prints last.
    QCOMPARE(result.last(), lines.constLast().mid(QStringLiteral("UPLOAD ended: ").size()));
    const QStringList events = LogEvents(logPath);
    // 7175 is 5 * 1435. The hash comes from a second call of ImageOf(), which relies on equal
    // sizes giving equal bytes.
    const QString started =
        QStringLiteral("UPLOAD started: %1, 7175 bytes, SHA-256 %2").arg(image, sha256Of(ImageOf(7175)));
    QCOMPARE(UploadEvents(events), QStringList{started} + lines);
    QVERIFY2(UploadEnclosesItsFrames(events), qPrintable(events.join(QLatin1Char('\n'))));
}

void tst_FlashUpload::linkGivesOut_data()
{
    QTest::addColumn<long long>("dropAfterBytes");
    QTest::addColumn<int>("dropMode");
    QTest::addColumn<int>("splitDelayMs"); // > 0: every reply comes in two pieces this far apart

    QTest::newRow("closed mid-upload") << 10000LL << int(SimDropMode::Close) << 0;
    QTest::newRow("reset mid-upload") << 10000LL << int(SimDropMode::Reset) << 0;
    // The panel's read time-out is 1000 ms: a reply still incomplete then is a broken link.
    QTest::newRow("reply stays incomplete") << 0LL << int(SimDropMode::Close) << 3000;
}

// Each way of losing the link must end with exit code 4, apart from 1 for a refusal and 3 for a
// time-out. The image of 40 blocks is 57400 bytes, well above the 10000 after which two of the
// rows drop the link.
void tst_FlashUpload::linkGivesOut()
{
    QFETCH(long long, dropAfterBytes);
    QFETCH(int, dropMode);
    QFETCH(int, splitDelayMs);

    SimOptions options = simOptions();
    options.dropAfterBytes = dropAfterBytes;
    options.dropMode = SimDropMode(dropMode);
    // Only the row with a delay splits its replies. 3000 ms between the pieces is far beyond the
    // read time-out of 1000 ms, so the second piece comes too late.
    if (splitDelayMs > 0) {
        options.splitReplyBytes = 700;
        options.splitDelayMs = splitDelayMs;
    }
    SimServer device(options);
    device.start();
    FlashRig rig;
    const FlashTiming timing; // the protocol's own limits: the loss ends it, not a watchdog ("Timeout1!")

    const FlashResult result = rig.run(rig.options(device.port(), rig.writeImage(ImageOf(40 * 1435))), timing);

    QCOMPARE(result.code, 4);
    QCOMPARE(result.last(), QStringLiteral("Aborted!"));
    QVERIFY2(result.err.contains(QStringLiteral("the link to 127.0.0.1:")), qPrintable(result.err));
    QCOMPARE(device.counters().uploadsCompleted, 0);
}

void tst_FlashUpload::busyDevice_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("hint"); // the word that the device serves one client at a time

    // A device busy with another client accepts, then ignores or drops us.
    QTest::newRow("busy: left waiting") << "busy" << 3 << QStringLiteral("Cannot load file!") << true;
    QTest::newRow("busy: dropped") << "drops" << 4 << QStringLiteral("Aborted!") << true;
    // Nothing there to be busy.
    QTest::newRow("nothing listens") << "none" << 4 << QStringLiteral("KELO not found!") << false;
    QTest::newRow("no answer to the connect") << "silent" << 4 << QStringLiteral("KELO not found!") << false;
    // A device that has spoken is ours: its drop is a broken link.
    QTest::newRow("answered, then dropped") << "answers" << 4 << QStringLiteral("Aborted!") << false;
}

// Each branch sets up one kind of device and keeps it alive for the whole run; the checks at the
// end are the same for all five.
void tst_FlashUpload::busyDevice()
{
    QFETCH(QString, device);
    QFETCH(int, exitCode);
    QFETCH(QString, text);
    QFETCH(bool, hint);

    FlashRig rig;
    const QString image = rig.writeImage(ImageOf(3000));
    FlashResult result;
    if (device == QLatin1String("drops")) {
        LoopbackDevice loopback;
        loopback.setFrameHandler([](LoopbackDevice &d, const TBytes &frame) {
            // The update start {13, 179, 1} is three bytes long too, so the second byte decides.
            // The length is tested first so that a shorter frame is not read past its end.
            if (frame.size() == 3 && frame[1] == 18)
                d.closeClient();
        });
        result = rig.run(rig.options(loopback.port(), image), ShortTiming());
    } else if (device == QLatin1String("busy")) {
        SimServer sim(simOptions()); // serves one panel at a time
        sim.start();
        RawPanel panel;
        QVERIFY(panel.connectTo(sim.port()));
        QVERIFY(panel.send({13, 18, 0}));
        // The other client must have been noticed before the tool starts. Otherwise the tool could
        // get the only place and its upload would go through.
        QVERIFY(QTest::qWaitFor([&] { return sim.counters().connectNotices == 1; }, 5000));
        result = rig.run(rig.options(sim.port(), image), ShortTiming());
        // The waiting tool must not have got as far as announcing an image to the device.
        QCOMPARE(sim.counters().sizeFrames, 0);
    } else if (device == QLatin1String("answers")) {
        SimOptions options = simOptions();
        options.dropAfterBytes = 2000;
        SimServer sim(options);
        sim.start();
        result = rig.run(rig.options(sim.port(), image), ShortTiming());
    } else if (device == QLatin1String("silent")) {
        SilentListener silent;
        QVERIFY(silent.ok());
        result = rig.run(rig.options(silent.port(), image), ShortTiming());
    } else {
        // Bound but not listening: the port stays ours and refuses every connect.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so sin_port is 0 and bind() picks a free port.
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof sa;
        QVERIFY(::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0);
        // Replaces the 0 in sa with the port that was picked. It is in network byte order, hence
        // the ntohs() below.
        QVERIFY(::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &length) == 0);
        result = rig.run(rig.options(ntohs(sa.sin_port), image), ShortTiming());
        ::close(fd);
    }
    QCOMPARE(result.code, exitCode);
    QCOMPARE(result.last(), text);
    // Compared with hint rather than just required: rows with false fail if the sentence does
    // appear.
    QVERIFY2(result.err.contains(QStringLiteral("one client at a time")) == hint, qPrintable(result.err));
}

// Only a missing file has a text of its own. The other three share one, and all four end with exit
// code 2.
void tst_FlashUpload::imageRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");

    QTest::newRow("missing") << QStringLiteral("NONE.BIN") << QStringLiteral("No File found!");
    QTest::newRow("empty") << QStringLiteral("EMPTY.BIN") << QStringLiteral("Cannot load file!");
    QTest::newRow("a folder") << QStringLiteral("FOLDER.BIN") << QStringLiteral("Cannot load file!");
    QTest::newRow("too large to count") << QStringLiteral("HUGE.BIN") << QStringLiteral("Cannot load file!");
}

// Every row creates the same empty file, folder and oversized file, and name alone picks the one
// to upload. NONE.BIN is never created.
void tst_FlashUpload::imageRefused()
{
    QFETCH(QString, name);
    QFETCH(QString, text);

    FlashRig rig;
    rig.writeImage({}, QStringLiteral("EMPTY.BIN"));
    QVERIFY(QDir(rig.path(QStringLiteral("."))).mkdir(QStringLiteral("FOLDER.BIN")));
    QFile huge(rig.path(QStringLiteral("HUGE.BIN")));
    // Sparse: it takes no room on the disk, and it is never read.
    QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(Transfer::MaxImageSize + 1));
    huge.close();
    LoopbackDevice device;

    const FlashResult result = rig.run(rig.options(device.port(), rig.path(name)));

    QCOMPARE(result.code, 2);
    QCOMPARE(result.last(), text);
    QVERIFY2(result.err.contains(name), qPrintable(result.err));
    // The device listens all the same, so that a connect made before the image was checked would
    // be counted here.
    QCOMPARE(device.connections(), 0);
}

void tst_FlashUpload::interruptedWhileReading_data()
{
    QTest::addColumn<bool>("json");
    QTest::newRow("the result line") << false;
    QTest::newRow("the JSON object") << true;
}

// Ctrl+C before the image is read whole: nothing is sent, and the result still comes.
void tst_FlashUpload::interruptedWhileReading()
{
    QFETCH(bool, json);

    FlashRig rig;
    LoopbackDevice device;
    FlashOptions options = rig.options(device.port(), rig.writeImage(ImageOf(200 * 1024)));
    options.json = json;
    std::atomic<int> asked{0};

    // Between the image's reads, so the first look lets one through.
    const FlashResult result = rig.run(options, {}, [&asked] { return ++asked > 1; });

    QCOMPARE(result.code, 130);
    const QString text = json ? QJsonDocument::fromJson(result.last().toUtf8()).object().value(QStringLiteral("result"))
                                    .toString()
                              : result.last();
    QCOMPARE(text, QStringLiteral("Aborted!"));
    QVERIFY2(result.err.contains(QStringLiteral("interrupted while reading")), qPrintable(result.err));
    QCOMPARE(device.connections(), 0);
}

void tst_FlashUpload::sha256Given_data()
{
    QTest::addColumn<bool>("matches"); // --sha256 is the image's own; otherwise another image's

    QTest::newRow("the image's own") << true;
    QTest::newRow("another image's") << false;
}

// The hash is checked before the connect, and reported either way.
void tst_FlashUpload::sha256Given()
{
    QFETCH(bool, matches);

    const QByteArray image = ImageOf(5000);
    const QString actual = sha256Of(image);
    // A well-formed hash that belongs to an image one byte longer, so the refusal comes from the
    // comparison and not from the form of the option.
    const QString given = matches ? actual : sha256Of(ImageOf(5001));
    SimServer device(simOptions());
    device.start();
    LoopbackDevice unwanted; // where a refused image would have gone
    FlashRig rig;
    // The matching row needs a simulator that can complete the upload; the other one only needs a
    // listener that counts connects.
    FlashOptions flash = rig.options(matches ? device.port() : unwanted.port(), rig.writeImage(image));
    flash.sha256 = given.toStdString();
    flash.json = true;

    const FlashResult result = rig.run(flash);

    const QJsonObject report = QJsonDocument::fromJson(result.last().toUtf8()).object();
    // The report gives the hash computed from the file, not the one on the command line, so it is
    // the same in both rows.
    QCOMPARE(report.value(QStringLiteral("sha256")).toString(), actual);
    QCOMPARE(report.value(QStringLiteral("image_size")).toInt(), 5000);
    if (matches) {
        QCOMPARE(result.code, 0);
        QCOMPARE(report.value(QStringLiteral("result")).toString(), QStringLiteral("Transfer OK!"));
        QVERIFY2(result.err.contains(QStringLiteral("(5000 bytes, SHA-256 %1) to 127.0.0.1:").arg(actual)),
                 qPrintable(result.err));
        QTRY_COMPARE_WITH_TIMEOUT(device.counters().uploadsCompleted, 1, 5000);
    } else {
        QCOMPARE(result.code, 2);
        QCOMPARE(report.value(QStringLiteral("result")).toString(), QStringLiteral("Cannot load file!"));
        // One line has to hold both hashes, so that the user can compare them.
        QCOMPARE(result.err.count(QLatin1Char('\n')), 1);
        QVERIFY2(result.err.contains(actual) && result.err.contains(given), qPrintable(result.err));
        // Had it connected, it would have waited 6 s for a reply that never
        // comes, and ended with code 3: long enough for the accept to count.
        QCOMPARE(unwanted.connections(), 0);
    }
}

QTEST_GUILESS_MAIN(tst_FlashUpload)
#include "tst_flash_upload.moc"
