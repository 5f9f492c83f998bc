// The upload manager against a loopback file service: the log-upload body (Base64 of the archive
// in JSON), the environment, the results by "rescode" and by network failure, one upload per id,
// cancellation and the time-out on a short interval.
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QSet>
#include <QTemporaryDir>

#include <norvicore/proto_my_info.h>
#include <support/http_server.h>
#include <support/log_capture.h>
#include <support/slowdown.h>

#include "doors/web/nc_upload_manager.h"
#include "widget_test_support.h"

using kelo::test::HttpReply;
using kelo::test::HttpServer;

namespace {

const char* const kPath = "/api/v1/file/log/upload";
// How long a test waits for an effect: a loaded machine can be seconds late, and a wait that
// sees its effect ends at once.
constexpr int kWaitMs = 30000;
const char* const kCookie = "upload-session-cookie";

QJsonObject bodyOf(const kelo::test::HttpRequest& request) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
}

} // namespace

class UploadManagerTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<HttpServer> server;
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<NCUploadManager> manager;
    std::unique_ptr<QSignalSpy> finished, failed;
    QString archive;
    QByteArray archiveBytes;

    std::size_t posts() const { return server->requests("POST", kPath).size(); }

private slots:
    void init() {
        server = std::make_unique<HttpServer>();
        server->on("POST", kPath, HttpReply(200, R"({"rescode":0})"));
        folder = std::make_unique<QTemporaryDir>();
        manager = std::make_unique<NCUploadManager>(QString::fromStdString(server->url(kPath)));
        manager->setAppIdentity("0123456789abcdef0123456789abcdef", "3.6.5");
        NCUser user;
        user.userId = 9007199254740993ULL; // above 2^53: every digit must survive
        manager->setLoginUser(user);
        ProtoMyInfo::instance()->setDeviceType(4);
        ProtoMyInfo::instance()->setAppid(12);
        ProtoMyInfo::instance()->setCookie(kCookie);
        finished = std::make_unique<QSignalSpy>(manager.get(), &NCUploadManager::uploadFinish);
        failed = std::make_unique<QSignalSpy>(manager.get(), &NCUploadManager::uploadFaild);
        archive = folder->path() + "/logs-20261214.zip";
        archiveBytes.clear();
        for (int i = 0; i < 70000; ++i) {
            archiveBytes.append(static_cast<char>(i * 7 % 256));
        }
        QFile file(archive);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(archiveBytes);
    }
    void cleanup() {
        finished.reset();
        failed.reset();
        manager.reset();
        server.reset();
        folder.reset();
    }

    void logUploadBody_data() {
        QTest::addColumn<int>("environment");
        QTest::addColumn<int>("sentEnv");
        QTest::newRow("production") << 2 << 1;
        QTest::newRow("test") << 1 << 2;
        QTest::newRow("development") << 0 << 2;
    }
    void logUploadBody() {
        QFETCH(int, environment);
        QFETCH(int, sentEnv);
        manager->setEnv(environment);
        kelo::test::LogCapture log;
        manager->uploadLog(archive);
        QTRY_COMPARE_WITH_TIMEOUT(finished->count(), 1, kWaitMs);
        QCOMPARE(finished->at(0).at(0).toString(), QStringLiteral("uuid_upload_log"));
        QCOMPARE(failed->count(), 0);
        const auto requests = server->requests("POST", kPath);
        QCOMPARE(requests.size(), std::size_t(1));
        QCOMPARE(requests[0].header("Content-Type"), std::string("application/json"));
        const QJsonObject body = bodyOf(requests[0]);
        const QStringList members = body.keys();
        QCOMPARE(QSet<QString>(members.begin(), members.end()),
                 (QSet<QString>{"deviceId", "env", "version", "buildCode", "os", "model", "uid", "dt", "appid",
                                "cookie", "name", "body"}));
        QCOMPARE(body.value("deviceId").toString(), QStringLiteral("0123456789abcdef0123456789abcdef"));
        QCOMPARE(body.value("env").toInt(-1), sentEnv);
        QCOMPARE(body.value("version").toString(), QStringLiteral("3.6.5"));
        QCOMPARE(body.value("buildCode").toInt(-1), 0);
        QCOMPARE(body.value("os").toInt(-1), 4);
        QCOMPARE(body.value("model").toString(), QStringLiteral("PC"));
        QVERIFY(requests[0].body.find("\"uid\": 9007199254740993,") != std::string::npos);
        QCOMPARE(body.value("dt").toInt(-1), 4);
        QCOMPARE(body.value("appid").toInt(-1), 12);
        QCOMPARE(body.value("cookie").toString(), QString(kCookie));
        QCOMPARE(body.value("name").toString(), QStringLiteral("9007199254740993-4-logs-20261214.zip"));
        QVERIFY(QRegularExpression("^[A-Za-z0-9+/]*=*$").match(body.value("body").toString()).hasMatch());
        QCOMPARE(QByteArray::fromBase64(body.value("body").toString().toLatin1()), archiveBytes);
        // Indented JSON.
        QVERIFY(requests[0].body.find("\n    \"appid\": 12,\n") != std::string::npos);
        QVERIFY(!log.contains(kCookie));
    }

    void missingArchiveStillSends() {
        manager->uploadLog(folder->path() + "/absent.zip");
        QTRY_COMPARE_WITH_TIMEOUT(finished->count(), 1, kWaitMs);
        const QJsonObject body = bodyOf(server->requests("POST", kPath).at(0));
        QCOMPARE(body.size(), 11);
        QVERIFY(!body.contains("body"));
        QCOMPARE(body.value("name").toString(), QStringLiteral("9007199254740993-4-absent.zip"));
    }

    void results_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<bool>("success");
        QTest::newRow("rescode 0") << 200 << R"({"rescode":0,"data":{}})" << true;
        QTest::newRow("rescode 3") << 200 << R"({"rescode":3})" << false;
        QTest::newRow("empty body") << 200 << "" << true;
        QTest::newRow("not JSON") << 200 << "<html>" << true;
        QTest::newRow("rescode as text") << 200 << R"({"rescode":"3"})" << true;
        QTest::newRow("fractional rescode") << 200 << R"({"rescode":7.5})" << false;
        QTest::newRow("rescode beyond int") << 200 << R"({"rescode":4294967296})" << false;
        QTest::newRow("rescode -0") << 200 << R"({"rescode":-0})" << true;
        QTest::newRow("HTTP 500 with rescode 0") << 500 << R"({"rescode":0})" << false;
        QTest::newRow("HTTP 404") << 404 << "" << false;
    }
    void results() {
        QFETCH(int, status);
        QFETCH(QString, reply);
        QFETCH(bool, success);
        server->on("POST", kPath, HttpReply(status, reply.toStdString()));
        manager->uploadLog(archive);
        QTRY_COMPARE_WITH_TIMEOUT(finished->count() + failed->count(), 1, kWaitMs);
        QTest::qWait(50); // an error status is followed by the reply's end: still one report
        QCOMPARE(finished->count(), success ? 1 : 0);
        QCOMPARE(failed->count(), success ? 0 : 1);
        QVERIFY(!manager->isUploading("uuid_upload_log"));
    }

    void oneUploadPerIdAndTimeOut() {
        server->on("POST", kPath, HttpReply::silence());
        {
            // A second upload of the same id is refused while the first runs: seen on a manager
            // whose time-out no loaded machine reaches before this thread looks again.
            NCUploadManager once(QString::fromStdString(server->url(kPath)));
            once.uploadLog(archive);
            QTRY_VERIFY_WITH_TIMEOUT(server->waitForRequests(1, std::chrono::milliseconds(0)), kWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(once.isUploading("uuid_upload_log"), kWaitMs);
            once.uploadLog(archive); // refused: the first still runs
            QTest::qWait(100);
            QCOMPARE(posts(), std::size_t(1));
        }
        // No end within the time-out: one failure, never before the time-out (however late the
        // machine lets this thread look). The request must reach the server first, which a
        // sanitizer build takes longer to do.
        const int timeoutMs = kelo::test::scaledMs(2000);
        manager->setTimeoutMs(timeoutMs);
        QElapsedTimer sinceStart;
        sinceStart.start();
        manager->uploadLog(archive);
        QTRY_COMPARE_WITH_TIMEOUT(failed->count(), 1, kelo::test::scaledMs(kWaitMs));
        // The time-out is a coarse timer (Qt's default), which may fire up to 5 % of its interval
        // early: 100 ms of 2 s, and five times that under ThreadSanitizer's longer time-out.
        const qint64 elapsed = sinceStart.elapsed();
        QVERIFY2(elapsed >= timeoutMs - timeoutMs / 20, qPrintable(QStringLiteral("failed after %1 ms").arg(elapsed)));
        QCOMPARE(posts(), std::size_t(2));
        QTest::qWait(100);
        QCOMPARE(failed->count(), 1);
        QCOMPARE(finished->count(), 0);

        // The failed task is gone: the next upload goes out at once.
        server->on("POST", kPath, HttpReply(200, R"({"rescode":0})"));
        manager->uploadLog(archive);
        QTRY_COMPARE_WITH_TIMEOUT(finished->count(), 1, kWaitMs);
        QCOMPARE(posts(), std::size_t(3));
        manager->uploadLog(archive);
        QTRY_COMPARE_WITH_TIMEOUT(finished->count(), 2, kWaitMs);
        QCOMPARE(posts(), std::size_t(4));
    }

    void cancelledUploadReportsAtItsTimeOut() {
        server->on("POST", kPath, HttpReply::silence());
        // Long enough that the request is out (a sanitizer build is slower at its first
        // connection) and the upload is still running when it is cancelled.
        manager->setTimeoutMs(kelo::test::scaledMs(6000));
        manager->uploadLog(archive);
        QTRY_VERIFY_WITH_TIMEOUT(server->waitForRequests(1, std::chrono::milliseconds(0)), kelo::test::scaledMs(5000));
        QTRY_VERIFY_WITH_TIMEOUT(manager->isUploading("uuid_upload_log"), kWaitMs);
        manager->cancelUpload("uuid_upload_log");
        QVERIFY(!manager->isUploading("uuid_upload_log"));
        QCOMPARE(manager->getProgress("uuid_upload_log"), 0.0f);
        QCOMPARE(failed->count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(failed->count(), 1, kelo::test::scaledMs(kWaitMs));
        QCOMPARE(finished->count(), 0);
    }

    void sessionNeverTravelsUnencrypted() {
        // 0.0.0.0 reaches this machine's fake too, but it is not a loopback name: refused.
        NCUploadManager plain(QStringLiteral("http://0.0.0.0:%1%2").arg(server->port()).arg(kPath));
        QSignalSpy plainFailed(&plain, &NCUploadManager::uploadFaild);
        plain.uploadLog(archive);
        QCOMPARE(plainFailed.count(), 0); // reported later, like any outcome
        QTRY_COMPARE_WITH_TIMEOUT(plainFailed.count(), 1, kWaitMs);
        QTest::qWait(100);
        QCOMPARE(posts(), std::size_t(0));
        QCOMPARE(server->connections(), std::size_t(0));
    }

    void progressIsRecorded() {
        QSignalSpy progress(manager.get(), &NCUploadManager::uploadProgress);
        manager->uploadLog(archive);
        QTRY_COMPARE_WITH_TIMEOUT(finished->count(), 1, kWaitMs);
        bool whole = false;
        for (const auto& report : progress) {
            whole = whole || report.at(1).toFloat() == 1.0f;
        }
        QVERIFY(whole);
        QCOMPARE(manager->getProgress("uuid_upload_log"), progress.last().at(1).toFloat());
    }
};

KELO_WIDGET_TEST_MAIN(UploadManagerTest)
#include "upload_manager_test.moc"
