/*
 * Runs the simulator as a child process and turns its standard output into a list of whole lines.
 * start() finds the listening ports by searching those lines, and later queries read from the same
 * growing list, which keeps its contents after the process has been killed.
 */
#include "support/SimProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QRegularExpression>

SimProcess::SimProcess(QStringList arguments, int devices)
    : m_arguments(std::move(arguments))
    , m_devices(devices)
{
    if (devices > 1)
        m_arguments << QStringLiteral("--count") << QString::number(devices);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // Only standard output is parsed, so error output is discarded.
    m_process.setStandardErrorFile(QProcess::nullDevice());
}

SimProcess::~SimProcess()
{
    kill();
}

QString SimProcess::program()
{
    const QString fromEnvironment = qEnvironmentVariable("KELO_SIM");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    // tests/<name> lives two levels below the build tree's root.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../../kelo-sim");
}

bool SimProcess::start(int timeoutMs)
{
    const QString exe = program();
    if (!QFileInfo(exe).isExecutable()) {
        m_error = QStringLiteral("no simulator at %1").arg(exe);
        return false;
    }
    m_process.start(exe, m_arguments);
    if (!m_process.waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(exe, m_process.errorString());
        return false;
    }
    // "12:00:00.000 -- listening on 127.0.0.1:40312"
    static const QRegularExpression listening(QStringLiteral("-- listening on [0-9.]+:([0-9]+)"));
    // Counted afresh after the launch, so start() can take up to about twice timeoutMs.
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // lines() returns the whole history on each pass; without clearing, one port would be
        // counted again and again.
        m_ports.clear();
        for (const QString &line : lines()) {
            const auto match = listening.match(line);
            if (match.hasMatch())
                m_ports << match.captured(1).toInt();
        }
        if (m_ports.size() >= m_devices)
            return true;
        if (!running()) {
            m_error = QStringLiteral("the simulator ended with exit code %1").arg(m_process.exitCode());
            return false;
        }
        m_process.waitForReadyRead(20);
        QCoreApplication::processEvents();
    }
    m_error = QStringLiteral("the simulator reported %1 of %2 ports").arg(m_ports.size()).arg(m_devices);
    return false;
}

void SimProcess::readAvailable()
{
    if (running())
        m_process.waitForReadyRead(0); // takes what the pipe holds, without waiting
    m_partial += m_process.readAllStandardOutput();
    qsizetype end;
    // Output arrives in arbitrary chunks: from "ab\ncd" the line "ab" is stored and "cd" waits for
    // its newline. Decoding whole lines only also keeps a multi-byte UTF-8 character from being
    // split.
    while ((end = m_partial.indexOf('\n')) >= 0) {
        m_lines << QString::fromUtf8(m_partial.left(end));
        m_partial.remove(0, end + 1);
    }
}

QStringList SimProcess::lines()
{
    readAvailable();
    return m_lines;
}

int SimProcess::count(const QString &text)
{
    readAvailable();
    int n = 0;
    for (const QString &line : std::as_const(m_lines))
        n += line.contains(text) ? 1 : 0;
    return n;
}

void SimProcess::kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(10000);
    // Collects what was printed before the end, so lines() and count() still cover it.
    readAvailable();
}
