// The update dialog's own lines in the panel's traffic log: the upload's
// start with the image, each time limit that expires, and the result as
// the dialog shows it, around the frames the link logs.
#include "UpdateRig.h"
#include "link/TrafficLog.h"
#include "support/LogEvents.h"

#include <QTemporaryDir>
#include <QtTest>

Q_DECLARE_METATYPE(std::vector<int>)

class tst_UpdateLog : public QObject
{
    Q_OBJECT
private slots:
    void uploadLines_data();
    void uploadLines();
};

void tst_UpdateLog::uploadLines_data()
{
    QTest::addColumn<std::vector<int>>("sizeReplies");
    QTest::addColumn<bool>("blockAnswered");
    QTest::addColumn<int>("replyMs");    // 0: the dialog's own limits
    QTest::addColumn<int>("clearingMs"); // the same
    QTest::addColumn<QStringList>("lines"); // the upload's own, in order

    // ImageOf(2000)'s SHA-256, worked out apart from the panel (sha256sum).
    const QString started = QStringLiteral("UPLOAD started: FIRMWARE.BIN, 2000 bytes, SHA-256 "
                                           "8bd36b7391cdf2fd87f088db79678220858c6d05d0226fd05ec6bbef44fe3eed");
    QTest::newRow("OK") << std::vector<int>{0} << true << 0 << 0
                        << QStringList{started, QStringLiteral("UPLOAD ended: Transfer OK!")};
    // The answer to the size frame comes well within the limit.
    QTest::newRow("block unanswered") << std::vector<int>{0} << false << 2000 << 0
                                      << QStringList{started,
                                                     QStringLiteral("TIMEOUT reply time limit expired: 2000 ms"),
                                                     QStringLiteral("UPLOAD ended: Timeout1!")};
    QTest::newRow("clearing never ends")
        << std::vector<int>{90} << true << 0 << 400
        << QStringList{started, QStringLiteral("TIMEOUT clearing time limit expired: 400 ms"),
                       QStringLiteral("UPLOAD ended: Timeout2!")};
}

void tst_UpdateLog::uploadLines()
{
    QFETCH(std::vector<int>, sizeReplies);
    QFETCH(bool, blockAnswered);
    QFETCH(int, replyMs);
    QFETCH(int, clearingMs);
    QFETCH(QStringList, lines);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("traffic.log"));
    TrafficLog log;
    QVERIFY(log.Open(QFile::encodeName(path).toStdString()));
    {
        UpdateRig rig(&log);
        QVERIFY(rig.waitForLink());
        UpdateRig::Script script;
        script.sizeReplies = sizeReplies;
        script.blockReply = [blockAnswered](int) { return blockAnswered ? std::optional<int>(0) : std::nullopt; };
        rig.play(script);
        rig.chooseImage(ImageOf(2000));
        if (replyMs > 0)
            F_Update->UploadLimits.replyTimeoutMs = replyMs;
        if (clearingMs > 0)
            F_Update->UploadLimits.clearingTimeoutMs = clearingMs;

        F_Update->B_StartClick(F_Update->B_Start);
        QCOMPARE(F_Update->L_Bytes->text(), lines.constLast().mid(QStringLiteral("UPLOAD ended: ").size()));
    }
    QVERIFY(log.Close());

    const QStringList events = LogEvents(path);
    QCOMPARE(UploadEvents(events), lines);
    QVERIFY2(UploadEnclosesItsFrames(events), qPrintable(events.join(QLatin1Char('\n'))));
}

QTEST_MAIN(tst_UpdateLog)
#include "tst_update_log.moc"
