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

inline int openDescriptors()
{
    const QDir fds(QStringLiteral("/proc/self/fd"));
    return int(fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot).size());
}

// Open descriptors besides those of the workers of Qt's global thread pool.
// The raster paint engine fills large areas on that pool, and each worker
// holds a descriptor (its event dispatcher's) until it has been idle for
// 30 s. The workers are ended first; painting runs on this thread, so none
// starts again before the count.
inline int openDescriptorsBesidesQtPool()
{
    QThreadPool::globalInstance()->waitForDone(10000);
    return openDescriptors();
}

} // namespace ProcessFigures
