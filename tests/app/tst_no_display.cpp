// The panel's program started where there is no display: one line saying so
// and exit code 1, not Qt's abort; the options that need no window still work.
#include "core/Version.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Each row starts the real program as a child process without a display, then compares its exit
// code, both output streams and the folder it ran in.
class tst_NoDisplay : public QObject
{
    Q_OBJECT
private slots:
    void run_data();
    void run();
};

void tst_NoDisplay::run_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // the whole text, or its start when it ends in "..."
    QTest::addColumn<QString>("err");

    const QString noDisplay = QStringLiteral("kelo: no display: set DISPLAY, or start it on a desktop\n");
    QTest::newRow("panel") << QStringList{} << 1 << "" << noDisplay;
    QTest::newRow("desktop") << QStringList{"--desktop"} << 1 << "" << noDisplay;
    QTest::newRow("log") << QStringList{"--log", "traffic.log"} << 1 << "" << noDisplay;
    QTest::newRow("help") << QStringList{"--help"} << 0 << "Usage: kelo [options]\n..." << "";
    QTest::newRow("version") << QStringList{"--version"} << 0 << "kelo " KELO_VERSION "\n" << "";
    QTest::newRow("bad option") << QStringList{"--bogus"} << 2 << ""
                                << "kelo: Unknown option 'bogus'. Try 'kelo --help'.\n";
}

void tst_NoDisplay::run()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    // An unset variable gives an empty path, which fails the check below with a clear message
    // instead of a start-up error.
    const QString program = qEnvironmentVariable("KELO_PANEL");
    QVERIFY2(QFileInfo(program).isExecutable(), "KELO_PANEL names no program");
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QProcess panel;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes too: a value such as "offscreen" would let Qt start without any
    // display.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    // Home and working directory are the same empty folder, so a file made in either shows up in
    // the last check, such as the relative traffic.log of the "log" row.
    env.insert(QStringLiteral("HOME"), home.path());
    panel.setProcessEnvironment(env);
    panel.setWorkingDirectory(home.path());
    panel.start(program, arguments);
    QVERIFY(panel.waitForStarted(30000));
    if (!panel.waitForFinished(60000)) {
        panel.kill();
        // Waits for the killed process to go before QFAIL returns and the temporary folder is
        // removed.
        panel.waitForFinished();
        QFAIL("the panel did not end");
    }
    // Checked before the code, which means nothing after a crash; Qt's abort would show up here.
    QCOMPARE(panel.exitStatus(), QProcess::NormalExit);
    QCOMPARE(panel.exitCode(), exitCode);
    const QString stdOut = QString::fromLocal8Bit(panel.readAllStandardOutput());
    // Drops the three dots and compares only the start, so the rest of the help can change freely.
    if (out.endsWith(QLatin1String("...")))
        QVERIFY2(stdOut.startsWith(out.chopped(3)), qPrintable(stdOut));
    else
        QCOMPARE(stdOut, out);
    QCOMPARE(QString::fromLocal8Bit(panel.readAllStandardError()), err);
    // Nothing is made before the panel can run: no folder, no log.
    QCOMPARE(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// The test itself must run without a display, so it gets no GUI application.
QTEST_GUILESS_MAIN(tst_NoDisplay)
#include "tst_no_display.moc"
