#pragma once

// What a test reads back from a traffic log file: each line's kind and text
// without its time stamp, "RX PositionReport 40".

#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

inline QStringList LogEvents(const QString &path)
{
    static const QRegularExpression shape(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (\S+) +(.*)$)"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList events;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = shape.match(line);
        events << (m.hasMatch() ? m.captured(1) + QLatin1Char(' ') + m.captured(2) : QStringLiteral("BAD: ") + line);
    }
    return events;
}

// The upload's own lines among them (started, limits expired, ended), and
// whether they enclose the upload's frames: the start comes before
// UpdateStart goes out, the end after the last frame written.
inline QStringList UploadEvents(const QStringList &events)
{
    QStringList upload;
    for (const QString &event : events)
        if (event.startsWith(QLatin1String("UPLOAD ")) || event.startsWith(QLatin1String("TIMEOUT ")))
            upload << event;
    return upload;
}

inline bool UploadEnclosesItsFrames(const QStringList &events)
{
    qsizetype started = -1, ended = -1, updateStart = -1, lastSent = -1;
    for (qsizetype i = 0; i < events.size(); ++i) {
        const QString &event = events[i];
        if (event.startsWith(QLatin1String("UPLOAD started: ")) && started < 0)
            started = i;
        else if (event.startsWith(QLatin1String("UPLOAD ended: ")) && ended < 0)
            ended = i;
        else if (event == QLatin1String("TX UpdateStart") && updateStart < 0)
            updateStart = i;
        if (event.startsWith(QLatin1String("TX ")))
            lastSent = i;
    }
    return started >= 0 && started < updateStart && lastSent < ended;
}
