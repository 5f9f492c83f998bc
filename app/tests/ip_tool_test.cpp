// The online state: cycles of the ping tool run one by one on a stand-in ping command and on
// lookups that answer locally (the loopback address, or an empty name that fails at once), the
// ping thread on a short cycle, and the choice of the machine's IPv4 address.
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <support/log_capture.h>
#include <support/slowdown.h>

#include "shell/net/nc_ip_tool.h"
#include "widget_test_support.h"

namespace {

// Waits for cycles of the ping thread, each of which starts a process: seconds on a loaded
// machine, and several times that under a sanitizer.
constexpr int kWaitMs = kelo::test::scaledMs(30000);

const QStringList kPingAnswers{"-c", "echo \"64 bytes from $1: icmp_seq=1 ttl=64 time=0.1 ms\"", "ping"};
const QStringList kPingSilent{"-c", "echo \"1 packets transmitted, 0 received\"; exit 1", "ping"};

void setPing(NCPingTool& tool, bool answers) {
    tool.setPingCommand("sh", answers ? kPingAnswers : kPingSilent);
}

void setLookup(NCPingTool& tool, bool answers) {
    tool.setHosts("127.0.0.1", answers ? "127.0.0.1" : "");
}

// One cycle and its lookup's answer, as the pause between cycles would let it arrive.
bool cycle(NCPingTool& tool) {
    const int before = tool.lookupsAnswered();
    tool.runCycle();
    return QTest::qWaitFor([&] { return tool.lookupsAnswered() > before; }, kWaitMs);
}

} // namespace

class IpToolTest : public QObject {
    Q_OBJECT
private slots:
    void failedPingsWithGoodLookupsStayOnline() {
        NCPingTool tool;
        QSignalSpy changes(&tool, &NCPingTool::onlineChange);
        setPing(tool, false);
        setLookup(tool, true);
        for (int i = 0; i < 12; ++i) {
            QVERIFY(cycle(tool));
        }
        QCOMPARE(tool.consecutiveFailures(), 12);
        QVERIFY(tool.isOnline());
        QCOMPARE(changes.count(), 0);
    }

    void offlineAfterTenFailedPingsAndBackOnline() {
        NCPingTool tool;
        QSignalSpy changes(&tool, &NCPingTool::onlineChange);
        setPing(tool, false);
        setLookup(tool, false);
        for (int i = 0; i < 9; ++i) {
            QVERIFY(cycle(tool));
        }
        QVERIFY(tool.isOnline());
        // The tenth failed ping is judged with the flag the ninth left: still online.
        tool.runCycle();
        QVERIFY(tool.isOnline());
        QCOMPARE(changes.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 1, kWaitMs);
        QCOMPARE(changes.at(0).at(0).toBool(), false);
        QVERIFY(!tool.isOnline());
        QVERIFY(cycle(tool));
        QCOMPARE(changes.count(), 1);

        // One good ping: online once its cycle has passed.
        setPing(tool, true);
        tool.runCycle();
        QVERIFY(!tool.isOnline());
        QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 2, kWaitMs);
        QCOMPARE(changes.at(1).at(0).toBool(), true);
        QCOMPARE(tool.consecutiveFailures(), 0);
    }

    void oneGoodLookupIsOnlineAtOnce() {
        NCPingTool tool;
        QSignalSpy changes(&tool, &NCPingTool::onlineChange);
        setPing(tool, false);
        setLookup(tool, false);
        for (int i = 0; i < 11; ++i) {
            QVERIFY(cycle(tool));
        }
        QVERIFY(!tool.isOnline());
        tool.onLookupHost(QHostInfo::fromName("127.0.0.1"));
        QVERIFY(tool.isOnline());
        QCOMPARE(changes.count(), 2);
        // A command that cannot start counts as a failed ping.
        tool.setPingCommand("/nonexistent/ping", {});
        const int failures = tool.consecutiveFailures();
        QVERIFY(cycle(tool));
        QCOMPARE(tool.consecutiveFailures(), failures + 1);
    }

    void pingThreadReportsThroughTheTool() {
        NCIPTool ip;
        QSignalSpy changes(&ip, &NCIPTool::networkChange);
        NCPingTool& ping = ip.pingTool();
        ping.setCycleMs(10);
        setPing(ping, false);
        setLookup(ping, false);
        QVERIFY(ip.isOnline());
        kelo::test::LogCapture log;
        ip.startCheck();
        QVERIFY(ping.isChecking());
        ip.startCheck(); // runs already: nothing happens
        QCOMPARE(log.count("start check net work"), std::size_t(1));
        QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 1, kWaitMs);
        QCOMPARE(changes.at(0).at(0).toBool(), false);
        QVERIFY(!ip.isOnline());
        setPing(ping, true);
        QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 2, kWaitMs);
        QCOMPARE(changes.at(1).at(0).toBool(), true);
        ip.stopCheck();
        QVERIFY(!ping.isChecking());
        QTRY_VERIFY_WITH_TIMEOUT(!ping.isRunning(), kWaitMs);
        // A restart begins from the last state.
        ip.startCheck();
        QVERIFY(ping.isRunning());
        QVERIFY(ip.isOnline());
        // Destroyed while it runs: the thread is joined.
    }

    void startRightAfterAStopKeepsTheCheckRunning() {
        // The stand-in ping notes each run and holds the first one until the test lets it go, so
        // the stop and the start both arrive while the thread is inside a cycle.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString runs = dir.filePath("runs");
        const QString go = dir.filePath("go");
        NCIPTool ip;
        NCPingTool& ping = ip.pingTool();
        ping.setCycleMs(10);
        setLookup(ping, true);
        ping.setPingCommand("sh", {"-c",
                                   QString("echo run >> '%1'; while [ ! -e '%2' ]; do sleep 0.01; done; echo ttl=64")
                                       .arg(runs, go),
                                   "ping"});
        auto runCount = [&] {
            QFile file(runs);
            return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
        };
        ip.startCheck();
        QTRY_COMPARE_WITH_TIMEOUT(runCount(), 1, kWaitMs);
        ip.stopCheck();
        ip.startCheck();
        QVERIFY(ping.isChecking());
        QFile(go).open(QIODevice::WriteOnly);
        // The thread goes on with its cycles instead of ending after the held one.
        QTRY_VERIFY_WITH_TIMEOUT(runCount() >= 3, kWaitMs);
        QVERIFY(ping.isChecking());
        QVERIFY(ping.isRunning());
        // A stop then ends it for good.
        ip.stopCheck();
        QTRY_VERIFY_WITH_TIMEOUT(!ping.isRunning(), kWaitMs);
    }

    // The online check's ping command is one of the program's dependencies (scripts/install-deps
    // installs it): a machine set up for it has one, and it answers for the loopback address.
    void systemPingOfLoopback() {
        QVERIFY2(!QStandardPaths::findExecutable("ping").isEmpty(),
                 "no ping command on this machine: scripts/install-deps installs iputils-ping");
        NCPingTool tool;
        tool.setHosts("127.0.0.1", "127.0.0.1");
        tool.runCycle();
        if (tool.consecutiveFailures() != 0) {
            QSKIP("ping may not send echo requests here (no raw-socket permission)");
        }
        QVERIFY(tool.isOnline());
    }

    void firstUsableIpv4_data() {
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QString>("expected");
        QTest::newRow("loopback and link-local only")
            << QStringList{"127.0.0.1", "::1", "169.254.10.20", "127.0.1.1"} << "";
        QTest::newRow("first usable after skipped")
            << QStringList{"127.0.0.1", "fe80::1", "0.0.0.0", "169.254.1.1", "10.20.30.40", "192.168.1.2"}
            << "10.20.30.40";
        QTest::newRow("text containing 127.0.") << QStringList{"10.127.0.5", "172.16.0.9"} << "172.16.0.9";
        QTest::newRow("none") << QStringList{} << "";
    }
    void firstUsableIpv4() {
        QFETCH(QStringList, addresses);
        QFETCH(QString, expected);
        QList<QHostAddress> list;
        for (const QString& text : addresses) {
            list.append(QHostAddress(text));
        }
        QCOMPARE(NCIPTool::firstUsableIpv4(list), expected);
        const QString own = NCIPTool().getIpAddress();
        QVERIFY(!own.startsWith("127.") && !own.startsWith("169.254."));
    }
};

KELO_WIDGET_TEST_MAIN(IpToolTest)
#include "ip_tool_test.moc"
