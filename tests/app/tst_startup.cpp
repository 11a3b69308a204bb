// The whole start-up and shutdown of the panel: the forms, the link state
// after start-up, the host settings file, exit code 0 and escaping failures.
#include "link/LinkState.h"
#include "app/Startup.h"
#include "forms/Kelo1.h"
#include "forms/Message.h"
#include "forms/Setup.h"
#include "forms/Update.h"
#include "link/TcpClient.h"
#include "platform/Application.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

namespace {

struct Run
{
    int exitCode = -1;
    QStringList shown; // messages of the exception display
};

// Runs the application in a fresh working directory with the given host file
// contents (none when null); check runs once the forms exist.
Run runPanel(const QByteArray *hostFile, const std::function<void()> &check)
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
    SetExceptionDisplay([&run](const QString &m) { run.shown << m; });
    static char name[] = "kelo";
    static char *argv[] = {name, nullptr};
    run.exitCode = RunApplication(1, argv, check);
    SetExceptionDisplay({});
    QDir::setCurrent(previous);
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

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    tst_Startup test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startup.moc"
