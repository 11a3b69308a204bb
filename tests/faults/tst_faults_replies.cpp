// Transfer replies that come slowly, in pieces, with status frames glued to
// them, or after the upload has given up waiting. A reply is applied once,
// when all of it is there; one whose rest takes longer than the read
// time-out is a read failure; one that comes too late is ignored and cannot
// spoil the next attempt.
#include "LinkedPanel.h"

#include <QTest>

#include <atomic>
#include <memory>
#include <optional>

using namespace Faults;

Q_DECLARE_METATYPE(std::vector<std::size_t>)
Q_DECLARE_METATYPE(std::optional<int>)

namespace {

const TBytes updateStart{13, 179, 1};

bool isBlock(const TBytes &frame)
{
    return frame.size() == 1436 && frame[0] >= 0x80;
}

// Plays the device's side of uploads on the loopback device's thread: each
// size frame and each block is answered through answer(attempt, step), where
// step 0 is the size frame and k the k-th block; nullopt stays silent. The
// repetition of the last block is not answered.
class UploadPeer
{
public:
    using Answer = std::function<std::optional<int>(int attempt, int step)>;
    using Deliver = std::function<void(LoopbackDevice &device, const TBytes &reply)>;

    UploadPeer(LoopbackDevice &device, Answer answer, Deliver deliver = {})
    {
        // The handler owns its state: the device may still run a copy of it
        // after this peer has gone.
        auto state = std::make_shared<State>();
        device.setFrameHandler([state, answer = std::move(answer), deliver = std::move(deliver)](
                                   LoopbackDevice &d, const TBytes &frame) {
            int step;
            if (frame == updateStart) {
                ++state->attempt;
                return;
            }
            if (frame.size() == 5 && frame[0] == 9) {
                state->announced = std::uint32_t(frame[1]) | std::uint32_t(frame[2]) << 8
                    | std::uint32_t(frame[3]) << 16 | std::uint32_t(frame[4]) << 24;
                state->blocks = 0;
                step = 0;
            } else if (isBlock(frame)) {
                step = ++state->blocks;
                if (std::uint64_t(step - 1) * 1435 >= state->announced)
                    return; // the repetition
            } else {
                return;
            }
            if (const auto code = answer(state->attempt, step)) {
                const TBytes reply = LoopbackDevice::reply(std::uint8_t(*code));
                deliver ? deliver(d, reply) : d.send(reply);
            }
        });
    }

private:
    // The device's thread only.
    struct State
    {
        int attempt = 0;
        int blocks = 0;
        std::uint32_t announced = 0;
    };
};

int blocksIn(const std::vector<TBytes> &frames, std::size_t from = 0)
{
    int n = 0;
    for (std::size_t i = from; i < frames.size(); ++i)
        n += isBlock(frames[i]) ? 1 : 0;
    return n;
}

// The image as the blocks carried it, cut to the announced size.
QByteArray imageFromBlocks(const std::vector<TBytes> &frames, int size)
{
    QByteArray image;
    for (const TBytes &f : frames)
        if (isBlock(f) && image.size() < size)
            image.append(reinterpret_cast<const char *>(f.data()) + 1, 1435);
    return image.left(size);
}

} // namespace

class tst_FaultsReplies : public QObject
{
    Q_OBJECT
private slots:
    void slowAndSplit_data();
    void slowAndSplit();
    void cutAtTheEdges_data();
    void cutAtTheEdges();
    void lateReplyIsIgnored_data();
    void lateReplyIsIgnored();
};

void tst_FaultsReplies::slowAndSplit_data()
{
    QTest::addColumn<SimOptions>("options");
    QTest::addColumn<QString>("result");
    QTest::addColumn<bool>("recovers");

    QTest::newRow("one byte at a time")
        << simWith([](SimOptions &o) { o.splitReplyBytes = 1; o.splitDelayMs = 0; }) << "Transfer OK!" << false;
    QTest::newRow("two halves 400 ms apart")
        << simWith([](SimOptions &o) { o.splitReplyBytes = 718; o.splitDelayMs = 400; }) << "Transfer OK!" << false;
    QTest::newRow("each reply 300 ms late")
        << simWith([](SimOptions &o) { o.replyDelayMs = 300; }) << "Transfer OK!" << false;
    QTest::newRow("noise before each reply")
        << simWith([](SimOptions &o) { o.garbageBytes = 7; }) << "Transfer OK!" << false;
    QTest::newRow("noise and 100-byte pieces")
        << simWith([](SimOptions &o) { o.garbageBytes = 7; o.splitReplyBytes = 100; o.splitDelayMs = 5; })
        << "Transfer OK!" << false;
    // The rest of the size frame's reply comes after the read time-out: a
    // read failure, the client is replaced, and the reply is never applied.
    QTest::newRow("rest after the read time-out")
        << simWith([](SimOptions &o) { o.splitReplyBytes = 718; o.splitDelayMs = 2000; }) << "Cannot load file!"
        << true;
    // Later than the upload's watchdog: the attempt has ended when it comes.
    QTest::newRow("later than the watchdog")
        << simWith([](SimOptions &o) { o.replyDelayMs = 3500; }) << "Cannot load file!" << false;
}

void tst_FaultsReplies::slowAndSplit()
{
    QFETCH(SimOptions, options);
    QFETCH(QString, result);
    QFETCH(bool, recovers);

    ExceptionRecorder shown;
    LinkedPanel<SimDevice> rig(options);
    QVERIFY(rig.waitForLink());
    SimDevice &device = rig.device;
    shortenUploadLimits();
    const QByteArray image = imageOf(3 * 1435 + 1);
    chooseImage(image);

    QCOMPARE(upload(), result);

    if (result == QStringLiteral("Transfer OK!")) {
        QTRY_COMPARE_WITH_TIMEOUT(device->counters().uploadsCompleted, 1, Wait);
        const SimBytes received = device->lastImage();
        QVERIFY(received == SimBytes(image.begin(), image.end()));
    } else {
        QCOMPARE(device->counters().blocks, 0); // nothing went out after the size frame
    }
    if (recovers) {
        QTRY_VERIFY_WITH_TIMEOUT(rig.replaced(), Wait);
        QTRY_COMPARE_WITH_TIMEOUT(device->counters().connections, 2, Wait);
        QCOMPARE(ReplyCode.load(), ReplyPending);
    } else if (options.replyDelayMs > F_Update->UploadLimits.replyTimeoutMs) {
        // The late code is stored, and nothing answers it.
        QTRY_COMPARE_WITH_TIMEOUT(ReplyCode.load(), 0, Wait);
        QCOMPARE(device->counters().blocks, 0);
    }
    QCOMPARE(rig.replaced(), recovers);
    QTRY_VERIFY_WITH_TIMEOUT(linkUp(), Wait);
    QCOMPARE(device->counters().connections, recovers ? 2 : 1);
    QCOMPARE(shown.shown(), QStringList());
}

void tst_FaultsReplies::cutAtTheEdges_data()
{
    QTest::addColumn<std::vector<std::size_t>>("pieces");
    QTest::addColumn<TBytes>("before"); // sent in the same write, in front of the reply
    QTest::addColumn<TBytes>("after");  // and behind it
    QTest::addColumn<QString>("current");

    using P = std::vector<std::size_t>;
    QTest::newRow("after the start byte") << P{1} << TBytes{} << TBytes{} << "0 mA";
    QTest::newRow("after the code") << P{2} << TBytes{} << TBytes{} << "0 mA";
    QTest::newRow("before the last byte") << P{1435} << TBytes{} << TBytes{} << "0 mA";
    // The realignment after a status frame stops at the reply's start byte.
    QTest::newRow("status frame in front") << P{} << TBytes{13, 8, 5} << TBytes{} << "5 mA";
    QTest::newRow("status frame behind") << P{} << TBytes{} << TBytes{13, 8, 6} << "6 mA";
    QTest::newRow("status frames around, in pieces") << P{4, 2} << TBytes{13, 9, 4} << TBytes{13, 8, 9} << "9 mA";
}

void tst_FaultsReplies::cutAtTheEdges()
{
    QFETCH(std::vector<std::size_t>, pieces);
    QFETCH(TBytes, before);
    QFETCH(TBytes, after);
    QFETCH(QString, current);

    ExceptionRecorder shown;
    LinkedPanel<LoopbackDevice> rig;
    QVERIFY(rig.waitForLink());
    LoopbackDevice &device = rig.device;
    UploadPeer peer(
        device, [](int, int) { return std::optional<int>(0); },
        [before, after, pieces](LoopbackDevice &d, const TBytes &reply) {
            TBytes bytes = before;
            bytes.insert(bytes.end(), reply.begin(), reply.end());
            bytes.insert(bytes.end(), after.begin(), after.end());
            pieces.empty() ? d.send(bytes) : d.sendSplit(bytes, pieces, 150);
        });
    const QByteArray image = imageOf(2 * 1435 + 9);
    chooseImage(image);

    QCOMPARE(upload(), QStringLiteral("Transfer OK!"));
    QVERIFY(device.waitForFrames(1 + 1 + 1 + 3 + 1)); // notice, start, size, three blocks, repetition
    QCOMPARE(imageFromBlocks(device.frames(), image.size()), image);
    QCOMPARE(blocksIn(device.frames()), 4);
    // A reply does not refresh the display; any status frame does, an unknown one included.
    device.send({13, 7, 0});
    QTRY_COMPARE_WITH_TIMEOUT(F_KELO->L_Current->text(), current, Wait);
    QVERIFY(!rig.replaced());
    QCOMPARE(device.connections(), 1);
    QCOMPARE(shown.shown(), QStringList());
}

void tst_FaultsReplies::lateReplyIsIgnored_data()
{
    QTest::addColumn<int>("lateCode");
    QTest::addColumn<std::optional<int>>("nextSizeReply");
    QTest::addColumn<QString>("nextResult");
    QTest::addColumn<int>("nextBlocks");

    // Taken as the next size frame's answer, a stale acknowledgement would let
    // blocks go out; a stale error would end the next attempt at once.
    QTest::newRow("late acknowledgement") << 0 << std::optional<int>() << "Cannot load file!" << 0;
    QTest::newRow("late error code") << 4 << std::optional<int>(0) << "Transfer OK!" << 4;
}

// Block 1 is answered only after the watchdog has ended the attempt.
void tst_FaultsReplies::lateReplyIsIgnored()
{
    QFETCH(int, lateCode);
    QFETCH(std::optional<int>, nextSizeReply);
    QFETCH(QString, nextResult);
    QFETCH(int, nextBlocks);

    ExceptionRecorder shown;
    LinkedPanel<LoopbackDevice> rig;
    QVERIFY(rig.waitForLink());
    LoopbackDevice &device = rig.device;
    shortenUploadLimits(1500, 1500);
    UploadPeer peer(device, [nextSizeReply](int attempt, int step) -> std::optional<int> {
        if (attempt == 1)
            return step == 0 ? std::optional<int>(0) : std::nullopt;
        return step == 0 ? nextSizeReply : std::optional<int>(0);
    });
    chooseImage(imageOf(3 * 1435));

    QCOMPARE(upload(), QStringLiteral("Timeout1!"));
    device.send(LoopbackDevice::reply(std::uint8_t(lateCode)));
    QTRY_COMPARE_WITH_TIMEOUT(ReplyCode.load(), lateCode, Wait);
    // The device's thread records block 1; the next attempt's frames are
    // counted from behind it.
    QTRY_COMPARE_WITH_TIMEOUT(blocksIn(device.frames()), 1, Wait);
    const std::size_t framesBefore = device.frames().size();

    QCOMPARE(upload(), nextResult);
    QVERIFY(device.waitForFrames(framesBefore + 2 + std::size_t(nextBlocks))); // start, size, blocks
    QCOMPARE(device.frames().at(framesBefore), updateStart);
    QCOMPARE(blocksIn(device.frames(), framesBefore), nextBlocks);
    QCOMPARE(device.connections(), 1);
    QCOMPARE(shown.shown(), QStringList());
}

QTEST_MAIN(tst_FaultsReplies)
#include "tst_faults_replies.moc"
