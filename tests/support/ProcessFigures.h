#pragma once

// What this process holds right now, read from /proc: resident memory,
// threads and open descriptors. Tests use them to show that a fault leaves
// nothing behind.

#include <QDir>
#include <QFile>
#include <QThreadPool>

namespace ProcessFigures {

// A "Name:  value" line of /proc/self/status as a number (kB for memory); -1 when missing.
inline long long statusField(const char *name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(name) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).simplified().split(' ').value(0).toLongLong();
    }
    return -1;
}

inline long long residentKb()
{
    return statusField("VmRSS");
}

inline int threads()
{
    return int(statusField("Threads"));
}

// Threads other than the idle workers Qt's thread pool keeps for 30 s.
inline int threadsBesidesQtPool()
{
    int n = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "Thread (pooled)")
            continue;
        ++n;
    }
    return n;
}

// Ends the idle workers of Qt's global thread pool now rather than after
// their 30 s: each holds a descriptor (its event dispatcher's), which a
// count of descriptors would otherwise take for one the test left open.
inline void releaseIdleQtPool()
{
    QThreadPool::globalInstance()->waitForDone(10000);
}

inline int openDescriptors()
{
    const QDir fds(QStringLiteral("/proc/self/fd"));
    return int(fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).size());
}

} // namespace ProcessFigures
