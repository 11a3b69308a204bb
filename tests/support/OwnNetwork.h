#pragma once

// Runs a test function in a network namespace of its own, where port 55556,
// the loopback interface and the packet filter belong to the test alone.
// Outside one, KELO_IN_OWN_NETWORK runs this test program again with just that
// function under unshare(1) and takes over its outcome; where no namespace
// can be had (no unshare, no permission) the row is skipped, saying why (in
// CI it fails).

#include "support/SkipMissing.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <unistd.h>

namespace OwnNetwork {

inline bool inside()
{
    return qEnvironmentVariable("KELO_OWN_NETWORK") == QStringLiteral("1");
}

struct Outcome
{
    bool passed = false;
    QString skipped; // why, when the row could not run
    QString output;
};

inline QStringList unshareArguments()
{
    // Root makes the namespace itself; anyone else may through a user namespace.
    return ::geteuid() == 0 ? QStringList{QStringLiteral("-n")} : QStringList{QStringLiteral("-r"), QStringLiteral("-n")};
}

inline Outcome rerun(const QString &function)
{
    Outcome outcome;
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty()) {
        outcome.skipped = QStringLiteral("unshare (util-linux) is not installed: no network namespace");
        return outcome;
    }
    QProcess probe;
    probe.start(unshare, unshareArguments() << QStringLiteral("true"));
    if (!probe.waitForFinished(10000) || probe.exitCode() != 0) {
        outcome.skipped = QStringLiteral("no network namespace may be made here: %1")
                              .arg(QString::fromLocal8Bit(probe.readAllStandardError()).trimmed());
        return outcome;
    }
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KELO_OWN_NETWORK"), QStringLiteral("1"));
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(unshare, unshareArguments() << QStringLiteral("--") << QCoreApplication::applicationFilePath()
                                          << function);
    if (!run.waitForFinished(240000)) {
        run.kill();
        run.waitForFinished();
    }
    outcome.output = QString::fromLocal8Bit(run.readAll());
    outcome.passed = run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0;
    if (outcome.passed && outcome.output.contains(QStringLiteral("SKIP   : ")))
        outcome.skipped = outcome.output.section(QStringLiteral("SKIP   : "), 1).section(QLatin1Char('\n'), 0, 0);
    return outcome;
}

// The running test function, with its row where it has rows.
inline QString currentRow()
{
    const QString function = QString::fromLatin1(QTest::currentTestFunction());
    const char *tag = QTest::currentDataTag();
    return tag ? function + QLatin1Char(':') + QString::fromLocal8Bit(tag) : function;
}

// Inside the namespace only the loopback interface exists, and it is down.
inline bool loopbackUp()
{
    return QProcess::execute(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                                                    QStringLiteral("up")}) == 0;
}

} // namespace OwnNetwork

// First statement of a test function that needs a network of its own.
#define KELO_IN_OWN_NETWORK()                                                                                          \
    do {                                                                                                               \
        if (!OwnNetwork::inside()) {                                                                                   \
            const OwnNetwork::Outcome outcome = OwnNetwork::rerun(OwnNetwork::currentRow());                          \
            if (!outcome.skipped.isEmpty())                                                                            \
                KELO_SKIP_MISSING(qPrintable(outcome.skipped));                                                           \
            QVERIFY2(outcome.passed, qPrintable(outcome.output));                                                      \
            return;                                                                                                    \
        }                                                                                                              \
        if (!OwnNetwork::loopbackUp())                                                                                 \
            KELO_SKIP_MISSING("the loopback interface of the test's own network cannot be brought up");                    \
    } while (false)
