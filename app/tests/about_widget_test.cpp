// The log upload and the about dialog against a loopback file service: the ten newest log files
// in the archive under their bare names, empty folders and failed uploads, one attempt at a time,
// old archives removed; the dialog's version line, buttons, spinner and result toast; and
// unpacking, which refuses archives whose entries would land outside their folder.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <support/http_server.h>
#include <zip/zip_archive.h>

#include "dialog_test_support.h"
#include "dialogs/nc_about_widget.h"
#include "dialogs/nc_upload_log_tool.h"
#include "doors/web/nc_upload_manager.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_style_toast.h"
#include "widget_test_support.h"

#include <sys/stat.h>

using kelo::test::HttpReply;
using kelo::test::HttpServer;

namespace {

const char* const kPath = "/api/v1/file/log/upload";

// A failed QVERIFY returns from this helper only: the test is marked as failed, but the calling
// function goes on.
void writeFile(const QString& path, const QByteArray& bytes, const QDateTime& modified = QDateTime()) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    // The bytes have to reach the file before its time is set; a buffered write at closing would
    // move the modification time back to now.
    file.flush();
    if (modified.isValid()) {
        QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
}

// Looks the text up as the dialog would, so comparisons hold in whatever language is loaded. With
// no translation the id itself comes back.
QString catalogue(const char* context, const char* id) {
    return QCoreApplication::translate(context, id);
}

// Names and contents of the archive that a request carried in "body".
QMap<QString, QByteArray> archiveOf(const kelo::test::HttpRequest& request, const QString& scratch) {
    const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
    // Callers pass the home folder as scratch, not the data folder, so this copy is not counted
    // among the archives the tool leaves behind. An archive that cannot be opened gives an empty
    // map, which the caller's comparison then catches.
    const QString path = scratch + "/received.zip";
    writeFile(path, QByteArray::fromBase64(body.value("body").toString().toLatin1()));
    QMap<QString, QByteArray> entries;
    kelo::zip::ZipArchive archive(path.toStdString());
    if (archive.open(kelo::zip::ZipArchive::ReadOnly)) {
        for (const kelo::zip::ZipEntry& entry : archive.getEntries()) {
            std::string bytes;
            archive.readEntry(entry, bytes);
            entries.insert(QString::fromStdString(entry.name), QByteArray::fromStdString(bytes));
        }
    }
    return entries;
}

QStringList archivesIn(const QString& folder) {
    return QDir(folder).entryList({"*.zip"}, QDir::Files, QDir::Name);
}

// The hostile entries, by row name: (entry name, is a link).
const QList<std::tuple<QString, QString, bool>>& hostileEntries() {
    // The row name serves three times: as the archive's file name, as the test row and as the key
    // between them. Unpacked into data/hostile, "sub/../../escaped.txt" goes down into sub, back
    // to hostile and up to data, so it would land at data/escaped.txt although it starts with a
    // harmless folder. A backslash is an ordinary character in file names here, yet that entry is
    // expected to be refused as well.
    static const QList<std::tuple<QString, QString, bool>> entries = {
        {"parent", "../escaped.txt", false},
        {"parent inside", "sub/../../escaped.txt", false},
        {"absolute", QDir::tempPath() + "/kelo_escaped.txt", false},
        {"backslash parent", "..\\escaped.txt", false},
        {"link", "escaped.txt", true},
    };
    return entries;
}

// Writes one archive per hostile entry into folder with Python's zipfile ("<row>.zip"), each
// with a harmless entry first; false when Python cannot.
bool makeHostileArchives(const QString& folder) {
    QString script = "import sys, zipfile\n";
    for (const auto& entry : hostileEntries()) {
        // Lets Qt do the escaping: a JSON array holding one string is also a valid Python list,
        // and [0] takes the string out again. The entry ..\escaped.txt becomes
        // ["..\\escaped.txt"][0] in the script. The array is needed because a JSON document is
        // built from an array or an object, not from a bare string.
        const auto quoted = [](const QString& text) {
            return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)) + "[0]";
        };
        script += QString("z = zipfile.ZipFile(%1, 'w')\nz.writestr('first.txt', 'harmless')\n")
                      .arg(quoted(folder + "/" + std::get<0>(entry) + ".zip"));
        if (std::get<2>(entry)) {
            // The upper half of external_attr carries the Unix file mode, here that of a symbolic
            // link, and the content of a link entry is the path it points to.
            script += QString("i = zipfile.ZipInfo(%1)\ni.create_system = 3\ni.external_attr = 0o120777 << 16\n"
                              "z.writestr(i, '/etc/passwd')\n").arg(quoted(std::get<1>(entry)));
        } else {
            script += QString("z.writestr(%1, 'escaped')\n").arg(quoted(std::get<1>(entry)));
        }
        script += "z.close()\n";
    }
    QProcess python;
    python.start("python3", {"-c", script});
    // waitForFinished() is also false when python3 could not be started, so a missing interpreter,
    // a run over 60 seconds and a script error all give the same answer.
    return python.waitForFinished(60000) && python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0;
}

} // namespace

// init() gives each test and each data row its own server, home folder, uploader and tool, so no
// request count or leftover archive carries over. The hostile archives are the exception: they are
// made once for the whole run and copied from there.
class AboutWidgetTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<HttpServer> server;
    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<NCUploadManager> uploader;
    std::unique_ptr<NCUploadLogTool> tool;
    QString logs;
    QString data;
    QTemporaryDir hostile;
    bool haveHostile = false;

    std::size_t posts() const { return server->requests("POST", kPath).size(); }

private slots:
    void initTestCase() {
        // A failure is only noted here. The rows that need the archives skip themselves, and the
        // other tests still run.
        haveHostile = makeHostileArchives(hostile.path());
    }
    void init() {
        server = std::make_unique<HttpServer>();
        // The default answer is success; a test that needs another one registers its own for the
        // same path before it starts an upload.
        server->on("POST", kPath, HttpReply(200, R"({"rescode":0})"));
        home = std::make_unique<QTemporaryDir>();
        data = home->path() + "/KELO";
        // The closing slash matters, as the tests build paths by putting a file name directly
        // behind it. The folder lies inside data, where the tool leaves its archives, so log files
        // and archives do not mix.
        logs = data + "/log/";
        QVERIFY(QDir().mkpath(logs));
        uploader = std::make_unique<NCUploadManager>(QString::fromStdString(server->url(kPath)));
        tool = std::make_unique<NCUploadLogTool>(uploader.get(), logs, data);
    }
    void cleanup() {
        // Taken down in reverse order of making: the tool was given a pointer to the uploader, and
        // the uploader the address of the server.
        tool.reset();
        uploader.reset();
        server.reset();
        home.reset();
    }

    void tenNewestLogsAreSentAndTheArchiveRemoved() {
        const QDateTime base = QDateTime::currentDateTime().addDays(-1);
        QMap<QString, QByteArray> expected;
        // Each file is one minute newer than the one before, so 15 to 24 are the ten newest. As 7
        // and 25 share no factor, (i * 7) % 25 gives 25 different numbers: file 15 is kelo_05.log
        // and file 24, the newest, kelo_18.log. Each content has its own length and its own name
        // in it, so mixed-up or cut files would show.
        for (int i = 0; i < 25; ++i) {
            // Names do not follow the age, so an order by name would pick others.
            const QString name = QString("kelo_%1.log").arg((i * 7) % 25, 2, 10, QChar('0'));
            const QByteArray content = QByteArray("log ") + name.toUtf8() + QByteArray(i * 100, 'x');
            writeFile(logs + name, content, base.addSecs(i * 60));
            if (i >= 15) {
                expected.insert(name, content);
            }
        }
        // Neither a folder (the crash dumps) nor a link is packed, however new.
        QVERIFY(QDir(logs).mkdir("dump"));
        // The link's target is written now while the logs are dated a day back, so a packer that
        // followed links would take it before any of them.
        writeFile(home->path() + "/secret.txt", "not a log");
        QVERIFY(QFile::link(home->path() + "/secret.txt", logs + "zz_link.log"));

        QSignalSpy results(tool.get(), &NCUploadLogTool::uploadResult);
        tool->uploadLog();
        // The tool has to count as busy as soon as the call returns, before the event loop has
        // run.
        QVERIFY(tool->isUploading());
        QTRY_COMPARE(results.count(), 1);
        QCOMPARE(results.at(0).at(0).toBool(), true);
        QVERIFY(!tool->isUploading());
        // Checked before the request is read, since at(0) needs one to be there.
        QCOMPARE(posts(), std::size_t(1));
        const QMap<QString, QByteArray> sent = archiveOf(server->requests().at(0), home->path());
        // With the names compared first, a wrong choice of files fails here and damaged contents
        // only at the next check.
        QCOMPARE(sent.keys(), expected.keys());
        QCOMPARE(sent, expected);
        // Uploaded: nothing is left next to the log folder.
        QCOMPARE(archivesIn(data), QStringList());
    }

    void failuresEndTheAttemptAndKeepFewArchives_data() {
        QTest::addColumn<bool>("emptyFolder");
        QTest::addColumn<int>("status");
        // The 200 of this row is never sent: with nothing to pack no request goes out, which the
        // count of posts confirms further down.
        QTest::newRow("empty log folder") << true << 200;
        QTest::newRow("HTTP 500") << false << 500;
        QTest::newRow("service refuses") << false << 200;
    }
    void failuresEndTheAttemptAndKeepFewArchives() {
        QFETCH(bool, emptyFolder);
        QFETCH(int, status);
        if (!emptyFolder) {
            writeFile(logs + "kelo.log", "line\n");
        }
        // A 200 alone is not a success. The row "service refuses" gets one with a rescode other
        // than 0, and the tool has to report that as a failure too.
        server->on("POST", kPath, HttpReply(status, status == 200 ? R"({"rescode":3})" : "broken"));
        QSignalSpy results(tool.get(), &NCUploadLogTool::uploadResult);
        // Waiting for the count to equal the attempt starts each upload only after the one before
        // has ended, and shows that every attempt reports its result.
        for (int attempt = 1; attempt <= 5; ++attempt) {
            tool->uploadLog();
            QTRY_COMPARE(results.count(), attempt);
            QCOMPARE(results.last().at(0).toBool(), false);
            QVERIFY(!tool->isUploading());
        }
        QCOMPARE(posts(), emptyFolder ? std::size_t(0) : std::size_t(5));
        // Archives of failed attempts stay for a later look, but only the last few.
        QVERIFY(archivesIn(data).size() <= NCUploadLogTool::kKeptArchives);
        // Without logs no archive may be made at all, while failed uploads must leave at least
        // one.
        QCOMPARE(archivesIn(data).isEmpty(), emptyFolder);
    }

    void pruneKeepsTheNewestArchivesOnly() {
        const QStringList names = {"1700000000001.zip", "1700000000100.zip", "1699999999999.zip",
                                   "1700000000050.zip", "notes.zip", "12.zip.bak"};
        for (const QString& name : names) {
            writeFile(data + "/" + name, "x");
        }
        // Of the four numbered names the two highest stay, 1700000000050 and 1700000000100. The
        // files are written in list order, so a choice by file time would favour 1699999999999
        // over 1700000000100. The name without a number is neither removed nor counted among the
        // two.
        NCUploadLogTool::pruneArchives(data, 2);
        QCOMPARE(archivesIn(data), (QStringList{"1700000000050.zip", "1700000000100.zip", "notes.zip"}));
        QVERIFY(QFile::exists(data + "/12.zip.bak"));
    }

    void aboutDialogRunsOneAttemptAndShowsItsResult_data() {
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("uploaded") << true;
        QTest::newRow("failed") << false;
    }
    void aboutDialogRunsOneAttemptAndShowsItsResult() {
        QFETCH(bool, succeeds);
        // The failing row leaves the log folder empty, so its attempt ends without a request
        // although the server would accept one.
        if (succeeds) {
            writeFile(logs + "kelo.log", "line\n");
        }
        // The delay holds the answer back while the spinner is checked and the second press is
        // made. The failing row sends nothing, yet has to pass the same checks, so its result too
        // may come only after the click has returned.
        server->on("POST", kPath, HttpReply(200, R"({"rescode":0})").after(std::chrono::milliseconds(200)));
        NCAboutWidget about(tool.get(), nullptr, "3.6.5", "202009111");
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QCOMPARE(kelo::test::unnamedInteractiveChildren(&about), QStringList());
        QCOMPARE(about.uploadButton()->objectName(), QStringLiteral("UPLOAD_LOG_BUTTON"));
        QCOMPARE(about.siteButton()->objectName(), QStringLiteral("SITE_BUTTON"));
        QCOMPARE(about.uploadingView()->objectName(), QStringLiteral("UPLOADING_VIEW"));
        QCOMPARE(about.versionLabel()->text(),
                 catalogue("NCAboutWidget", "version").arg("3.6.5") + QStringLiteral(" 202009111"));
        QVERIFY(about.uploadingView()->isHidden());

        QSignalSpy results(tool.get(), &NCUploadLogTool::uploadResult);
        QTest::mouseClick(about.uploadButton(), Qt::LeftButton);
        QVERIFY(about.uploadButton()->isHidden());
        QVERIFY(about.uploadingView()->isVisible());
        // A second press while it runs starts nothing.
        about.onUploadLogClick();
        QTRY_COMPARE(results.count(), 1);
        // A second attempt started by the extra press would show up here as another request.
        QCOMPARE(posts(), succeeds ? std::size_t(1) : std::size_t(0));
        QVERIFY(about.uploadButton()->isVisible());
        QVERIFY(about.uploadingView()->isHidden());
        QVERIFY(about.toast()->isVisible());
        QCOMPARE(about.toast()->text(), catalogue("NCAboutWidget", succeeds ? "upload_log_ok" : "upload_log_fail"));
        // The button works again.
        writeFile(logs + "kelo.log", "again\n");
        QTest::mouseClick(about.uploadButton(), Qt::LeftButton);
        QTRY_COMPARE(results.count(), 2);
        // This holds in the failing row as well, because the folder now has a log to send.
        QCOMPARE(results.last().at(0).toBool(), true);
    }

    void siteButtonOpensTheSite_data() {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("opened");
        QTest::newRow("built-in") << "" << "https://www.kelo.example";
        QTest::newRow("setting") << "https://kelo.test/about" << "https://kelo.test/about";
        QTest::newRow("not a web address") << "file:///etc/passwd" << "";
    }
    void siteButtonOpensTheSite() {
        QFETCH(QString, setting);
        QFETCH(QString, opened);
        // Set before the dialog is made and kept until after the click, so the test does not
        // depend on which of the two reads it. The empty value of the first row has to count as no
        // setting.
        qputenv("KELO_SITE_URL", setting.toUtf8());
        NCAboutWidget about(tool.get(), nullptr, "3.6.5", "1");
        QList<QUrl> urls;
        // Collects the addresses in place of a browser; in the last row the list has to stay
        // empty.
        about.setUrlOpener([&](const QUrl& url) {
            urls << url;
            return true;
        });
        about.siteButton()->click();
        // Unset before the comparison: a failed QCOMPARE leaves the function at once and would
        // pass the setting on to later tests.
        qunsetenv("KELO_SITE_URL");
        QCOMPARE(urls, opened.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(opened)});
    }

    void zipAndUnzipRoundTrip() {
        writeFile(logs + "a.log", "alpha");
        writeFile(logs + "empty.log", "");
        const QString zipPath = data + "/pack.zip";
        // The archive of the logs is the user's alone, whatever the umask.
        const mode_t umaskBefore = ::umask(0);
        const bool zipped = NCZLibUtil::zip({logs + "a.log", logs + "empty.log"}, zipPath);
        ::umask(umaskBefore);
        // Checked only once the umask is back, since a failed check returns at once and the umask
        // applies to the whole process.
        QVERIFY(zipped);
        struct stat info {};
        QVERIFY(::stat(QFile::encodeName(zipPath).constData(), &info) == 0);
        // The mask drops the file type and keeps the permission and special bits, so an extra bit
        // of either kind fails the check.
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
        QVERIFY(!NCZLibUtil::zip({}, data + "/none.zip"));
        // One missing file has to fail the whole archive, though the other one could be packed.
        QVERIFY(!NCZLibUtil::zip({logs + "a.log", logs + "missing.log"}, data + "/half.zip"));
        QVERIFY(!QFile::exists(data + "/none.zip"));
        QVERIFY(!QFile::exists(data + "/half.zip"));

        // The archive is unpacked beside itself into a folder with its base name, pack.zip into
        // pack. The result is 1 here and 0 for a refused archive.
        QCOMPARE(NCZLibUtil::unzip(zipPath), 1);
        QFile a(data + "/pack/a.log");
        QVERIFY(a.open(QIODevice::ReadOnly));
        QCOMPARE(a.readAll(), QByteArray("alpha"));
        // An empty file stays a file.
        QVERIFY(QFileInfo(data + "/pack/empty.log").isFile());
        QCOMPARE(QFileInfo(data + "/pack/empty.log").size(), qint64(0));
        // A second unpack replaces what is there.
        writeFile(data + "/pack/a.log", "changed");
        QCOMPARE(NCZLibUtil::unzip(zipPath), 1);
        QVERIFY(a.seek(0));
        // Opened anew because the second unpack may have put a new file in place of the old one,
        // and the open handle would still show the old content.
        a.close();
        QVERIFY(a.open(QIODevice::ReadOnly));
        QCOMPARE(a.readAll(), QByteArray("alpha"));
    }

    void hostileArchivesAreRefusedBeforeAnyWrite_data() {
        QTest::addColumn<QString>("row");
        for (const auto& entry : hostileEntries()) {
            QTest::newRow(qPrintable(std::get<0>(entry))) << std::get<0>(entry);
        }
    }
    void hostileArchivesAreRefusedBeforeAnyWrite() {
        QFETCH(QString, row);
        if (!haveHostile) {
            QSKIP("python3 with zipfile is not installed: no hostile archive can be made");
        }
        // The name of the copy decides the folder, data/hostile, so "../escaped.txt" would land at
        // data/escaped.txt, the first place looked at below.
        const QString zipPath = data + "/hostile.zip";
        QVERIFY(QFile::copy(hostile.path() + "/" + row + ".zip", zipPath));
        // Each archive starts with a harmless entry, so the checks below pass only if all names
        // are looked at before anything is written.
        QCOMPARE(NCZLibUtil::unzip(zipPath), 0);
        QVERIFY(!QFile::exists(data + "/escaped.txt"));
        QVERIFY(!QFile::exists(QDir::tempPath() + "/kelo_escaped.txt"));
        // The harmless first entry was not written either.
        QVERIFY(!QFile::exists(data + "/hostile/first.txt"));
        // exists() follows a link, so it would be true if the entry had been made as a link to
        // /etc/passwd.
        QVERIFY(!QFileInfo(data + "/hostile/escaped.txt").exists());
    }

    void linkAlreadyInTheFolderIsNotFollowed() {
        const QString outside = home->path() + "/outside";
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(QDir().mkpath(data + "/pack"));
        QVERIFY(QFile::link(outside, data + "/pack/sub"));
        // The target of this link does not exist, so writing through it would create the file
        // outside the folder.
        QVERIFY(QFile::link(outside + "/target.txt", data + "/pack/top.txt"));
        writeFile(logs + "sub.txt", "through a folder link");
        // Each entry gets its own archive, so that one refusal cannot hide the other case. The
        // first would pass through the folder link to outside/file.txt, the second through the
        // file link to outside/target.txt.
        for (const QString& entry : {QString("sub/file.txt"), QString("top.txt")}) {
            kelo::zip::ZipArchive archive((data + "/pack.zip").toStdString());
            QVERIFY(archive.open(kelo::zip::ZipArchive::New));
            QVERIFY(archive.addFile(entry.toStdString(), (logs + "sub.txt").toStdString()));
            QVERIFY(archive.close());
            QCOMPARE(NCZLibUtil::unzip(data + "/pack.zip"), 0);
        }
        // Either file would show up in this list, so it has to be empty after both attempts.
        QCOMPARE(QDir(outside).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
    }
};

KELO_WIDGET_TEST_MAIN_IN_TEMP_HOME(AboutWidgetTest)
#include "about_widget_test.moc"
