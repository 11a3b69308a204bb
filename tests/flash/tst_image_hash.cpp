// The image's fingerprint from the system's library: the standard's test
// vectors, and every length around the padding's edges held to Qt's own
// SHA-256.
#include "os/Sha256.h"

#include <QCryptographicHash>
#include <QTest>

namespace {

std::span<const std::uint8_t> bytesOf(const QByteArray &data)
{
    return {reinterpret_cast<const std::uint8_t *>(data.constData()), std::size_t(data.size())};
}

QByteArray patternOf(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(i * 7 + 3);
    return data;
}

} // namespace

class tst_ImageHash : public QObject
{
    Q_OBJECT

private slots:
    void vectors_data();
    void vectors();
    void paddingEdges();
};

void tst_ImageHash::vectors_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("digest");

    QTest::newRow("empty") << QByteArray()
                           << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    QTest::newRow("abc") << QByteArray("abc") << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    QTest::newRow("448 bits") << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
                              << "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
    QTest::newRow("896 bits") << QByteArray("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
                                            "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu")
                              << "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1";
    QTest::newRow("a million a") << QByteArray(1000000, 'a')
                                 << "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
}

void tst_ImageHash::vectors()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, digest);
    QCOMPARE(QString::fromStdString(Sha256Hex(bytesOf(message))), digest);
}

// 55 bytes still leave room for the length in the last block, 56 do not;
// 64 and 119/120 bring a block of padding alone.
void tst_ImageHash::paddingEdges()
{
    for (int size = 0; size <= 130; ++size) {
        const QByteArray data = patternOf(size);
        const QString expected = QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
        QCOMPARE(QString::fromStdString(Sha256Hex(bytesOf(data))), expected);
    }
}

QTEST_APPLESS_MAIN(tst_ImageHash)
#include "tst_image_hash.moc"
