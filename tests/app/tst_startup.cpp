// The whole start-up and shutdown of the panel: the forms, the link state
// after start-up, the host settings file, exit code 0 and escaping failures.
#include "link/runtime/LinkState.h"
#include "app/Startup.h"
#include "forms/Kelo1.h"
#include "forms/Message.h"
#include "forms/Setup.h"
#include "forms/Update.h"
#include "link/TcpClient.h"
#include "platform/Application.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <stdexcept>

namespace {

struct Run
{
    int exitCode = -1;
    QStringList shown; // messages of the exception display
};

// Runs the application in a fresh working directory with the given host file
// contents (none when null); check runs once the forms exist, and after it
// the real event loop. after runs in that directory once the run has ended.
Run runPanel(const QByteArray *hostFile, const std::function<void()> &check,
             const std::function<void()> &after = {})
{
    QTemporaryDir dir;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    if (hostFile) {
        QFile f(QStringLiteral("TOSK.CFG"));
        if (f.open(QIODevice::WriteOnly))
            f.write(*hostFile);
    }
    Run run;
    const auto cleanup = qScopeGuard([&] {
        if (after)
            after();
        QDir::setCurrent(previous);
    });
    SetExceptionDisplay([&run](const QString &m) { run.shown << m; });
    static char name[] = "kelo";
    static char *argv[] = {name, nullptr};
    run.exitCode = RunApplication(1, argv, check);
    SetExceptionDisplay({});
    return run;
}

void closeSoon()
{
    QMetaObject::invokeMethod(F_KELO, [] { F_KELO->B_CloseClick(F_KELO->B_Close); }, Qt::QueuedConnection);
}

} // namespace

class tst_Startup : public QObject
{
    Q_OBJECT
private slots:
    void stateAfterStartUp();
    void hostFromFirstLine_data();
    void hostFromFirstLine();
    void escapingFailureIsShown_data();
    void escapingFailureIsShown();
    void closeWithTheSetupDialogOpen_data();
    void closeWithTheSetupDialogOpen();
};

void tst_Startup::stateAfterStartUp()
{
    bool checked = false;
    const Run run = runPanel(nullptr, [&] {
        QVERIFY(F_KELO && F_Message && F_Setup && F_Update);
        QCOMPARE(F_KELO->windowTitle(), QString());
        QCOMPARE(F_Message->windowTitle(), QStringLiteral("Attention!"));
        QCOMPARE(F_Setup->windowTitle(), QStringLiteral("KELO Setup"));
        QCOMPARE(F_Update->windowTitle(), QStringLiteral("Software Update"));
        QVERIFY(F_KELO->isVisible());
        QVERIFY(!F_Message->isVisible() && !F_Setup->isVisible() && !F_Update->isVisible());

        const auto client = LinkClient.get();
        QVERIFY(client);
        QCOMPARE(client->Host(), std::string("0.0.0.0"));
        QCOMPARE(client->Port.load(), 55556);
        QCOMPARE(client->ConnectTimeout.load(), 3000);
        QCOMPARE(client->ReadTimeout.load(), 1000);
        QVERIFY(!client->UseNagle.load());
        QVERIFY(LinkLock);
        QVERIFY(ReaderThread);
        QVERIFY(LinkEnabled.load());
        QVERIFY(!F_KELO->Closing.load());
        QCOMPARE(ReplyCode.load(), 0);
        QCOMPARE(F_KELO->LConnect->text(), QStringLiteral("KELO not found!"));
        checked = true;
        closeSoon();
    });
    QVERIFY(checked);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.shown, QStringList());
    QVERIFY(!F_KELO && !ReaderThread && !LinkLock && !LinkClient);
}

void tst_Startup::hostFromFirstLine_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("host");
    QTest::newRow("two lines") << QByteArray("10.1.2.3\r\nignored\r\n") << "10.1.2.3";
    QTest::newRow("trailing space kept") << QByteArray("kelo.local \n") << "kelo.local ";
    QTest::newRow("empty first line") << QByteArray("\r\n10.1.2.3\r\n") << "";
    QTest::newRow("empty file keeps the default") << QByteArray() << "0.0.0.0";
}

void tst_Startup::hostFromFirstLine()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, host);
    std::string seen;
    const Run run = runPanel(&file, [&] {
        seen = LinkClient.get()->Host();
        closeSoon();
    });
    QCOMPARE(QString::fromStdString(seen), host);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.shown, QStringList());
}

void tst_Startup::escapingFailureIsShown_data()
{
    QTest::addColumn<bool>("exceptionObject");
    QTest::addColumn<QString>("message");
    QTest::newRow("exception") << true << "device exploded";
    QTest::newRow("not an exception object") << false << "";
}

void tst_Startup::escapingFailureIsShown()
{
    QFETCH(bool, exceptionObject);
    QFETCH(QString, message);
    const Run run = runPanel(nullptr, [&] {
        if (exceptionObject)
            throw std::runtime_error(message.toStdString());
        throw 42;
    });
    QCOMPARE(run.shown, QStringList{message});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(!ReaderThread);
}

// The setup dialog is open with a host typed but not confirmed when the panel
// is closed: the application ends, and the dialog's Close (which would store
// the host) does not run on the way, whether or not the file can be written.
void tst_Startup::closeWithTheSetupDialogOpen_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("writable");
    QTest::newRow("Close button") << "button" << true;
    QTest::newRow("window system's close") << "window system" << true;
    QTest::newRow("Close button, file cannot be written") << "button" << false;
    QTest::newRow("window system's close, file cannot be written") << "window system" << false;
}

void tst_Startup::closeWithTheSetupDialogOpen()
{
    QFETCH(QString, how);
    QFETCH(bool, writable);
    const QByteArray stored("127.0.0.101\r\nsecond line\r\n");
    bool ranOn = false;
    bool endedOnItsOwn = true;
    QByteArray after;
    bool stillAFolder = false;
    const Run run = runPanel(
        writable ? &stored : nullptr,
        [&] {
            if (!writable)
                QDir().mkdir(QStringLiteral("TOSK.CFG")); // no file can be saved in its place
            F_KELO->B_SetupClick(F_KELO->B_Setup);
            QVERIFY(F_Setup->isVisible());
            F_Setup->E_HDD->setText(QStringLiteral("127.0.0.102"));
            // Only the event loop started with exec() shows the fault: the
            // close is asked for from inside it.
            QTimer::singleShot(0, F_KELO, [&] {
                ranOn = true;
                if (how == QLatin1String("button"))
                    F_KELO->B_Close->click();
                else
                    F_KELO->windowHandle()->close();
            });
            QTimer::singleShot(20000, qApp, [&] {
                endedOnItsOwn = false;
                QCoreApplication::exit(0);
            });
        },
        [&] {
            QFile f(QStringLiteral("TOSK.CFG"));
            if (f.open(QIODevice::ReadOnly))
                after = f.readAll();
            stillAFolder = QFileInfo(QStringLiteral("TOSK.CFG")).isDir();
        });
    QVERIFY(ranOn);
    QVERIFY2(endedOnItsOwn, "the application did not end");
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.shown, QStringList());
    if (writable)
        QCOMPARE(after, stored);
    else
        QVERIFY(stillAFolder);
    QVERIFY(!F_KELO && !F_Setup && !ReaderThread);
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    tst_Startup test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startup.moc"
