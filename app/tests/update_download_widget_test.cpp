// The installer download dialog over the download manager and a loopback package server: the
// page of each state, a complete download handed to the desktop, a package already on disk,
// records refused before any request (no address, not HTTPS, no digest), failed transfers
// (wrong MD5, HTTP 500, stall, too many redirects) online and offline, cancel, close of a forced
// update, and a package changed on disk before it is handed over.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QTemporaryDir>

#include <support/http_server.h>
#include <support/tls_server.h>
#include <support/trust_setting.h>

#include "dialog_test_support.h"
#include "dialogs/nc_update_download_widget.h"
#include "doors/web/nc_download_manager.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_label.h"
#include "widget_test_support.h"

using kelo::test::HttpReply;
using kelo::test::HttpServer;

namespace {

// Byte i is (i * 131 + 7) % 251, so the values start 7, 138, 18 and are the same on every run. The
// pattern repeats every 251 bytes, which does not line up with blocks of 1024: a block written at
// the wrong offset gives other contents and another digest.
std::string payload(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + 7) % 251);
    }
    return bytes;
}

// Gives 32 hex digits in lower case, as toHex() writes them. A test that wants the other spelling
// converts the result itself.
QString md5Of(const std::string& bytes) {
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5).toHex());
}

// Looks the id up in the dialog's own translation context, so expected texts follow whichever
// catalogue is loaded. Qt hands back the id itself when there is no translation.
QString catalogue(const char* id) {
    return QCoreApplication::translate("NCUpdateDownloadWidget", id);
}

// Replaces whatever the file held; the data is flushed when the QFile goes out of scope, before
// the caller goes on. QVERIFY returns from this helper only, so the calling test runs on after a
// failed open, although the failure is recorded.
void writeFile(const QString& path, const std::string& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes.data(), qint64(bytes.size()));
}

// One call of the opener set in init(), kept for checking instead of starting a program on the
// desktop.
struct HandOverCall {
    QString path;
    NCUpdateDownloadWidget::HandOver how;
};

} // namespace

// QtTest runs init() and cleanup() around each data row, so every row gets a new server, folder,
// manager and dialog. The plain fields below steer the callbacks given to the dialog or record
// what they were called with.
class UpdateDownloadWidgetTest : public QObject {
    Q_OBJECT
private:
    // The order of these four matters: the dialog holds a pointer to the manager, and members are
    // destroyed from last to first, so the dialog goes before what it uses.
    std::unique_ptr<HttpServer> server;
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<NCDownloadManager> manager;
    std::unique_ptr<NCUpdateDownloadWidget> dialog;
    // 300 * 1024 = 307200 bytes. The expected progress text of a whole download depends on this
    // size.
    const std::string bytes = payload(300 * 1024);
    // The dialog's callbacks read this field and the next two when they are called, so a test can
    // change them after init() has built the dialog.
    bool online = true;
    bool forced = false;
    bool handOverAnswer = true;
    int quits = 0;
    QList<HandOverCall> handOvers;

    QString url(const std::string& path) const { return QString::fromStdString(server->url(path)); }
    // The name the dialog is expected to derive for version 3.6.5: dots become dashes, and an
    // address that does not end in .rpm gives .deb. It fits only records made with the default
    // version.
    QString packagePath() const { return folder->path() + "/" + catalogue("norvi_helper_file_name").arg("3-6-5") + ".deb"; }
    // Counts every request the server has received, redirect hops included, so a test can prove
    // that nothing was sent or that nothing was sent twice.
    std::size_t requests() const { return server->requests().size(); }

    // Fills the Windows fields, which are the ones the dialog reads in these tests. The force flag
    // is copied from the field now, while the force callback reads it later.
    NCVersion record(const QString& address, const QString& md5, const QString& version = "3.6.5") const {
        NCVersion v;
        v.version = version;
        v.winUrl = address;
        v.winMd5 = md5;
        v.force = forced ? 1 : 0;
        return v;
    }

    // Whether the page shows what the state's row says (a package found on disk shows no
    // progress text).
    void checkLook(int state, bool progressText = true) {
        // The states are 0 downloading, 1 finished, 2 failed while offline and 3 failed or
        // cancelled otherwise. The two failures share buttons and status text; they differ in the
        // note, which callers check themselves.
        const bool failed = state == 2 || state == 3;
        QCOMPARE(dialog->state(), state);
        QVERIFY(kelo::test::shownIn(dialog->leftButton(), dialog.get()));
        QCOMPARE(dialog->leftButton()->text(), catalogue(state == 0 ? "cancel" : "close"));
        // While a download runs, cancel is the sole choice. The right button comes with the end of
        // the transfer, as "open" after success and "redownload" after a failure.
        QCOMPARE(kelo::test::shownIn(dialog->rightButton(), dialog.get()), state != 0);
        if (state != 0) {
            QCOMPARE(dialog->rightButton()->text(), catalogue(state == 1 ? "open" : "redownload"));
        }
        QCOMPARE(dialog->statusLabel()->text(),
                 catalogue(state == 0 ? "downloading" : state == 1 ? "download_finish" : "download_fail"));
        QCOMPARE(kelo::test::shownIn(dialog->progressText(), dialog.get()), !failed && progressText);
        QVERIFY(kelo::test::shownIn(dialog->progressBar(), dialog.get()));
    }

private slots:
    void init() {
        server = std::make_unique<HttpServer>();
        // The default answer is the whole package. Tests that need a failure register the same
        // path again, and the later reply takes over, even in the middle of a test.
        server->on("GET", "/pkg", HttpReply(200, bytes));
        folder = std::make_unique<QTemporaryDir>();
        manager = std::make_unique<NCDownloadManager>();
        // Long enough that a loaded machine's pause inside a whole download is no stall; the
        // stall cases shorten it.
        manager->setInactivityTimeoutMs(10000);
        online = true;
        forced = false;
        handOverAnswer = true;
        quits = 0;
        handOvers.clear();
        dialog = std::make_unique<NCUpdateDownloadWidget>(manager.get());
        dialog->setDownloadFolder(folder->path());
        // The test server speaks plain HTTP. Without this permission its address would be refused
        // with package_not_secure before any request.
        dialog->setAllowPlainLoopback(true);
        dialog->setOnlineCheck([this] { return online; });
        dialog->setForceCheck([this] { return forced; });
        // Counts instead of ending the application, which would stop the remaining tests.
        dialog->setQuit([this] { ++quits; });
        dialog->setHandOver(NCUpdateDownloadWidget::ShowInFileManager);
        // Answers through done() before it returns. The dialog must cope with that and still put
        // off its own reaction, which the hand-over test checks by finding no quit right after the
        // click.
        dialog->setOpener([this](const QString& path, NCUpdateDownloadWidget::HandOver how, std::function<void(bool)> done) {
            handOvers << HandOverCall{path, how};
            done(handOverAnswer);
        });
        dialog->show();
    }
    // Takes things down from user to used: some tests end with a transfer still open, so the
    // dialog and the manager must be gone before the server and the folder are.
    void cleanup() {
        dialog.reset();
        manager.reset();
        server.reset();
        folder.reset();
    }

    void constructionAndLooks() {
        QCOMPARE(dialog->objectName(), QStringLiteral("NCUpdateDownloadWidget"));
        QCOMPARE(dialog->size(), QSize(440, 164));
        QVERIFY(dialog->windowFlags() & Qt::FramelessWindowHint);
        // A dialog that has not started anything shows 50. Starting a download sets the bar to 0,
        // as completeDownloadIsHandedOverAndQuits checks.
        QCOMPARE(dialog->progressBar()->value(), 50);
        QCOMPARE(dialog->progressBar()->size(), QSize(312, 8));
        QCOMPARE(kelo::test::unnamedInteractiveChildren(dialog.get()), QStringList());
        // State 0 comes twice so that the way back from a failure is covered too: the right button
        // and the note must disappear again.
        for (int state : {0, 1, 2, 3, 0}) {
            dialog->setState(state);
            checkLook(state);
            QCOMPARE(kelo::test::shownIn(dialog->noteLabel(), dialog.get()), state == 2);
        }
        // The last state set was 0, which hides the note but leaves the text that state 2 gave it.
        QCOMPARE(dialog->noteLabel()->text(), catalogue("net_error"));
        dialog->setState(9); // changes nothing but the state
        QCOMPARE(dialog->state(), 9);
        QCOMPARE(dialog->statusLabel()->text(), catalogue("downloading"));
    }

    void completeDownloadIsHandedOverAndQuits_data() {
        QTest::addColumn<bool>("installer");
        QTest::addColumn<bool>("answer");
        QTest::newRow("file manager takes it") << false << true;
        QTest::newRow("package installer takes it") << true << true;
        QTest::newRow("desktop refuses") << false << false;
    }
    // Follows the whole path: start, transfer, digest check, "open" click, opener, answer, quit.
    // The two hand-over modes differ only in the value passed to the opener.
    void completeDownloadIsHandedOverAndQuits() {
        QFETCH(bool, installer);
        QFETCH(bool, answer);
        handOverAnswer = answer;
        const auto how = installer ? NCUpdateDownloadWidget::PackageInstaller : NCUpdateDownloadWidget::ShowInFileManager;
        dialog->setHandOver(how);
        // md5Of() gives lower case, so the upper-case digest passes only if the comparison ignores
        // case.
        dialog->startWithVersion(record(url("/pkg"), md5Of(bytes).toUpper()));
        // No event loop has run since the start, so the transfer cannot have finished and the
        // downloading page is certain to be seen.
        checkLook(0);
        QVERIFY(dialog->isDownloading());
        QCOMPARE(dialog->progressBar()->value(), 0);
        QTRY_COMPARE(dialog->state(), 1);
        checkLook(1);
        QVERIFY(!dialog->isDownloading());
        QCOMPARE(dialog->downloadedPath(), packagePath());
        QCOMPARE(dialog->progressBar()->value(), 100);
        // 307200 / 1048576 = 0.293, shown with two decimals as 0.29M.
        QCOMPARE(dialog->progressText()->text(), QStringLiteral("0.29M/0.29M"));
        QVERIFY(QFile::exists(packagePath()));

        dialog->rightButton()->click();
        QCOMPARE(handOvers.size(), 1);
        QCOMPARE(handOvers[0].path, packagePath());
        QCOMPARE(handOvers[0].how, how);
        // The answer comes back on a later turn of the event loop.
        QCOMPARE(quits, 0);
        if (answer) {
            QTRY_COMPARE(quits, 1);
        } else {
            // Runs the event loop for a moment so that a quit queued by mistake would be counted
            // before the check.
            QTest::qWait(20);
            QCOMPARE(quits, 0);
            checkLook(1);
            dialog->rightButton()->click(); // the user may try again
            QCOMPARE(handOvers.size(), 2);
        }
        // Opening the package, even twice, must not fetch it again.
        QCOMPARE(requests(), std::size_t(1));
    }

    void packageOnDiskIsNotFetchedAgain_data() {
        QTest::addColumn<bool>("matches");
        QTest::newRow("same digest") << true;
        QTest::newRow("other digest") << false;
    }
    void packageOnDiskIsNotFetchedAgain() {
        QFETCH(bool, matches);
        // The file must exist under the derived name before the start, because the dialog looks
        // for it there at that moment.
        writeFile(packagePath(), matches ? bytes : std::string("an older package"));
        dialog->startWithVersion(record(url("/pkg"), md5Of(bytes)));
        if (matches) {
            // The finished page is there as soon as the start returns. Nothing was transferred, so
            // there is no progress text to show.
            checkLook(1, false);
            QCOMPARE(dialog->progressBar()->value(), 100);
            QCOMPARE(dialog->downloadedPath(), packagePath());
            QCOMPARE(requests(), std::size_t(0));
        } else {
            checkLook(0);
            QTRY_COMPARE(dialog->state(), 1);
            QCOMPARE(requests(), std::size_t(1));
            // State 1 alone would not prove that the old file was replaced, so the contents are
            // read back.
            QFile file(packagePath());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QVERIFY(file.readAll() == QByteArray::fromStdString(bytes));
        }
    }

    void uncheckableRecordsAreRefusedAtOnce_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("md5");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("loopbackAllowed");
        QTest::addColumn<QString>("reason");
        // The digest of the same bytes the server offers. In the rows that use it the digest
        // cannot be the cause of the refusal.
        const QString good = md5Of(payload(300 * 1024));
        QTest::newRow("empty address") << "" << good << "3.6.5" << true << "package_no_url";
        // This address is from a range reserved for documentation. The row shows that the
        // permission for plain HTTP covers loopback hosts and no others.
        QTest::newRow("plain HTTP elsewhere") << "http://203.0.113.9/pkg" << good << "3.6.5" << true << "package_not_secure";
        // QtTest calls the _data function before init(), so there is no server and no port yet.
        // The word LOOPBACK is replaced by the real address in the test body.
        QTest::newRow("plain HTTP loopback without the test seam") << "LOOPBACK" << good << "3.6.5" << false
                                                                   << "package_not_secure";
        // The host is loopback and the permission is on, so the scheme alone must cause the
        // refusal.
        QTest::newRow("ftp") << "ftp://127.0.0.1/pkg" << good << "3.6.5" << true << "package_not_secure";
        QTest::newRow("no digest") << "LOOPBACK" << "" << "3.6.5" << true << "package_no_digest";
        // It has the right length of 32 and only its last character is not a hex digit, so a check
        // of the length would not be enough.
        QTest::newRow("digest not hex") << "LOOPBACK" << "0123456789abcdef0123456789abcdeX" << "3.6.5" << true
                                        << "package_no_digest";
        // The version becomes part of the file name, and the slashes would lead out of the
        // download folder.
        QTest::newRow("version naming a folder") << "LOOPBACK" << good << "3/../../x" << true << "package_bad_version";
    }
    void uncheckableRecordsAreRefusedAtOnce() {
        QFETCH(QString, address);
        QFETCH(QString, md5);
        QFETCH(QString, version);
        QFETCH(bool, loopbackAllowed);
        QFETCH(QString, reason);
        if (address == "LOOPBACK") {
            address = url("/pkg");
        }
        dialog->setAllowPlainLoopback(loopbackAllowed);
        // The spy shows that the manager was never asked to start; the request count below shows
        // that the server heard nothing either.
        QSignalSpy starts(manager.get(), &NCDownloadManager::downloadStart);
        dialog->startWithVersion(record(address, md5, version));
        // Failed at once with the reason next to the status: the page never waits for nothing.
        checkLook(3);
        QVERIFY(!dialog->isDownloading());
        QVERIFY(kelo::test::shownIn(dialog->noteLabel(), dialog.get()));
        QCOMPARE(dialog->noteLabel()->text(), catalogue(qPrintable(reason)));
        QCOMPARE(starts.count(), 0);
        QCOMPARE(requests(), std::size_t(0));
        QCOMPARE(QDir(folder->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }

    void failedTransfersOfferARetry_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("isOnline");
        QTest::newRow("wrong MD5") << "md5" << true;
        QTest::newRow("HTTP 500") << "500" << true;
        QTest::newRow("stall") << "stall" << true;
        QTest::newRow("too many redirects") << "redirects" << true;
        QTest::newRow("HTTP 500 while offline") << "500" << false;
    }
    void failedTransfersOfferARetry() {
        QFETCH(QString, kind);
        QFETCH(bool, isOnline);
        online = isOnline;
        QString md5 = md5Of(bytes);
        QString address = url("/pkg");
        if (kind == "md5") {
            md5 = md5Of("another package");
        } else if (kind == "500") {
            server->on("GET", "/pkg", HttpReply(500, "broken"));
        } else if (kind == "stall") {
            // Shortens the wait so that the row fails after about 0.4 seconds of silence instead
            // of the 10 seconds set in init().
            manager->setInactivityTimeoutMs(400);
            server->on("GET", "/pkg", HttpReply::partial(200, bytes, 1000));
        } else {
            // One hop more than allowed.
            for (int hop = 0; hop <= NCUpdateDownloadWidget::kMaxRedirects; ++hop) {
                server->on("GET", "/hop" + std::to_string(hop),
                           HttpReply(302).header("Location", server->url("/hop" + std::to_string(hop + 1))));
            }
            // The chain ends at a good package with the right digest, so only the redirect limit
            // can make this row fail. With a limit of 5, hops 0 to 5 would be six redirects and
            // /hop6 the package.
            server->on("GET", "/hop" + std::to_string(NCUpdateDownloadWidget::kMaxRedirects + 1), HttpReply(200, bytes));
            address = url("/hop0");
        }
        dialog->startWithVersion(record(address, md5));
        QTRY_VERIFY(dialog->state() != 0);
        // The same HTTP 500 leads to state 3 online and to state 2 offline: the online check picks
        // the page, not the kind of error.
        checkLook(isOnline ? 3 : 2);
        QCOMPARE(kelo::test::shownIn(dialog->noteLabel(), dialog.get()), !isOnline);
        QVERIFY(!dialog->isDownloading());
        // Nothing may stay under the final name, not even in the MD5 row, where all the bytes
        // arrived. A file left there would be looked at by the next start.
        QVERIFY(!QFile::exists(packagePath()));

        // "redownload" starts over; this time the package comes whole.
        manager->setInactivityTimeoutMs(10000);
        server->on("GET", "/pkg", HttpReply(200, bytes));
        // Starts with a corrected record instead of clicking, because the button would repeat the
        // wrong digest or the redirect chain.
        dialog->startWithVersion(record(url("/pkg"), md5Of(bytes)));
        QTRY_COMPARE(dialog->state(), 1);
        QVERIFY(QFile::exists(packagePath()));
    }

    void httpsPackageWithoutTheLoopbackSeam_data() {
        QTest::addColumn<bool>("trusted");
        QTest::newRow("server of the trusted test CA") << true;
        QTest::newRow("server of an unknown CA") << false;
    }
    // With the loopback permission off, HTTPS to a loopback host must still work. Both rows use
    // the same CA file and differ only in the certificate the server presents.
    void httpsPackageWithoutTheLoopbackSeam() {
        QFETCH(bool, trusted);
        kelo::test::TlsCertificates certificates;
        QVERIFY2(certificates.ok(), certificates.error().c_str());
        const std::string body = "the package over TLS";
        kelo::test::ScopedCaFileSetting setting("KELO_CA_FILE", certificates.caFile());
        kelo::test::TlsServer tls(trusted ? certificates.server() : certificates.unknownAuthority(), body);
        dialog->setAllowPlainLoopback(false);
        dialog->startWithVersion(record(QString::fromStdString(tls.url("https", "/kelo.deb")), md5Of(body)));
        QTRY_VERIFY(dialog->state() != 0);
        // The online callback still answers true, so a refused certificate ends in state 3 and not
        // on the offline page.
        QCOMPARE(dialog->state(), trusted ? 1 : 3);
        QCOMPARE(QFile::exists(packagePath()), trusted);
    }

    void fewRedirectsAreFollowed() {
        server->on("GET", "/a", HttpReply(302).header("Location", server->url("/b")));
        server->on("GET", "/b", HttpReply(301).header("Location", server->url("/pkg")));
        dialog->startWithVersion(record(url("/a"), md5Of(bytes)));
        QTRY_COMPARE(dialog->state(), 1);
        // One request each for /a, /b and /pkg. Both 301 and 302 are followed.
        QCOMPARE(requests(), std::size_t(3));
    }

    void cancelKeepsTheDialogAndRedownloadStartsOver() {
        server->on("GET", "/pkg", HttpReply::silence());
        // The server stays silent, so this long timeout keeps the transfer open until the test
        // cancels it; a timeout would also end in state 3 and hide a broken cancel.
        manager->setInactivityTimeoutMs(30000);
        dialog->startWithVersion(record(url("/pkg"), md5Of(bytes)));
        // Cancelling before the request has arrived would make the final count of two uncertain.
        QVERIFY(server->waitForRequests(1, std::chrono::milliseconds(30000)));
        // A second start while it runs is ignored.
        dialog->startDownload();
        // In state 0 the left button cancels and the dialog stays open, unlike in the finished and
        // failed states, where it closes.
        dialog->leftButton()->click();
        checkLook(3);
        QVERIFY(dialog->isVisible());
        QVERIFY(!dialog->isDownloading());
        QCOMPARE(quits, 0);

        server->on("GET", "/pkg", HttpReply(200, bytes));
        dialog->rightButton()->click();
        checkLook(0);
        QTRY_COMPARE(dialog->state(), 1);
        // One request was cancelled and one came from the restart. Had the second start not been
        // ignored, there would be three.
        QCOMPARE(requests(), std::size_t(2));
    }

    void closingAForcedUpdateQuits_data() {
        QTest::addColumn<bool>("force");
        QTest::addColumn<int>("state");
        QTest::newRow("forced, failed") << true << 3;
        QTest::newRow("forced, finished") << true << 1;
        QTest::newRow("not forced") << false << 3;
    }
    // Sets the page directly, without a record or a download, so the force callback alone decides
    // whether closing also quits.
    void closingAForcedUpdateQuits() {
        QFETCH(bool, force);
        QFETCH(int, state);
        forced = force;
        dialog->setState(state);
        dialog->leftButton()->click();
        QVERIFY(dialog->isHidden());
        QCOMPARE(quits, force ? 1 : 0);
    }

    void changedPackageIsNotHandedOver() {
        dialog->startWithVersion(record(url("/pkg"), md5Of(bytes)));
        QTRY_COMPARE(dialog->state(), 1);
        // The digest was right when the download ended. The file is swapped after that, so the
        // dialog has to check it again on the click.
        writeFile(packagePath(), "replaced by someone else");
        dialog->rightButton()->click();
        checkLook(3);
        QCOMPARE(dialog->noteLabel()->text(), catalogue("package_changed"));
        QVERIFY(handOvers.isEmpty());
        // A quit would come on a later turn of the event loop, so give it time to show up.
        QTest::qWait(20);
        QCOMPARE(quits, 0);
    }

    void progressOfItsOwnDownloadOnly() {
        // The silent server keeps the real transfer from reporting progress, so the values below
        // come only from the direct calls.
        server->on("GET", "/pkg", HttpReply::silence());
        manager->setInactivityTimeoutMs(30000);
        const QString address = url("/pkg");
        dialog->startWithVersion(record(address, md5Of(bytes)));
        dialog->onDownloadProgress(address, 0.5f, 3 * 1024 * 1024 / 2, 3 * 1024 * 1024);
        // 3 * 1024 * 1024 / 2 = 1572864 bytes, which is 1.50M of 3.00M.
        QCOMPARE(dialog->progressText()->text(), QStringLiteral("1.50M/3.00M"));
        QCOMPARE(dialog->progressBar()->value(), 50);
        dialog->onDownloadProgress(address, 0.0f, 0, 0); // nothing announced: the fraction is 0
        QCOMPARE(dialog->progressText()->text(), QStringLiteral("0.00M/0.00M"));
        QCOMPARE(dialog->progressBar()->value(), 0);
        // These reports carry another address. If the dialog did not compare it with its own, the
        // bar would jump to 90 and the state would leave 0.
        dialog->onDownloadProgress("https://other/pkg", 0.9f, 9, 10);
        dialog->onDownloadFinish("https://other/pkg", "/tmp/other");
        dialog->onDownloadFaild("https://other/pkg");
        QCOMPARE(dialog->progressBar()->value(), 0);
        checkLook(0);
    }

    void fileNamesAndHandOverSetting_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("os");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("debian package") << "3.6.5" << "0" << "https://d/kelo.deb" << "3-6-5.deb";
        // The suffix is found although it is in upper case and a query follows it, and it is
        // written in lower case.
        QTest::newRow("rpm package") << "3.6.5" << "0" << "https://d/kelo-3.6.5.RPM?x=1" << "3-6-5.rpm";
        // For system "1" the suffix is .dmg, whatever the address ends in.
        QTest::newRow("mac") << "3.6.5" << "1" << "https://d/kelo.rpm" << "3-6-5.dmg";
        QTest::newRow("empty version") << "" << "0" << "https://d/p" << ".deb";
        // An empty suffix here means that the whole name must be empty, not just its ending.
        QTest::newRow("separator in version") << "3/6" << "0" << "https://d/p" << "";
    }
    void fileNamesAndHandOverSetting() {
        QFETCH(QString, version);
        QFETCH(QString, os);
        QFETCH(QString, address);
        QFETCH(QString, suffix);
        const QString name = NCUpdateDownloadWidget::packageFileName(version, os, address);
        if (suffix.isEmpty()) {
            QVERIFY(name.isEmpty());
        } else {
            // Filling the placeholder with nothing and appending the suffix works as long as the
            // placeholder stands last in the translated name.
            QCOMPARE(name, catalogue("norvi_helper_file_name").arg(QString()) + suffix);
        }
        // The variable belongs to the whole process. Removing it again below tests the default and
        // also keeps it from reaching later tests.
        qputenv("KELO_INSTALLER_OPEN", "package");
        QCOMPARE(NCUpdateDownloadWidget::handOverFromEnvironment(), NCUpdateDownloadWidget::PackageInstaller);
        qunsetenv("KELO_INSTALLER_OPEN");
        QCOMPARE(NCUpdateDownloadWidget::handOverFromEnvironment(), NCUpdateDownloadWidget::ShowInFileManager);
    }
};

// A Q_OBJECT class defined in a .cpp file needs its .moc file included after it; without that the
// test slots have no meta-object and the program does not link.
KELO_WIDGET_TEST_MAIN_IN_TEMP_HOME(UpdateDownloadWidgetTest)
#include "update_download_widget_test.moc"
