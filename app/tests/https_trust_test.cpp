// The program's Qt network clients (web API, version check, downloader, uploader) trust what the
// one CA file setting names, and nothing reaches a server they cannot verify: each client
// against the TLS fake, for every case of the trust table; a refused request is reported as the
// client's failure.
#include <QFile>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <support/log_capture.h>
#include <support/tls_server.h>
#include <support/trust_setting.h>

#include "dialogs/nc_updater_tool.h"
#include "doors/web/nc_download_manager.h"
#include "doors/web/nc_http_manager.h"
#include "doors/web/nc_tls_trust.h"
#include "doors/web/nc_upload_manager.h"
#include "widget_test_support.h"

namespace {

// One answer that every client reads as success.
const char* const kReply = R"({"code":0,"data":{"version":"9.0.0"}})";
// Thirty seconds is a limit and not a delay: qWaitFor returns as soon as its condition holds. The
// two clients built on NCHttpManager also get it as their request timeout.
constexpr int kWaitMs = 30000;

// What a client told its caller, in a form common to the four runs. succeeded and failed are
// worked out separately, not as opposites: a reply code that is neither 0 nor kNetworkError leaves
// both false, which fails trusted and untrusted rows alike.
struct Report {
    bool answered = false;   // the client reported within the wait
    bool succeeded = false;  // it reported success with the fake's answer
    bool failed = false;     // it reported its network failure
};

// Points the separate service addresses at the one fake, so whichever of them a client picks, its
// request goes there. The log upload entry needs the full path, not just the base.
NCWebEndpoints everyEndpointAt(const QString& base) {
    NCWebEndpoints e;
    e.account = e.update = e.room = e.development = e.test = e.production = base;
    e.logUpload = base + QStringLiteral("/api/v1/file/log/upload");
    return e;
}

Report webApi(const QString& base) {
    NCHttpManager http(everyEndpointAt(base));
    http.setTimeoutMs(kWaitMs);
    // The spy is connected before the request starts, so an early signal is counted as well.
    QSignalSpy done(&http, &NCHttpManager::queryMeetingIdFinish);
    http.queryMeetingId(QStringLiteral("123456789"));
    Report report;
    report.answered = QTest::qWaitFor([&] { return done.count() > 0; }, kWaitMs);
    // Without a signal the spy is empty and at(0) would be out of range; the report then keeps its
    // false defaults.
    if (report.answered) {
        const int code = done.at(0).at(0).toInt();
        report.succeeded = code == 0;
        report.failed = code == NCHttpManager::kNetworkError;
    }
    return report;
}

// The same path as webApi with the updater on top. A zero code is not enough for success: the
// version from the fake's body must also have reached the tool, which shows that the answer was
// read.
Report versionCheck(const QString& base) {
    NCHttpManager http(everyEndpointAt(base));
    http.setTimeoutMs(kWaitMs);
    // Declared after the manager whose address it takes, so it is destroyed before it.
    NCUpdaterTool tool(&http);
    QSignalSpy done(&tool, &NCUpdaterTool::checkUpdateResult);
    tool.checkUpdate(true);
    Report report;
    report.answered = QTest::qWaitFor([&] { return done.count() > 0; }, kWaitMs);
    if (report.answered) {
        const int code = done.at(0).at(0).toInt();
        report.succeeded = code == 0 && tool.getVersion().version == QStringLiteral("9.0.0");
        report.failed = code == NCHttpManager::kNetworkError;
    }
    return report;
}

// Judged by the disk as well as by the signals: success needs the exact reply bytes in the file,
// failure needs no file under the final name.
Report download(const QString& base) {
    // Declared first, so the folder outlives the downloader that writes into it.
    QTemporaryDir folder;
    NCDownloadManager downloads;
    downloads.setDownloadDir(folder.path());
    QSignalSpy finished(&downloads, &NCDownloadManager::downloadFinish);
    QSignalSpy failed(&downloads, &NCDownloadManager::downloadFaild);
    downloads.startDownload(base + QStringLiteral("/files/package.json"), QStringLiteral("package.json"), QString());
    Report report;
    // Either signal ends the wait, so a refused download does not use up the whole limit.
    report.answered = QTest::qWaitFor([&] { return finished.count() + failed.count() > 0; }, kWaitMs);
    QFile file(folder.filePath(QStringLiteral("package.json")));
    // The count is tested first, so the file is opened only after exactly one finish signal. A
    // second signal would make the result false.
    report.succeeded = finished.count() == 1 && file.open(QIODevice::ReadOnly) && file.readAll() == kReply;
    report.failed = failed.count() == 1 && !file.exists();
    return report;
}

Report upload(const QString& base) {
    QTemporaryDir folder;
    const QString archive = folder.filePath(QStringLiteral("logs.zip"));
    QFile file(archive);
    // The text starts with the signature of a ZIP entry and holds no zero byte, so the write that
    // stops at a terminator stores all 14 bytes. If the archive cannot be made, the empty report
    // fails the caller's check on answered.
    if (!file.open(QIODevice::WriteOnly) || file.write("PK\x03\x04 log bytes") < 0) {
        return Report();
    }
    // Closing flushes the buffered bytes; the uploader opens the archive by its path and has to
    // find them there.
    file.close();
    NCUploadManager uploads(base + QStringLiteral("/api/v1/file/log/upload"));
    QSignalSpy finished(&uploads, &NCUploadManager::uploadFinish);
    QSignalSpy failed(&uploads, &NCUploadManager::uploadFaild);
    uploads.uploadLog(archive);
    Report report;
    report.answered = QTest::qWaitFor([&] { return finished.count() + failed.count() > 0; }, kWaitMs);
    report.succeeded = finished.count() == 1;
    report.failed = failed.count() == 1;
    return report;
}

// One row of the client table. The test data carries only the row's index, because a plain int
// needs no metatype registration.
struct Client {
    const char* name;
    const char* request;  // what reaches the fake when the client trusts it
    Report (*run)(const QString& base);
};

const Client kClients[] = {
    {"web API", "POST /api/v1/vmt/code/query", webApi},
    {"version check", "POST /api/v1/version/check", versionCheck},
    {"download", "GET /files/package.json", download},
    {"upload", "POST /api/v1/file/log/upload", upload},
};

} // namespace

class HttpsTrustTest : public QObject {
    Q_OBJECT
private:
    // Made once in initTestCase, which Qt Test runs before the data functions, so the certificate
    // paths exist when the rows are built.
    std::unique_ptr<kelo::test::TlsCertificates> certificates;

private slots:
    void initTestCase() {
        certificates = std::make_unique<kelo::test::TlsCertificates>();
        QVERIFY2(certificates->ok(), certificates->error().c_str());
    }

    void everyClientTrustsTheSettingAndNothingElse_data() {
        QTest::addColumn<int>("client");
        QTest::addColumn<QByteArray>("settingName");
        QTest::addColumn<QString>("caFile");
        QTest::addColumn<QString>("certificateFile");
        QTest::addColumn<QString>("keyFile");
        QTest::addColumn<bool>("trusted");
        // Crosses the four clients with the trust cases, so three cases would give twelve rows.
        // The row name joins both names, and a failure then tells which client broke on which
        // case.
        for (int client = 0; client < int(sizeof kClients / sizeof kClients[0]); ++client) {
            for (const kelo::test::TrustCase& c : kelo::test::trustCases(*certificates)) {
                QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(kClients[client].name, c.name)))
                    << client << QByteArray(c.settingName) << QString::fromStdString(c.caFile)
                    << QString::fromStdString(c.identity.certificateFile)
                    << QString::fromStdString(c.identity.keyFile) << c.trusted;
            }
        }
    }
    void everyClientTrustsTheSettingAndNothingElse() {
        QFETCH(int, client);
        QFETCH(QByteArray, settingName);
        QFETCH(QString, caFile);
        QFETCH(QString, certificateFile);
        QFETCH(QString, keyFile);
        QFETCH(bool, trusted);
        kelo::test::LogCapture log;
        // An empty name is turned into nullptr, the form that stands for no setting. The object
        // must stay in scope during the run, since the client reads the setting while it works.
        kelo::test::ScopedCaFileSetting setting(settingName.isEmpty() ? nullptr : settingName.constData(),
                                                caFile.toStdString());
        kelo::test::TlsServer server({certificateFile.toStdString(), keyFile.toStdString()}, kReply);
        const Report report = kClients[client].run(QString::fromStdString(server.url("https", "")));
        // Checked first, so that a client that hung is told apart from one that reported the wrong
        // result.
        QVERIFY(report.answered);
        QCOMPARE(report.succeeded, trusted);
        QCOMPARE(report.failed, !trusted);
        if (trusted) {
            // The comparison covers the whole list: a repeated request or an extra one fails the
            // row just as a wrong path does.
            QCOMPARE(server.requests(), std::vector<std::string>{kClients[client].request});
        } else {
            // Reporting a failure is not enough. The request itself must not have been sent to a
            // server that could not be verified.
            QVERIFY(server.requests().empty());
        }
    }

    // The added CA comes on top of the system's: a server that the system's store vouches for
    // stays trusted with the setting, and verification stays on.
    void theSettingAddsToTheSystemsCas() {
        const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
        const QList<QSslCertificate> testCa =
            QSslCertificate::fromPath(QString::fromStdString(certificates->caFile()));
        // The checks below read at(0), and the absence check at the end would mean nothing without
        // a certificate to look for.
        QCOMPARE(testCa.size(), 1);
        {
            // The inner block ends this setting before the second half runs without one.
            kelo::test::ScopedCaFileSetting setting("KELO_CA_FILE", certificates->caFile());
            const QSslConfiguration config = NCTlsTrust::configuration();
            QCOMPARE(config.peerVerifyMode(), QSslSocket::VerifyPeer);
            QVERIFY(config.caCertificates().contains(testCa.at(0)));
            for (const QSslCertificate& ca : system) {
                QVERIFY(config.caCertificates().contains(ca));
            }
        }
        kelo::test::ScopedCaFileSetting none(nullptr, "");
        // The same call gave a configuration with the test CA a moment ago. Its absence now shows
        // that the configuration follows the current setting and is not kept from the first call.
        QVERIFY(!NCTlsTrust::configuration().caCertificates().contains(testCa.at(0)));
        QCOMPARE(NCTlsTrust::configuration().peerVerifyMode(), QSslSocket::VerifyPeer);
    }
};

KELO_WIDGET_TEST_MAIN_IN_TEMP_HOME(HttpsTrustTest)
#include "https_trust_test.moc"
