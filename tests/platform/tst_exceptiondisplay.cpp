// The application's exception display opens above the window it reports on,
// also above one that stays on top, and shows the failure's message.
#include "platform/Application.h"
#include "platform/Form.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <stdexcept>

namespace {

struct SeenBox
{
    bool found = false;
    QString text;
    QWindow *above = nullptr;
    bool staysOnTop = false;
};

// Looks for the box once it is shown, notes what it is like and closes it.
// Bounded: after 10 s the wait gives up and the check fails.
void closeTheBoxWhenShown(SeenBox &seen)
{
    auto *timer = new QTimer(qApp);
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, tries, &seen] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box && box->isVisible()) {
            seen.found = true;
            seen.text = box->text();
            seen.above = box->windowHandle() ? box->windowHandle()->transientParent() : nullptr;
            seen.staysOnTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            box->done(QMessageBox::Ok);
        }
        if (seen.found || ++*tries > 1000)
            timer->deleteLater();
    });
    timer->start(10);
}

} // namespace

class tst_ExceptionDisplay : public QObject
{
    Q_OBJECT
private slots:
    void aboveTheWindowItReportsOn_data()
    {
        QTest::addColumn<bool>("onTop");
        QTest::newRow("ordinary window") << false;
        QTest::newRow("window that stays on top") << true;
    }

    void aboveTheWindowItReportsOn()
    {
        QFETCH(bool, onTop);
        TForm window(nullptr, Qt::Dialog | (onTop ? Qt::WindowStaysOnTopHint : Qt::WindowFlags()));
        window.resize(300, 200);
        window.Show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        SeenBox seen;
        closeTheBoxWhenShown(seen);
        ShowException(std::make_exception_ptr(std::runtime_error("cannot write")), &window);

        QVERIFY(seen.found);
        QCOMPARE(seen.text, QStringLiteral("cannot write"));
        QCOMPARE(seen.above, window.windowHandle());
        QCOMPARE(seen.staysOnTop, onTop);
    }
};

QTEST_MAIN(tst_ExceptionDisplay)
#include "tst_exceptiondisplay.moc"
