#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// The device simulator as its own process, for end-to-end tests. Its first
// line of output names the port it listens on; every later line is one frame
// or event. With devices > 1 it plays that many (--count), each naming its
// port in a line of its own. The process is killed when this object goes,
// also when a test fails half-way.
class SimProcess
{
public:
    explicit SimProcess(QStringList arguments, int devices = 1);
    ~SimProcess();
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    // The executable: $KELO_SIM, else kelo-sim in the build tree.
    static QString program();

    // Starts it and waits (processing events) until every device listens;
    // false with error() set when they do not within timeoutMs.
    bool start(int timeoutMs = 10000);
    int port() const { return m_ports.isEmpty() ? 0 : m_ports.first(); }
    QList<int> ports() const { return m_ports; } // one per device, in the order they listen
    QString error() const { return m_error; }

    // Every complete line printed so far. Reading needs the event loop or
    // this call; it never blocks.
    QStringList lines();
    // Whether a line printed so far contains text, and how many do.
    bool saw(const QString &text) { return count(text) > 0; }
    int count(const QString &text);

    // SIGKILL, as a device that loses power; waits until it is gone.
    void kill();
    bool running() const { return m_process.state() != QProcess::NotRunning; }

private:
    void readAvailable();

    QProcess m_process;
    QStringList m_arguments;
    QStringList m_lines;
    QByteArray m_partial;
    QString m_error;
    int m_devices = 1;
    QList<int> m_ports;
};
