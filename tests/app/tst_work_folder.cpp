// The folder the desktop entry's panel works in: made on first start, kept
// afterwards, and a reason for the operator when it cannot be made.
#include "app/WorkFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

class tst_WorkFolder : public QObject
{
    Q_OBJECT
private slots:
    void enter_data();
    void enter();
};

namespace {

void writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

} // namespace

void tst_WorkFolder::enter_data()
{
    // The home folder, relative to a fresh temporary folder, and what is
    // there before the start.
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("plantFile"); // a file made before, relative to the temporary folder
    QTest::addColumn<bool>("works");

    QTest::newRow("first start") << "home" << "" << true;
    QTest::newRow("home not there yet") << "new/home" << "" << true;
    QTest::newRow("later start keeps the files") << "home" << "home/KELO/TOSK.CFG" << true;
    QTest::newRow("a file named KELO") << "home" << "home/KELO" << false;
    QTest::newRow("home under a file") << "file/home" << "file" << false;
}

void tst_WorkFolder::enter()
{
    QFETCH(QString, home);
    QFETCH(QString, plantFile);
    QFETCH(bool, works);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QDir top(root.path());
    const QString previous = QDir::currentPath();
    const QByteArray previousHome = qgetenv("HOME");
    const auto restore = qScopeGuard([&] {
        QDir::setCurrent(previous);
        qputenv("HOME", previousHome);
    });
    if (!plantFile.isEmpty()) {
        QVERIFY(top.mkpath(QFileInfo(top.filePath(plantFile)).path()));
        writeFile(top.filePath(plantFile), "127.0.0.1\r\n");
    }
    qputenv("HOME", QFile::encodeName(top.filePath(home)));

    const QString folder = DesktopWorkFolder();
    QCOMPARE(folder, top.filePath(home + QStringLiteral("/KELO")));
    const QString why = EnterWorkFolder(folder);
    if (works) {
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QCOMPARE(QDir::current().canonicalPath(), QDir(folder).canonicalPath());
        // The host file of an earlier start is still there.
        if (!plantFile.isEmpty())
            QVERIFY(QFile::exists(QStringLiteral("TOSK.CFG")));
    } else {
        QVERIFY(why.startsWith(QStringLiteral("Cannot make the folder %1: ").arg(folder)));
        QVERIFY2(why.size() > QStringLiteral("Cannot make the folder %1: .").arg(folder).size(), qPrintable(why));
        QVERIFY(!why.contains(QLatin1Char('\n')));
        QCOMPARE(QDir::currentPath(), previous);
        // Whatever stood in the way is left as it was.
        QVERIFY(QFileInfo(top.filePath(plantFile)).isFile());
    }
}

QTEST_GUILESS_MAIN(tst_WorkFolder)
#include "tst_work_folder.moc"
