#pragma once

// The packet filter (nftables) of a network namespace of the test's own
// (support/OwnNetwork.h): rules that stand for a fault, and counters that
// show what a program sends where nothing else would tell.

#include <QProcess>
#include <QRegularExpression>
#include <QString>

namespace PacketFilter {

// Runs nft with a script on standard input; the error text, empty when it worked.
inline QString run(const QString &script)
{
    QProcess p;
    p.start(QStringLiteral("nft"), {QStringLiteral("-f"), QStringLiteral("-")});
    p.write(script.toUtf8());
    p.closeWriteChannel();
    if (!p.waitForFinished(10000))
        return QStringLiteral("nft did not end");
    return p.exitCode() == 0 ? QString() : QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
}

// The packets the counters of table (family inet) have counted, all added
// up; -1 when the table cannot be read.
inline qint64 counted(const QString &table)
{
    QProcess p;
    p.start(QStringLiteral("nft"), {QStringLiteral("list"), QStringLiteral("table"), QStringLiteral("inet"), table});
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return -1;
    qint64 packets = 0;
    static const QRegularExpression counter(QStringLiteral("counter packets (\\d+)"));
    for (const QRegularExpressionMatch &m : counter.globalMatch(QString::fromUtf8(p.readAllStandardOutput())))
        packets += m.captured(1).toLongLong();
    return packets;
}

} // namespace PacketFilter
