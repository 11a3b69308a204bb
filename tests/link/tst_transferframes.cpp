// The upload's frames and numbers without a link: the size frame, data blocks
// in a reused buffer, the texts of the reply codes, the progress in single
// precision and which image sizes can be sent at all.
#include "link/TransferFrames.h"

#include <QTest>

#include <cstring>
#include <stdexcept>

namespace {

// 251 is prime, so the pattern repeats only every 251 bytes, and 1435 is no multiple of that: the
// byte at offset 1435 is 5, not 0. A block copied from the wrong offset therefore does not pass by
// chance.
TBytes imageOf(std::size_t size)
{
    TBytes image(size);
    for (std::size_t i = 0; i < size; ++i)
        image[i] = std::uint8_t(i * 7 % 251); // never 0xFF
    return image;
}

} // namespace

// Qt Test pairs each slot with the _data slot of the same name and runs it once per row; a row's
// values must follow the order and types of the addColumn calls.
class tst_TransferFrames : public QObject
{
    Q_OBJECT
private slots:
    void sizeFrame_data();
    void sizeFrame();
    void dataBlock_data();
    void dataBlock();
    void shortBlockAfterAFullOneInTheSameBuffer();
    void dataBlockRefusesWhatIsNotThere();
    void replyText_data();
    void replyText();
    void progress_data();
    void progress();
    void imageSizes_data();
    void imageSizes();
};

void tst_TransferFrames::sizeFrame_data()
{
    QTest::addColumn<qulonglong>("size");
    QTest::addColumn<TBytes>("frame");

    // The size goes out low byte first after the leading 9: 70000 is 0x00011170, giving 70 11 01
    // 00.
    QTest::newRow("70000") << qulonglong(70000) << TBytes{9, 0x70, 0x11, 0x01, 0x00};
    QTest::newRow("1435") << qulonglong(1435) << TBytes{9, 0x9B, 0x05, 0x00, 0x00};
    QTest::newRow("largest 32-bit") << qulonglong(0xFFFFFFFFu) << TBytes{9, 0xFF, 0xFF, 0xFF, 0xFF};
    QTest::newRow("only the low 32 bits") << qulonglong(0x1'0000'0102ull) << TBytes{9, 0x02, 0x01, 0x00, 0x00};
}

void tst_TransferFrames::sizeFrame()
{
    QFETCH(qulonglong, size);
    QFETCH(TBytes, frame);

    // A fill of 0xAA differs from every size byte expected in the rows, so a write past the fifth
    // byte shows up in buffer[5].
    TBytes buffer(Transfer::BlockSize, 0xAA);
    PutSizeFrame(buffer, size);

    QCOMPARE(TBytes(buffer.begin(), buffer.begin() + 5), frame);
    QCOMPARE(buffer[5], std::uint8_t(0xAA)); // nothing beyond the frame is touched
}

void tst_TransferFrames::dataBlock_data()
{
    QTest::addColumn<int>("imageSize");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("sequence");
    QTest::addColumn<int>("taken");

    // The sequence byte has its top bit set and the step modulo 128 below it. Step 2 gives 0x82,
    // 127 gives 0xFF, 128 falls back to 0x80, and 131 leaves 3 and gives 0x83.
    QTest::newRow("first block") << 3000 << 0 << 2 << 0x82 << 1435;
    QTest::newRow("last block, one byte") << 1436 << 1435 << 3 << 0x83 << 1;
    QTest::newRow("last block, exactly full") << 2870 << 1435 << 3 << 0x83 << 1435;
    QTest::newRow("step 127") << 3000 << 0 << 127 << 0xFF << 1435;
    QTest::newRow("step 128 wraps") << 3000 << 0 << 128 << 0x80 << 1435;
    QTest::newRow("step 131") << 3000 << 0 << 131 << 0x83 << 1435;
}

void tst_TransferFrames::dataBlock()
{
    QFETCH(int, imageSize);
    QFETCH(int, offset);
    QFETCH(int, step);
    QFETCH(int, sequence);
    QFETCH(int, taken);

    const TBytes image = imageOf(std::size_t(imageSize));
    TBytes buffer(Transfer::BlockSize, 0);

    // The return value is the number of image bytes taken, without the sequence byte or padding:
    // offset 1435 of 1436 leaves 1.
    QCOMPARE(int(PutDataBlock(buffer, image.data(), image.size(), std::size_t(offset), step)), taken);

    QCOMPARE(buffer.size(), std::size_t(1436));
    QCOMPARE(int(buffer[0]), sequence);
    QVERIFY(std::memcmp(buffer.data() + 1, image.data() + offset, std::size_t(taken)) == 0);
    // Padding begins right after the sequence byte and the bytes taken. With 1 byte taken it runs
    // from index 2 to 1435; with 1435 taken the loop has nothing to check.
    for (std::size_t i = std::size_t(1 + taken); i < buffer.size(); ++i)
        QCOMPARE(int(buffer[i]), 0xFF);
}

// The buffer is reused from block to block: a short last block must not
// carry bytes of the block before it.
void tst_TransferFrames::shortBlockAfterAFullOneInTheSameBuffer()
{
    const TBytes image = imageOf(1435 + 10);
    TBytes buffer(Transfer::BlockSize);
    // Fills all 1436 bytes, so anything the second call fails to overwrite stays behind. Image
    // bytes stop at 250 and cannot be mistaken for the 0xFF padding.
    PutDataBlock(buffer, image.data(), image.size(), 0, 2);
    PutDataBlock(buffer, image.data(), image.size(), 1435, 3);

    TBytes expected(1436, 0xFF);
    expected[0] = 0x83;
    std::copy(image.begin() + 1435, image.end(), expected.begin() + 1);
    QCOMPARE(buffer, expected);
}

void tst_TransferFrames::dataBlockRefusesWhatIsNotThere()
{
    const TBytes image = imageOf(100);
    TBytes buffer(Transfer::BlockSize);
    // Offset 101 lies beyond the 100 bytes; the remainder, 100 - 101, would wrap to a huge
    // unsigned number if it were computed unchecked.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, PutDataBlock(buffer, image.data(), image.size(), 101, 2));
    TBytes tooShort(5);
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, PutDataBlock(tooShort, image.data(), image.size(), 0, 2));
    // One byte less than the five a size frame takes.
    TBytes tiny(4);
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, PutSizeFrame(tiny, 1));
}

void tst_TransferFrames::replyText_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");

    QTest::newRow("1") << 1 << "Could not set new boot partition!";
    QTest::newRow("2") << 2 << "NACK_TX_Queue";
    QTest::newRow("3") << 3 << "NACK_TX_Memory";
    QTest::newRow("4") << 4 << "Error on data sequence!";
    QTest::newRow("5") << 5 << "NACK_RX_Time";
    QTest::newRow("6") << 6 << "Error on data read / write!";
    QTest::newRow("7") << 7 << "Unknown Exception!";
    // 90 has no text of its own here, although the stepper takes it as the start of clearing when
    // it answers the size frame.
    QTest::newRow("90") << 90 << "Unknown Exception!";
    QTest::newRow("255") << 255 << "Unknown Exception!";
}

void tst_TransferFrames::replyText()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(QString::fromLatin1(ReplyText(code)), text);
}

void tst_TransferFrames::progress_data()
{
    QTest::addColumn<int>("bytesSent");
    QTest::addColumn<qlonglong>("size");
    QTest::addColumn<double>("expected"); // exact single-precision results, worked out by hand

    QTest::newRow("nothing yet") << 0 << qlonglong(70000) << 0.0;
    // Written as a float and then widened, because 2.05 as a double is a different number from the
    // single-precision result.
    QTest::newRow("one block of 70000") << 1435 << qlonglong(70000) << double(2.05f);
    // 1677721700 rounds to 1677721728 in single, then / 2^24: one step above 100.
    // Rounding 16777217 to single first would give exactly 100.
    QTest::newRow("product rounded once") << 16777217 << qlonglong(16777216) << 100.00000762939453;
    // 3e9 does not fit a 32-bit integer but is exact in single.
    QTest::newRow("product beyond 32 bits") << 30000000 << qlonglong(30000000) << 100.0;
    QTest::newRow("count above the size") << 2870 << qlonglong(1436) << 199.86071777343750;
}

void tst_TransferFrames::progress()
{
    QFETCH(int, bytesSent);
    QFETCH(qlonglong, size);
    QFETCH(double, expected);

    const float got = TransferProgress(bytesSent, 100.0f, size);
    // Compared with == since QCOMPARE allows floating-point values a small tolerance, which would
    // hide the one-step rounding differences these rows are about. 17 digits are enough to tell
    // any two doubles apart in the message.
    QVERIFY2(double(got) == expected, qPrintable(QString::number(double(got), 'g', 17)));
}

void tst_TransferFrames::imageSizes_data()
{
    QTest::addColumn<qlonglong>("size");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("empty") << qlonglong(0) << false;
    QTest::newRow("one byte") << qlonglong(1) << true;
    // 1496503 blocks; the count then reaches 1496504 x 1435 = 2147483240 after the repetition.
    QTest::newRow("largest countable") << qlonglong(2147481805) << true;
    // One byte more needs 1496504 blocks; with the repetition the count would reach 1496505 x 1435
    // = 2147484675, beyond the largest 32-bit signed value, 2147483647.
    QTest::newRow("one byte more") << qlonglong(2147481806) << false;
}

void tst_TransferFrames::imageSizes()
{
    QFETCH(qlonglong, size);
    QFETCH(bool, accepted);
    QCOMPARE(ImageSizeAccepted(size), accepted);
}

QTEST_APPLESS_MAIN(tst_TransferFrames)
#include "tst_transferframes.moc"
