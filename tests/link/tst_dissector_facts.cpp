// The Wireshark dissector (packaging/kelo.lua) is a plain Lua file that users
// drop into Wireshark, so it restates the protocol's numbers and texts by
// hand. This reads them out of the file and holds them against link/'s: frame
// starts and sizes, command codes and status types with their names, reply
// codes with the texts the panel shows and logs, and the device's port.
#include "link/Frames.h"
#include "link/TcpSettings.h"
#include "link/TrafficLog.h"
#include "link/TransferFrames.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTest>

namespace {

QString dissectorText()
{
    QFile file(QStringLiteral(KELO_SOURCE_DIR "/packaging/kelo.lua"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// `local A, B = 1, 0x80` at the start of a line, for names in capitals.
QMap<QString, qint64> constants(const QString &lua)
{
    QMap<QString, qint64> found;
    static const QRegularExpression line(QStringLiteral("^local ([A-Z_][A-Z0-9_, ]*) = ([0-9xA-Fa-f, ]+)$"),
                                         QRegularExpression::MultilineOption);
    for (auto m = line.globalMatch(lua); m.hasNext();) {
        const auto match = m.next();
        const QStringList names = match.captured(1).split(u',', Qt::SkipEmptyParts);
        const QStringList values = match.captured(2).split(u',', Qt::SkipEmptyParts);
        for (qsizetype i = 0; i < names.size() && i < values.size(); ++i)
            found.insert(names[i].trimmed(), values[i].trimmed().toLongLong(nullptr, 0));
    }
    return found;
}

// The body of `local NAME = { ... }`.
QString table(const QString &lua, const QString &name)
{
    const QRegularExpression body(QStringLiteral("local %1 = \\{(.*?)\\n\\}").arg(name),
                                  QRegularExpression::DotMatchesEverythingOption);
    return body.match(lua).captured(1);
}

// `[KEY] = "text"` entries; KEY a number or one of the constants.
QMap<qint64, QString> entries(const QString &body, const QMap<QString, qint64> &names)
{
    QMap<qint64, QString> found;
    static const QRegularExpression entry(QStringLiteral("\\[([A-Z_0-9]+)\\] = \"([^\"]*)\""));
    for (auto m = entry.globalMatch(body); m.hasNext();) {
        const auto match = m.next();
        bool number = false;
        const qint64 key = match.captured(1).toLongLong(&number);
        found.insert(number ? key : names.value(match.captured(1), -1), match.captured(2));
    }
    return found;
}

// What ReplyName puts in brackets: "TransferReply 4 (Error on data sequence!)".
QString meaning(std::uint8_t code)
{
    const QString name = QString::fromStdString(ReplyName(code));
    return name.mid(name.indexOf(u'(') + 1).chopped(1);
}

} // namespace

class tst_DissectorFacts : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void numbers_data();
    void numbers();
    void names();
    void replyTexts();

private:
    QString m_lua;
    QMap<QString, qint64> m_constants;
};

void tst_DissectorFacts::initTestCase()
{
    m_lua = dissectorText();
    QVERIFY2(!m_lua.isEmpty(), "packaging/kelo.lua cannot be read");
    m_constants = constants(m_lua);
}

void tst_DissectorFacts::numbers_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("expected");

    const auto row = [](const char *name, qint64 expected) { QTest::newRow(name) << QString::fromLatin1(name) << expected; };
    row("DEVICE_PORT", TcpSettings{}.Port.load());
    row("COMMAND_START", Frame::CommandStart);
    row("SIZE_START", Transfer::SizeStart);
    row("REPLY_START", Frame::ReplyStart);
    row("COMMAND_SIZE", qint64(Frame::CommandSize));
    row("STATUS_SIZE", qint64(Frame::StatusSize));
    row("SIZE_FRAME_SIZE", qint64(Transfer::SizeFrameSize));
    row("BLOCK_SIZE", qint64(Transfer::BlockSize));
    row("BLOCK_PAYLOAD", qint64(Transfer::BlockPayload));
    row("REPLY_SIZE", qint64(Frame::TransferReplySize));
    row("BLOCK_FLAG", Transfer::BlockFlag);
    row("REPLY_ACK", Transfer::ReplyAck);
    row("REPLY_CLEARING", Transfer::ReplyClearing);
    row("CMD_CONNECT_NOTICE", Frame::CmdConnectNotice);
    row("CMD_SET_POSITION", Frame::CmdSetPosition);
    row("CMD_UPDATE_START", Frame::CmdUpdateStart);
    row("TYPE_CURRENT", Frame::TypeCurrent);
    row("TYPE_POSITION", Frame::TypePosition);
    row("TYPE_VERSION", Frame::TypeVersion);
}

void tst_DissectorFacts::numbers()
{
    QFETCH(QString, name);
    QFETCH(qint64, expected);
    QVERIFY2(m_constants.contains(name), qPrintable(name + QStringLiteral(" is not set in kelo.lua")));
    QCOMPARE(m_constants.value(name), expected);
}

void tst_DissectorFacts::names()
{
    // Commands by the name the traffic log gives them with their usual value.
    const QMap<qint64, QString> commands = entries(table(m_lua, QStringLiteral("commands")), m_constants);
    const QMap<qint64, QString> usual = [&] {
        QMap<qint64, QString> values;
        static const QRegularExpression entry(QStringLiteral("\\[([A-Z_0-9]+)\\] = ([0-9]+)"));
        for (auto m = entry.globalMatch(table(m_lua, QStringLiteral("usual_values"))); m.hasNext();) {
            const auto match = m.next();
            values.insert(m_constants.value(match.captured(1), -1), match.captured(2));
        }
        return values;
    }();
    QCOMPARE(commands.keys(),
             (QList<qint64>{Frame::CmdConnectNotice, Frame::CmdSetPosition, Frame::CmdUpdateStart}));
    for (auto it = commands.begin(); it != commands.end(); ++it) {
        const std::uint8_t frame[] = {Frame::CommandStart, std::uint8_t(it.key()),
                                      std::uint8_t(usual.value(it.key(), QStringLiteral("0")).toInt())};
        QString name = QString::fromStdString(FrameName(frame, sizeof frame));
        if (!usual.contains(it.key()))
            name = name.section(u' ', 0, 0); // SetPosition's value is its point
        QCOMPARE(it.value(), name);
    }

    const QMap<qint64, QString> types = entries(table(m_lua, QStringLiteral("status_types")), m_constants);
    QCOMPARE(types.keys(), (QList<qint64>{Frame::TypeCurrent, Frame::TypePosition, Frame::TypeVersion}));
    for (auto it = types.begin(); it != types.end(); ++it)
        QCOMPARE(it.value(), QString::fromStdString(StatusName(std::uint8_t(it.key()), 0)).section(u' ', 0, 0));
}

void tst_DissectorFacts::replyTexts()
{
    // panel_text(code): the table, else the text of an unknown code.
    const QMap<qint64, QString> panel = entries(table(m_lua, QStringLiteral("panel_texts")), m_constants);
    static const QRegularExpression fallback(QStringLiteral("panel_texts\\[code\\] or \"([^\"]*)\""));
    const QString unknown = fallback.match(m_lua).captured(1);
    QVERIFY(!unknown.isEmpty());
    // reply_text(code): ACK and clearing have words of their own, the rest is panel_text.
    static const QRegularExpression own(QStringLiteral("if code == (REPLY_[A-Z]+) then return \"([^\"]*)\" end"));
    QMap<qint64, QString> special;
    for (auto m = own.globalMatch(m_lua); m.hasNext();) {
        const auto match = m.next();
        special.insert(m_constants.value(match.captured(1), -1), match.captured(2));
    }
    QCOMPARE(special.keys(), (QList<qint64>{Transfer::ReplyAck, Transfer::ReplyClearing}));

    for (int code = 0; code <= 255; ++code) {
        const QString text = panel.value(code, unknown);
        if (!special.contains(code))
            QCOMPARE(text, QString::fromLatin1(ReplyText(code)));
        QCOMPARE(special.value(code, text), meaning(std::uint8_t(code)));
    }
}

QTEST_GUILESS_MAIN(tst_DissectorFacts)
#include "tst_dissector_facts.moc"
