// The receive decoder over a plain buffer: status frames, transfer replies,
// skipping and realignment, and replies that arrive in pieces.
#include "link/Decoder.h"
#include "link/Frames.h"

#include <QTest>

#include <vector>

using Bytes = std::vector<int>;

namespace {

// What a single DecodeInput call did, as decode() below records it: the status values afterwards,
// what the hooks were told, and how many bytes stayed in the queue.
struct Outcome
{
    StatusValues status;
    std::vector<int> replies;
    int refreshes = 0;
    int skipped = 0;
    std::size_t left = 0;
    DecodeResult result = DecodeResult::Done;
};

// The status comes in by value and goes back in the outcome, so a test can seed it, as
// aliveCountWraps does, without its own copy changing. The queue is a reference and is really
// consumed.
Outcome decode(ByteQueue &queue, StatusValues status = {})
{
    Outcome o;
    // The skipped hook receives a byte count, so its calls are summed, while refresh calls are
    // counted one by one.
    DecoderHooks hooks{.storeReply = [&](std::uint8_t c) { o.replies.push_back(c); },
                       .refresh = [&] { ++o.refreshes; },
                       .skipped = [&](std::size_t n) { o.skipped += int(n); }};
    o.result = DecodeInput(queue, status, hooks);
    o.status = status;
    o.left = queue.Count();
    return o;
}

ByteQueue queueOf(const Bytes &bytes)
{
    ByteQueue q;
    for (int b : bytes) {
        const auto v = std::uint8_t(b);
        q.Append(&v, 1);
    }
    return q;
}

// A whole reply: start byte 15, the code, then fill in the remaining bytes. With fill 13 the body
// is full of status start bytes, which a decoder that searched inside replies would trip over.
Bytes reply(int code, int fill = 0)
{
    Bytes r(Frame::TransferReplySize, fill);
    r[0] = 15;
    r[1] = code;
    return r;
}

// n must not exceed b.size(), or the end iterator lies outside the vector.
Bytes head(const Bytes &b, std::size_t n)
{
    return Bytes(b.begin(), b.begin() + std::ptrdiff_t(n));
}

Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

class tst_Decoder : public QObject
{
    Q_OBJECT
private slots:
    void frameBuilders();
    void decode_data();
    void decode();
    void skippedBytesAreCounted_data();
    void skippedBytesAreCounted();
    void aliveCountWraps_data();
    void aliveCountWraps();
    void splitReplyIsAppliedOnceWhenWhole();
    void neverTakesMoreThanBuffered();
};

void tst_Decoder::skippedBytesAreCounted_data()
{
    QTest::addColumn<Bytes>("input");
    QTest::addColumn<int>("skipped");
    QTest::newRow("clean frames") << Bytes{13, 9, 5, 13, 8, 120} << 0;
    QTest::newRow("garbage before a frame") << Bytes{42, 42, 42, 13, 8, 7} << 3;
    QTest::newRow("stray byte cut after a frame") << Bytes{13, 8, 40, 99, 13, 9, 1} << 1;
    // 1 and 2 are skipped, but 15 starts a reply, so its four bytes wait in the queue and do not
    // count.
    QTest::newRow("garbage before a partial reply") << Bytes{1, 2, 15, 4, 0, 0} << 2;
    QTest::newRow("leftover bytes are not skipped yet") << Bytes{42, 13, 9} << 1;
}

// What a traffic log reports: how many bytes went unread, not each one.
void tst_Decoder::skippedBytesAreCounted()
{
    QFETCH(Bytes, input);
    QFETCH(int, skipped);
    ByteQueue queue = queueOf(input);
    // The :: is needed because the test slot decode() hides the free function of that name here.
    QCOMPARE(::decode(queue).skipped, skipped);
}

void tst_Decoder::frameBuilders()
{
    // The parentheses around TBytes{...} keep the macro from taking the commas inside the braces
    // as argument separators.
    QCOMPARE(ConnectNotice(), (TBytes{13, 18, 0}));
    QCOMPARE(SetPosition(232), (TBytes{13, 178, 232}));
    QCOMPARE(SetPosition(0), (TBytes{13, 178, 0}));
    QCOMPARE(UpdateStart(), (TBytes{13, 179, 1}));
}

void tst_Decoder::decode_data()
{
    QTest::addColumn<Bytes>("input");
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("alive");
    QTest::addColumn<Bytes>("replies");
    QTest::addColumn<int>("refreshes");
    QTest::addColumn<int>("left");

    // Type 9 sets the position to 5 and raises the alive count to 1; type 8 sets the current to
    // 120. Both frames share one refresh.
    QTest::newRow("position then current, one refresh")
        << Bytes{13, 9, 5, 13, 8, 120} << 120 << 5 << 0 << 1 << Bytes{} << 1 << 0;
    QTest::newRow("version report") << Bytes{13, 255, 10} << 0 << 0 << 10 << 0 << Bytes{} << 1 << 0;
    QTest::newRow("stray byte cut after a status frame")
        << Bytes{13, 8, 40, 99, 13, 9, 1} << 40 << 1 << 0 << 1 << Bytes{} << 1 << 0;
    QTest::newRow("two bytes wait for the third") << Bytes{13, 9} << 0 << 0 << 0 << 0 << Bytes{} << 0 << 2;
    // A single 13 is removed when it follows a frame in the same batch, unlike the two bytes in
    // the row above. With no frame before it, it is kept: cut 1 in
    // splitReplyIsAppliedOnceWhenWhole relies on that.
    QTest::newRow("lone 13 behind a frame is dropped")
        << Bytes{13, 8, 40, 13} << 40 << 0 << 0 << 0 << Bytes{} << 1 << 0;
    // The frame changes no value, yet it is taken whole and still causes a refresh.
    QTest::newRow("unknown type consumed") << Bytes{13, 7, 3} << 0 << 0 << 0 << 0 << Bytes{} << 1 << 0;
    // Frames are told apart by position, not by searching for 13 or 15: the third byte is the
    // current, the sixth the position.
    QTest::newRow("value bytes 13 and 15 are values")
        << Bytes{13, 8, 13, 13, 9, 15} << 13 << 15 << 0 << 1 << Bytes{} << 1 << 0;
    QTest::newRow("garbage skipped one by one")
        << Bytes{42, 42, 42, 13, 8, 7} << 7 << 0 << 0 << 0 << Bytes{} << 1 << 0;
    QTest::newRow("whole reply alone") << reply(4) << 0 << 0 << 0 << 0 << Bytes{4} << 0 << 0;
    QTest::newRow("reply bytes 13 inside the reply are not frames")
        << reply(0, 13) << 0 << 0 << 0 << 0 << Bytes{0} << 0 << 0;
    // The byte after a status frame is 15: no cut, the reply is kept.
    QTest::newRow("status frame then reply in one batch")
        << Bytes{13, 9, 40} + reply(0) << 0 << 40 << 0 << 1 << Bytes{0} << 0 << 0;
    // The order matters for the refresh: here the status frame comes last and one is expected,
    // while the row above, ending in a whole reply, stores its position and expects none.
    QTest::newRow("reply then status frame")
        << reply(90) + Bytes{13, 8, 33} << 33 << 0 << 0 << 0 << Bytes{90} << 1 << 0;
    QTest::newRow("two replies") << reply(90) + reply(0) << 0 << 0 << 0 << 0 << Bytes{90, 0} << 0 << 0;
    // The code is already there in the second byte, but it is not reported until the reply is
    // complete.
    QTest::newRow("partial reply stays buffered")
        << head(reply(0), 700) << 0 << 0 << 0 << 0 << Bytes{} << 0 << 700;
    QTest::newRow("lone 15 stays buffered") << Bytes{15} << 0 << 0 << 0 << 0 << Bytes{} << 0 << 1;
    QTest::newRow("status then partial reply")
        << Bytes{13, 8, 1, 15, 0} << 1 << 0 << 0 << 0 << Bytes{} << 1 << 2;
    QTest::newRow("two leftover bytes after garbage") << Bytes{42, 13, 9} << 0 << 0 << 0 << 0 << Bytes{} << 0 << 2;
}

void tst_Decoder::decode()
{
    QFETCH(Bytes, input);
    ByteQueue q = queueOf(input);
    const Outcome o = ::decode(q);
    // QTEST looks up the expected value by column name, and its type must match the column's,
    // hence the casts to int.
    QTEST(int(o.status.Current), "current");
    QTEST(int(o.status.Position), "position");
    QTEST(int(o.status.Version), "version");
    QTEST(int(o.status.Alive), "alive");
    QTEST(Bytes(o.replies.begin(), o.replies.end()), "replies");
    QTEST(o.refreshes, "refreshes");
    QTEST(int(o.left), "left");
}

void tst_Decoder::aliveCountWraps_data()
{
    QTest::addColumn<qint32>("before");
    QTest::addColumn<int>("reports");
    QTest::addColumn<qint32>("after");
    QTest::newRow("from 0") << 0 << 1 << 1;
    // Written as -2147483647 - 1 because 2147483648 does not fit an int, so the minus sign would
    // apply to a wider type.
    QTest::newRow("at 2147483647 wraps to -2147483648") << 2147483647 << 1 << qint32(-2147483647 - 1);
    // The three reports give 2147483647, -2147483648 and -2147483647.
    QTest::newRow("three past 2147483646") << 2147483646 << 3 << -2147483647;
    QTest::newRow("-1 to 0") << -1 << 1 << 0;
}

// The alive counter counts position reports as a 32-bit integer and wraps
// after 2^31 of them; it never overflows.
void tst_Decoder::aliveCountWraps()
{
    QFETCH(qint32, before);
    QFETCH(int, reports);
    QFETCH(qint32, after);
    Bytes input;
    for (int i = 0; i < reports; ++i)
        input = input + Bytes{13, 9, 40};
    ByteQueue q = queueOf(input);
    StatusValues start;
    start.Alive = before;
    const Outcome o = ::decode(q, start);
    QCOMPARE(o.status.Alive, after);
    QCOMPARE(int(o.status.Position), 40);
    // However many position reports the batch holds, they end in one refresh.
    QCOMPARE(o.refreshes, 1);
}

void tst_Decoder::splitReplyIsAppliedOnceWhenWhole()
{
    // TCP may cut a reply anywhere; each cut must give the same single code.
    const Bytes whole = Bytes{13, 9, 7} + reply(6) + Bytes{13, 8, 9};
    // The reply occupies bytes 3 to 1438 of the 1442. The cuts fall inside the first status frame
    // (1), right before the reply (3), after its start byte (4), after its code (5), in its body
    // (700), one byte short of its end (1438) and exactly at its end (1439).
    for (std::size_t cut : {1u, 3u, 4u, 5u, 700u, 1438u, 1439u}) {
        ByteQueue q = queueOf(head(whole, cut));
        StatusValues status;
        std::vector<int> replies;
        int refreshes = 0;
        DecoderHooks hooks{.storeReply = [&](std::uint8_t c) { replies.push_back(c); }, .refresh = [&] { ++refreshes; }};
        const DecodeResult first = DecodeInput(q, status, hooks);
        if (cut > 3 && cut < 3 + 1436)
            QCOMPARE(first, DecodeResult::PartialReply);
        // A code may be stored by the first decode only if the cut leaves the reply whole, which
        // here is cut 1439.
        QVERIFY2(replies.empty() || cut >= 3 + 1436, qPrintable(QString::number(cut)));
        // The rest is appended without decoding in between, so the second call must pick up from
        // what the first left in the queue.
        for (std::size_t i = cut; i < whole.size(); ++i) {
            const auto v = std::uint8_t(whole[i]);
            q.Append(&v, 1);
        }
        QCOMPARE(DecodeInput(q, status, hooks), DecodeResult::Done);
        QCOMPARE(replies, std::vector<int>{6});
        QCOMPARE(int(status.Position), 7);
        QCOMPARE(int(status.Current), 9);
        // A count of 2 would mean the position frame had been decoded again after the cut.
        QCOMPARE(status.Alive, 1);
        QCOMPARE(q.Count(), std::size_t(0));
    }
}

// The status frame is taken and 15, 3, 13 remain. That last 13 belongs to the unfinished reply, so
// it is not dropped as a stray byte.
void tst_Decoder::neverTakesMoreThanBuffered()
{
    // A buffer that fails loudly on any read past its end.
    ByteQueue q = queueOf(Bytes{13, 8, 1, 15, 3, 13});
    StatusValues status;
    // No hook is set, so the decode must also get through a status frame with nobody to tell.
    DecoderHooks hooks;
    QCOMPARE(DecodeInput(q, status, hooks), DecodeResult::PartialReply);
    QCOMPARE(q.Count(), std::size_t(3));
    QVERIFY_THROWS_EXCEPTION(EBufferUnderrun, q.Extract(4));
    // The failed Extract must leave the queue as it was, with none of the three bytes taken.
    QCOMPARE(q.Count(), std::size_t(3));
}

QTEST_GUILESS_MAIN(tst_Decoder)
#include "tst_decoder.moc"
