// A pulled cable: the path to the device drops every packet, and neither side
// closes anything. The panel and the device run in a network namespace of the
// test's own, where a packet filter rule (nftables) stands for the cable. The
// panel greys what the device reported and says "KELO not found!" within 6 s,
// and is connected again within 8 s of the cable coming back. With the alive
// watch turned off, the socket's own keepalive and time-out for
// unacknowledged data find the dead path, later.
#include "FaultRig.h"
#include "link/runtime/AliveWatch.h"
#include "platform/Controls.h"
#include "support/OwnNetwork.h"
#include "support/PacketFilter.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace Faults;

namespace {

const QString Table = QStringLiteral("kelo_cable");

QString pullCable(int port)
{
    return PacketFilter::run(QStringLiteral("table inet %1 {\n"
                              "  chain in { type filter hook input priority 0; tcp dport %2 drop; tcp sport %2 drop; }\n"
                              "}\n")
                   .arg(Table)
                   .arg(port));
}

QString plugCable()
{
    return PacketFilter::run(QStringLiteral("delete table inet %1\n").arg(Table));
}

bool reportsLive()
{
    return !HasStaleLook(F_KELO->L_Current) && !HasStaleLook(F_KELO->B_Off);
}

} // namespace

class tst_FaultsCable : public QObject
{
    Q_OBJECT
private slots:
    void pulledAndPluggedIn_data();
    void pulledAndPluggedIn();
};

void tst_FaultsCable::pulledAndPluggedIn_data()
{
    QTest::addColumn<int>("silenceLimitMs");
    QTest::addColumn<int>("lostWithinMs");
    QTest::newRow("alive watch") << SilenceLimitMs << 6000;
    // Linux gives up on keepalive probes only once TCP_USER_TIMEOUT (10 s) has passed.
    QTest::newRow("watch off, the socket's keepalive") << 0 << 16000;
}

void tst_FaultsCable::pulledAndPluggedIn()
{
    KELO_IN_OWN_NETWORK();
    QFETCH(int, silenceLimitMs);
    QFETCH(int, lostWithinMs);
    if (QStandardPaths::findExecutable(QStringLiteral("nft")).isEmpty())
        KELO_SKIP_MISSING("nft (nftables) is not installed: no packet filter to pull the cable with");

    ExceptionRecorder shown;
    SimDevice device(simWith([](SimOptions &o) { o.statusMs = 100; }));
    PanelFixture panel(device.port(), QStringLiteral("127.0.0.1"), 3000, nullptr,
                       [silenceLimitMs](TF_KELO *form) { form->TCPC.SilenceLimit = silenceLimitMs; });
    QTRY_COMPARE_WITH_TIMEOUT(linkLabel(), QStringLiteral("KELO connected!"), Wait);
    QTRY_VERIFY_WITH_TIMEOUT(reportsLive(), Wait);

    const QString pulled = pullCable(device.port());
    if (!pulled.isEmpty())
        KELO_SKIP_MISSING(qPrintable(QStringLiteral("the packet filter refuses the rule: %1").arg(pulled)));
    QElapsedTimer since;
    since.start();
    QTRY_COMPARE_WITH_TIMEOUT(linkLabel(), QStringLiteral("KELO not found!"), lostWithinMs);
    QVERIFY(HasStaleLook(F_KELO->L_Current));
    QVERIFY(HasStaleLook(F_KELO->B_Off));
    QCOMPARE(F_Setup->LVer->text(), QStringLiteral("XX"));
    qInfo("link given up %lld ms after the cable was pulled", since.elapsed());

    QCOMPARE(plugCable(), QString());
    since.restart();
    QTRY_COMPARE_WITH_TIMEOUT(linkLabel(), QStringLiteral("KELO connected!"), 8000);
    qInfo("connected again %lld ms after the cable came back", since.elapsed());
    QTRY_VERIFY_WITH_TIMEOUT(reportsLive(), Wait);
    QCOMPARE(shown.shown(), QStringList());
}

QTEST_MAIN(tst_FaultsCable)
#include "tst_faults_cable.moc"
