// The update checker: the version record read from the service's replies, failures that keep the
// last record, the immediate check and the periodic one on a short interval against the loopback
// version service, ignored versions and the red dot remembered in the settings file, and the
// version comparison.
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <support/fake_web_api.h>

#include "dialogs/nc_updater_tool.h"
#include "doors/web/nc_http_manager.h"
#include "widget_test_support.h"

using kelo::test::FakeWebApi;
using kelo::test::HttpReply;

namespace updater_tool_test {

namespace {

// Used both to set the service's reply and to count the checks that arrived, so the two cannot
// drift apart.
const char* const kCheckPath = "/api/v1/version/check";

// The three addresses and two digests all differ, so a field read from the wrong key shows up in
// the comparison.
const char* const kFullOffer =
    R"({"code":0,"data":{"policy":3,"desc":"notes","win_url":"https://d/w.exe","win_md5":"ab",)"
    R"("mac_url":"https://d/m.dmg","mac_md5":"cd","date":"2026-12-01","version":"3.7.0",)"
    R"("build":"301","power":2,"url":"https://d/any"}})";

// Text that does not parse gives an empty object, which the tool would take for a reply without
// data, so a typing error here changes what a test covers.
QJsonObject json(const char* text) {
    return QJsonDocument::fromJson(text).object();
}

// Every service base points at the fake one, so a request sent to the wrong service still stays on
// this machine.
NCWebEndpoints endpointsOf(const FakeWebApi& api) {
    NCWebEndpoints e;
    e.account = e.update = e.room = e.development = e.test = e.production = QString::fromStdString(api.base());
    e.logUpload = QString::fromStdString(api.base("/api/v1/file/log/upload"));
    return e;
}

} // namespace

class UpdaterToolTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<FakeWebApi> api;
    std::unique_ptr<NCHttpManager> http;

private slots:
    void init() {
        api = std::make_unique<FakeWebApi>();
        http = std::make_unique<NCHttpManager>(endpointsOf(*api));
    }
    // The HTTP manager goes first because it may still have a request open to the fake service.
    void cleanup() {
        http.reset();
        api.reset();
    }

    void recordFromReply_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("force");
        QTest::addColumn<QString>("winUrl");
        QTest::addColumn<QString>("macUrl");
        QTest::addColumn<QString>("version");
        QTest::newRow("forced offer")
            << kFullOffer
            << 1 << "https://d/w.exe" << "https://d/m.dmg" << "3.7.0";
        // Only the number 3 forces an update. The text "3" does not, and neither does the number 1
        // in the next row.
        QTest::newRow("policy as text is not forced")
            << R"({"code":0,"data":{"policy":"3","version":"3.7.0"}})" << 0 << "" << "" << "3.7.0";
        // An empty win_url and an absent mac_url are treated alike: both take the value of url.
        QTest::newRow("package URLs fall back to url")
            << R"({"code":0,"data":{"policy":1,"win_url":"","url":"https://d/p","version":"3.7.1"}})" << 0
            << "https://d/p" << "https://d/p" << "3.7.1";
        QTest::newRow("empty data") << R"({"code":0,"data":{}})" << 0 << "" << "" << "";
        // An array counts as an empty record with result 0. Null or absent data is another case,
        // with result 1, covered in the next test.
        QTest::newRow("data not an object") << R"({"code":0,"data":[1,2]})" << 0 << "" << "" << "";
    }
    void recordFromReply() {
        QFETCH(QString, reply);
        QFETCH(int, force);
        QFETCH(QString, winUrl);
        QFETCH(QString, macUrl);
        QFETCH(QString, version);
        NCUpdaterTool tool(http.get());
        QSignalSpy results(&tool, &NCUpdaterTool::checkUpdateResult);
        // Calls the handler directly, so no request is sent and the reply's exact form is under
        // the test's control.
        tool.onCheckUpdaterFinish(0, QJsonDocument::fromJson(reply.toUtf8()).object());
        QCOMPARE(results.count(), 1);
        QCOMPARE(results.at(0).at(0).toInt(), 0);
        const NCVersion sent = results.at(0).at(1).value<NCVersion>();
        const NCVersion kept = tool.getVersion();
        // The record sent with the signal and the one kept by the tool must agree.
        for (const NCVersion& record : {sent, kept}) {
            QCOMPARE(record.force, force);
            QCOMPARE(record.winUrl, winUrl);
            QCOMPARE(record.macUrl, macUrl);
            QCOMPARE(record.version, version);
        }
        QCOMPARE(tool.isForce(), force == 1);
        QCOMPARE(tool.hasNewVersion(), !version.isEmpty());
        if (QTest::currentDataTag() == QLatin1String("forced offer")) {
            QCOMPARE(kept.desc, QStringLiteral("notes"));
            QCOMPARE(kept.winMd5, QStringLiteral("ab"));
            QCOMPARE(kept.macMd5, QStringLiteral("cd"));
            QCOMPARE(kept.date, QStringLiteral("2026-12-01"));
            QCOMPARE(kept.build, QStringLiteral("301"));
            QCOMPARE(kept.power, 2);
            QCOMPARE(kept.url, QStringLiteral("https://d/any"));
        }
    }

    void failuresKeepTheRecordAnswersWithoutDataClearIt() {
        NCUpdaterTool tool(http.get());
        QSignalSpy results(&tool, &NCUpdaterTool::checkUpdateResult);
        tool.onCheckUpdaterFinish(0, json(R"({"code":0,"data":{"version":"3.8.0","policy":3}})"));
        // On a failure the signal carries the code and an empty record, while the tool keeps 3.8.0
        // and its forced flag. Listeners must not take the empty record for the tool's present
        // one.
        for (int code : {104, 103, 5001, 77}) {
            tool.onCheckUpdaterFinish(code, QJsonObject());
            QCOMPARE(results.last().at(0).toInt(), code);
            QVERIFY(results.last().at(1).value<NCVersion>().version.isEmpty());
            QCOMPARE(tool.getVersion().version, QStringLiteral("3.8.0"));
            QVERIFY(tool.isForce());
        }
        // The request succeeded but there is no data: the result becomes 1 and the kept record is
        // cleared, forced flag included.
        tool.onCheckUpdaterFinish(0, json(R"({"code":0,"data":null})"));
        QCOMPARE(results.last().at(0).toInt(), 1);
        QVERIFY(tool.getVersion().version.isEmpty());
        QVERIFY(!tool.isForce());
        // Puts a record back first; otherwise the next reply would find nothing to clear and the
        // check would prove nothing.
        tool.onCheckUpdaterFinish(0, json(R"({"code":0,"data":{"version":"3.8.0"}})"));
        tool.onCheckUpdaterFinish(0, json(R"({"code":0})"));
        QCOMPARE(results.last().at(0).toInt(), 1);
        QVERIFY(!tool.hasNewVersion());
        // One signal for each reply: 1 offer, 4 failures, 1 null, 1 offer and 1 without data make
        // 8.
        QCOMPARE(results.count(), 8);
    }

    void immediateAndPeriodicChecks() {
        api->reply(kCheckPath, HttpReply(200, R"({"code":0,"data":{"version":"3.9.0","policy":1}})"));
        NCUpdaterTool tool(http.get());
        QCOMPARE(tool.intervalMs(), 30 * 60 * 1000);
        QSignalSpy results(&tool, &NCUpdaterTool::checkUpdateResult);
        tool.checkUpdate(true);
        // An immediate check is a single request and must not start the periodic timer.
        QVERIFY(!tool.isTimerActive());
        QTRY_COMPARE(results.count(), 1);
        QCOMPARE(results.at(0).at(0).toInt(), 0);
        QCOMPARE(tool.getVersion().version, QStringLiteral("3.9.0"));
        QCOMPARE(api->requests(kCheckPath).size(), std::size_t(1));

        // The periodic check sends nothing at once, then one request per interval.
        tool.setIntervalMs(300);
        QElapsedTimer sincePeriodic;
        // Started before the timer, so the measured time cannot come out shorter than the real
        // interval.
        sincePeriodic.start();
        tool.checkUpdate(false);
        QVERIFY(tool.isTimerActive());
        QCOMPARE(api->requests(kCheckPath).size(), std::size_t(1));
        // Each further request a whole interval later, never sooner.
        QTRY_COMPARE(api->requests(kCheckPath).size(), std::size_t(2));
        QVERIFY(sincePeriodic.elapsed() >= 270); // a coarse timer may fire a little early
        QTRY_COMPARE(api->requests(kCheckPath).size(), std::size_t(3));
        // Two intervals of 300 ms, each allowed to be 10 percent short: 2 * 270 = 540.
        QVERIFY(sincePeriodic.elapsed() >= 540);
        // A failed check is not repeated before the next period and keeps the record.
        api->replyCode(kCheckPath, 5001);
        // An earlier successful check may still report first, so wait until the last result is the
        // failure.
        QTRY_COMPARE(results.last().at(0).toInt(), 5001);
        QCOMPARE(tool.getVersion().version, QStringLiteral("3.9.0"));
    }

    void ignoredVersionsAndRedDotAreRemembered() {
        // The flags outlive the tool in the settings file and init() does not clear them, so this
        // test uses version numbers that no other test offers to a tool.
        const char* offer = R"({"code":0,"data":{"version":"4.0.1"}})";
        {
            NCUpdaterTool tool(http.get());
            tool.onCheckUpdaterFinish(0, json(offer));
            QVERIFY(tool.hasNewVersion());
            QVERIFY(tool.needRedDot());
            // Both calls apply to the version of the record just received, here 4.0.1.
            tool.ignoreVersion();
            tool.setRedDotShown();
            QVERIFY(!tool.hasNewVersion());
            QVERIFY(!tool.needRedDot());
        }
        // A later run reads the flags back from the settings file.
        NCUpdaterTool tool(http.get());
        tool.onCheckUpdaterFinish(0, json(offer));
        QVERIFY(!tool.hasNewVersion());
        QVERIFY(!tool.needRedDot());
        // The flags are tied to one version, so the next one is offered and marked again.
        tool.onCheckUpdaterFinish(0, json(R"({"code":0,"data":{"version":"4.0.2"}})"));
        QVERIFY(tool.hasNewVersion());
        QVERIFY(tool.needRedDot());
    }

    void compareVersion_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("newer");
        QTest::newRow("numbers, not text") << "3.10.0" << "3.9.9" << true;
        QTest::newRow("older") << "3.9.9" << "3.10.0" << false;
        // This row and the reversed one both expect false; only together do they show that the two
        // spellings are equal.
        QTest::newRow("missing part is 0") << "3.6" << "3.6.0" << false;
        QTest::newRow("missing part is 0, reversed") << "3.6.0" << "3.6" << false;
        QTest::newRow("equal") << "3.6.5" << "3.6.5" << false;
        QTest::newRow("fourth part ignored") << "3.6.5.9" << "3.6.5.1" << false;
        // The empty part counts as 0, so this compares 3.0.1 with 3.0.0. The x in the next row is
        // read the same way.
        QTest::newRow("empty part") << "3..1" << "3.0.0" << true;
        QTest::newRow("non-numeric part") << "3.x.1" << "3.0.0" << true;
        // Compares 4.0.0 with 3.99.99; the first differing part settles it and the rest is not
        // weighed.
        QTest::newRow("major decides") << "4" << "3.99.99" << true;
    }
    void compareVersion() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, newer);
        NCVersion left;
        left.version = a;
        NCVersion right;
        right.version = b;
        // The answer is true only when the left version is strictly newer, so swapping the
        // arguments is not the same as negating the result: equal versions give false both ways.
        QCOMPARE(NCUpdaterTool::compareVersion(left, right), newer);
    }
};

} // namespace updater_tool_test

KELO_WIDGET_TEST_MAIN_IN_TEMP_HOME(updater_tool_test::UpdaterToolTest)
#include "updater_tool_test.moc"
