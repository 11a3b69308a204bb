// The JSON texts of kelo-flash's report: whatever bytes a host or file name
// holds, the text is valid JSON in UTF-8, and well-formed UTF-8 goes out as it came.
#include "flash/output/JsonWriter.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

class tst_FlashJson : public QObject
{
    Q_OBJECT
private slots:
    void anyBytes_data();
    void anyBytes();
};

void tst_FlashJson::anyBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("read"); // what a JSON reader takes from the text

    const QString bad = QString(QChar(0xFFFD));
    QTest::newRow("ASCII with escapes") << QByteArray("a\"b\\c\n\x01") << QStringLiteral("a\"b\\c\n\x01");
    QTest::newRow("UTF-8 of two, three and four bytes")
        << QByteArray("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80") << QStringLiteral(u"é€😀");
    QTest::newRow("Latin-1") << QByteArray("k\xE9lo") << "k" + bad + "lo";
    QTest::newRow("a lone continuation byte") << QByteArray("\x80x") << bad + "x";
    QTest::newRow("cut short at the end") << QByteArray("x\xE2\x82") << "x" + bad + bad;
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << bad + bad;
    QTest::newRow("overlong of three bytes") << QByteArray("\xE0\x80\xAF") << bad + bad + bad;
    QTest::newRow("a surrogate") << QByteArray("\xED\xA0\x80") << bad + bad + bad;
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << bad + bad + bad + bad;
    QTest::newRow("bytes that never start one") << QByteArray("\xFE\xFF") << bad + bad;
    QTest::newRow("the highest code point") << QByteArray("\xF4\x8F\xBF\xBF") << QString::fromUcs4(U"\U0010FFFF");
}

void tst_FlashJson::anyBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, read);
    const std::string json = JsonObject().Text("host", std::string_view(bytes.constData(), bytes.size())).Json();
    const QByteArray text = QByteArray::fromStdString(json);
    QCOMPARE(QString::fromUtf8(text).toUtf8(), text); // valid UTF-8: nothing replaced on the way in
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    QCOMPARE(doc.object().value("host").toString(), read);
}

QTEST_GUILESS_MAIN(tst_FlashJson)
#include "tst_flash_json.moc"
