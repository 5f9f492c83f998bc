// The download manager against a loopback server: complete downloads with and without an MD5,
// stalls on a short inactivity time-out, HTTP errors, sizes that lie or break the limit, names
// that would leave the folder, repeated starts and stops.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <support/http_server.h>
#include <support/slowdown.h>

#include "doors/web/nc_download_manager.h"
#include "widget_test_support.h"

using kelo::test::HttpReply;
using kelo::test::HttpServer;

namespace download_manager_test {

namespace {

// The bytes follow a fixed formula, so a failed comparison repeats on every run: index 0 gives 7,
// index 1 gives 138, index 2 gives 269 % 251 = 18. The pattern repeats only after 251 bytes, which
// matches no power-of-two buffer size, so a lost or doubled block of such a size changes the
// content and not just the length.
std::string payload(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + 7) % 251);
    }
    return bytes;
}

// Gives the digest as 32 lower-case hex digits. completeDownloadIsRenamed passes it in upper case,
// so the manager has to accept both.
QString md5Of(const std::string& bytes) {
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5).toHex());
}

// A file that cannot be opened reads as empty, the same as an empty file. Comparisons with known
// content therefore fail for a missing file, but absence has to be checked with QFile::exists.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Answers every request with a head announcing more bytes than it sends, then hangs up.
class ShortBodyServer : public QTcpServer {
public:
    // No port is given, so the system picks a free one and url() reads it back. The inner
    // connection has the socket as its context and ends with it.
    ShortBodyServer() {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* socket = nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                socket->readAll();
                // The head promises 1000 bytes and the body has 10. disconnectFromHost() closes
                // only after the pending bytes are written, so the client gets the valid head and
                // the ten bytes before the connection ends.
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n0123456789");
                socket->disconnectFromHost();
            });
        });
    }
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path); }
};

} // namespace

// QtTest calls init() and cleanup() around every test function and every data row, so each case
// has its own server, folder and manager, and its signal counts start at zero. Replies are
// registered on the server first, then startDownload() is called, then the QTRY macros run the
// event loop until the expected signal has been counted.
class DownloadManagerTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<HttpServer> server;
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<NCDownloadManager> manager;
    // The tests rely on the argument order: downloadFinish carries the URL and then the final
    // path, downloadFaild the URL first.
    std::unique_ptr<QSignalSpy> started, failed, finished;

    QString url(const std::string& path) const { return QString::fromStdString(server->url(path)); }
    QString pathOf(const QString& name) const { return folder->path() + "/" + name; }

private slots:
    void init() {
        server = std::make_unique<HttpServer>();
        folder = std::make_unique<QTemporaryDir>();
        manager = std::make_unique<NCDownloadManager>();
        manager->setDownloadDir(folder->path());
        // Long enough that a loaded machine's pause inside a whole download is no stall; the
        // stall cases shorten it.
        manager->setInactivityTimeoutMs(10000);
        // The spies have to exist before the first startDownload(), because downloadStart is
        // emitted inside that call and would otherwise be missed.
        started = std::make_unique<QSignalSpy>(manager.get(), &NCDownloadManager::downloadStart);
        failed = std::make_unique<QSignalSpy>(manager.get(), &NCDownloadManager::downloadFaild);
        finished = std::make_unique<QSignalSpy>(manager.get(), &NCDownloadManager::downloadFinish);
    }
    // Takes things down against the order of use: first the spies watching the manager, then the
    // manager, and only then the server and the folder that a running transfer may still be using.
    void cleanup() {
        started.reset();
        failed.reset();
        finished.reset();
        manager.reset();
        server.reset();
        folder.reset();
    }

    void completeDownloadIsRenamed_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("withMd5");
        QTest::newRow("checked package") << "kelo-3.6.5.deb" << true;
        QTest::newRow("unchecked avatar") << "avatar_42.png" << false;
        // Only the appended ".temp" is cut off.
        QTest::newRow("name without a dot") << "installer" << true;
    }
    void completeDownloadIsRenamed() {
        QFETCH(QString, name);
        QFETCH(bool, withMd5);
        const std::string bytes = payload(300 * 1024);
        server->on("GET", "/pkg", HttpReply(200, bytes));
        QSignalSpy progress(manager.get(), &NCDownloadManager::downloadProgress);
        const QString u = url("/pkg");
        // The upper-case digest shows that letter case does not matter in the check. A null string
        // means that no digest is checked.
        manager->startDownload(u, name, withMd5 ? md5Of(bytes).toUpper() : QString());
        // Compared without waiting: the start has to be reported before startDownload() returns.
        QCOMPARE(started->count(), 1);
        QTRY_COMPARE(finished->count(), 1);
        QCOMPARE(failed->count(), 0);
        QCOMPARE(finished->at(0).at(0).toString(), u);
        QCOMPARE(finished->at(0).at(1).toString(), pathOf(name));
        QVERIFY(readFile(pathOf(name)) == QByteArray::fromStdString(bytes));
        QVERIFY(!QFile::exists(pathOf(name + ".temp")));
        QVERIFY(!progress.isEmpty());
        // The last progress report has to stand at the end: fraction 1 and, for this payload, 300
        // * 1024 = 307200 bytes.
        QCOMPARE(progress.last().at(1).toFloat(), 1.0f);
        QCOMPARE(progress.last().at(2).toLongLong(), qint64(bytes.size()));
        // The finished task is gone: the URL can start afresh, its progress forgotten.
        QVERIFY(!manager->isDownloading(u));
        QCOMPARE(manager->getProgress(u), 0.0f);
    }

    void md5MismatchKeepsTheEarlierFile() {
        // A file already stands under the final name. The digest has to be checked before that
        // name is touched, or a bad download would destroy a good earlier one.
        QFile old(pathOf("kelo.deb"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("the package downloaded before");
        old.close();
        const std::string bytes = payload(4096);
        server->on("GET", "/pkg", HttpReply(200, bytes));
        manager->startDownload(url("/pkg"), "kelo.deb", md5Of("something else"));
        QTRY_COMPARE(failed->count(), 1);
        // Keeps the event loop running a little longer, so that a finish wrongly sent after the
        // failure would still be counted.
        QTest::qWait(50);
        QCOMPARE(finished->count(), 0);
        QCOMPARE(readFile(pathOf("kelo.deb")), QByteArray("the package downloaded before"));
        QVERIFY(!QFile::exists(pathOf("kelo.deb.temp")));
    }

    void stallFailsOnceThenARestartCompletes() {
        const std::string bytes = payload(64 * 1024);
        server->on("GET", "/pkg", HttpReply::partial(200, bytes, 1000));
        manager->setInactivityTimeoutMs(300);
        const QString u = url("/pkg");
        manager->startDownload(u, "kelo.deb", md5Of(bytes));
        QTRY_VERIFY(manager->isDownloading(u));
        QTRY_COMPARE(failed->count(), 1);
        QTest::qWait(400); // longer than the time-out: nothing more comes
        QCOMPARE(failed->count(), 1);
        QCOMPARE(finished->count(), 0);
        QVERIFY(!QFile::exists(pathOf("kelo.deb")));
        QVERIFY(QFile::exists(pathOf("kelo.deb.temp"))); // left until the next start

        server->on("GET", "/pkg", HttpReply(200, bytes));
        // The manager is the same one, so the 300 ms set above would also apply to the second run
        // unless it is raised before the start.
        manager->setInactivityTimeoutMs(10000);
        manager->startDownload(u, "kelo.deb", md5Of(bytes));
        QTRY_COMPARE(finished->count(), 1);
        // The counts run over both attempts: one failure from the stalled run, two starts. The
        // content check below also shows that the leftover temporary file did not end up in the
        // new one.
        QCOMPARE(failed->count(), 1);
        QCOMPARE(started->count(), 2);
        QVERIFY(readFile(pathOf("kelo.deb")) == QByteArray::fromStdString(bytes));
        QVERIFY(!QFile::exists(pathOf("kelo.deb.temp")));
    }

    void steadyProgressIsNoStall() {
        // Slower than the time-out in all, but never silent for as long.
        int served = 0;
        const std::string bytes = payload(32 * 1024);
        // The handler refers to locals of this function but stays registered until cleanup(), so
        // no request may reach it after the function returns.
        server->on("GET", "/slow", [&](const kelo::test::HttpRequest&) {
            ++served;
            return HttpReply(200, bytes).after(std::chrono::milliseconds(150));
        });
        // A sanitizer build is slower at every step, the first connection included.
        manager->setInactivityTimeoutMs(kelo::test::scaledMs(1000));
        manager->startDownload(url("/slow"), "a.bin", QString());
        QTRY_COMPARE_WITH_TIMEOUT(finished->count(), 1, kelo::test::scaledMs(5000));
        QCOMPARE(failed->count(), 0);
        // One download makes one request; a silent retry after the delay would show up here as 2.
        QCOMPARE(served, 1);
    }

    void failuresReportOnceAndLeaveNoFile_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("HTTP 404") << "404";
        QTest::newRow("HTTP 500") << "500";
        QTest::newRow("connection closed") << "close";
        QTest::newRow("announced size above the limit") << "large";
        QTest::newRow("fewer bytes than announced") << "short";
    }
    // The last branch takes whatever kind is not named before it, so a new row needs its own
    // branch or it will run against the short-body server.
    void failuresReportOnceAndLeaveNoFile() {
        QFETCH(QString, kind);
        ShortBodyServer shortBody;
        manager->setInactivityTimeoutMs(300);
        QString u = url("/pkg");
        if (kind == "404") {
            server->on("GET", "/pkg", HttpReply(404, "not here"));
        } else if (kind == "500") {
            server->on("GET", "/pkg", HttpReply(500, "broken"));
        } else if (kind == "close") {
            server->on("GET", "/pkg", HttpReply::close());
        } else if (kind == "large") {
            // The limit is 10240 bytes and the reply has 204800, so the announced size alone is
            // already over it.
            manager->setMaxBytes(10 * 1024);
            server->on("GET", "/pkg", HttpReply(200, payload(200 * 1024)));
        } else {
            u = shortBody.url("/pkg");
        }
        manager->startDownload(u, "kelo.deb", QString());
        QTRY_COMPARE(failed->count(), 1);
        // The wait of 400 ms is longer than the 300 ms time-out: an inactivity timer left running
        // after the first failure would fire within it and make the count 2.
        QTest::qWait(400); // past the inactivity time-out too
        QCOMPARE(failed->count(), 1);
        QCOMPARE(finished->count(), 0);
        QCOMPARE(failed->at(0).at(0).toString(), u);
        QVERIFY(!QFile::exists(pathOf("kelo.deb")));
        QVERIFY(!manager->isDownloading(u));
    }

    // Links planted under the names the download writes (its temporary file, its final file)
    // lead nowhere: the files are made in the folder, the user's alone, and what the links point
    // at is neither made nor changed.
    void plantedLinksAreNotFollowed_data() {
        QTest::addColumn<bool>("targetsExist");
        QTest::newRow("links to nothing") << false;
        QTest::newRow("links to files") << true;
    }
    void plantedLinksAreNotFollowed() {
        QFETCH(bool, targetsExist);
        QTemporaryDir elsewhere;
        const QString victimTemp = elsewhere.path() + "/victim-temp";
        const QString victim = elsewhere.path() + "/victim";
        if (targetsExist) {
            for (const QString& path : {victimTemp, victim}) {
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write("keep me");
            }
        }
        // QFile::link() makes the second path a link to the first. In the row without targets both
        // links dangle, and opening them for writing in the usual way would create the victim
        // files.
        QVERIFY(QFile::link(victimTemp, pathOf("avatar_7.png.temp")));
        QVERIFY(QFile::link(victim, pathOf("avatar_7.png")));
        const std::string bytes = payload(64 * 1024);
        server->on("GET", "/pic", HttpReply(200, bytes));
        manager->startDownload(url("/pic"), "avatar_7.png", QString());
        // Waits for either outcome, so a failed download shows at once in the next comparison
        // instead of after the full time-out.
        QTRY_COMPARE(finished->count() + failed->count(), 1);
        QCOMPARE(finished->count(), 1);

        const QFileInfo written(pathOf("avatar_7.png"));
        // isFile() follows links, so it would also accept a link to a regular file; this check has
        // to rule that out first.
        QVERIFY(!written.isSymLink());
        QVERIFY(written.isFile());
        // The mask drops the 0x0700 bits, which Qt reports for the current user, and keeps owner,
        // group and others. What remains has to be 0x6000, read and write for the owner alone.
        QCOMPARE(written.permissions() & 0x7077, QFileDevice::Permissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QVERIFY(readFile(pathOf("avatar_7.png")) == QByteArray::fromStdString(bytes));
        // exists() is false for a dangling link too, so isSymLink() is needed to notice one that
        // was left behind.
        QVERIFY(!QFileInfo(pathOf("avatar_7.png.temp")).exists() && !QFileInfo(pathOf("avatar_7.png.temp")).isSymLink());
        for (const QString& path : {victimTemp, victim}) {
            QCOMPARE(QFile::exists(path), targetsExist);
            if (targetsExist) {
                QCOMPARE(readFile(path), QByteArray("keep me"));
            }
        }
    }

    void namesStayInsideTheFolder_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("parent") << "../escaped.bin";
        QTest::newRow("sub folder") << "sub/escaped.bin";
        QTest::newRow("absolute") << "/tmp/escaped.bin";
        QTest::newRow("dot dot") << "..";
        QTest::newRow("backslash") << "..\\escaped.bin";
        QTest::newRow("empty") << "";
    }
    // Downloads go to a folder inside the temporary one, so a file escaping through ".." would
    // land where the listing below finds it. The inner folder has to exist, or the failure could
    // come from the missing folder and not from the name. A refused name still reports a start,
    // then a failure, and sends no request.
    void namesStayInsideTheFolder() {
        QFETCH(QString, name);
        server->on("GET", "/pkg", HttpReply(200, "data"));
        QDir(folder->path()).mkdir("inner");
        manager->setDownloadDir(folder->path() + "/inner");
        manager->startDownload(url("/pkg"), name, QString());
        QCOMPARE(started->count(), 1);
        QTRY_COMPARE(failed->count(), 1);
        QCOMPARE(finished->count(), 0);
        QVERIFY(server->requests().empty());
        QCOMPARE(QDir(folder->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"inner"});
        QVERIFY(QDir(folder->path() + "/inner").isEmpty());
    }

    void repeatedStartsAndStop() {
        server->on("GET", "/hang", HttpReply::silence());
        const QString u = url("/hang");
        manager->setInactivityTimeoutMs(5000);
        manager->startDownload(u, "a.bin", QString());
        // Asks with a zero wait and leaves the repeating to QTRY_VERIFY, which runs the event loop
        // between tries; the manager needs that loop to send its request.
        QTRY_VERIFY(server->waitForRequests(1, std::chrono::milliseconds(0)));
        QVERIFY(manager->isDownloading(u));
        // A second start while it runs is ignored.
        manager->startDownload(u, "a.bin", QString());
        QCOMPARE(started->count(), 1);
        QTest::qWait(50);
        QCOMPARE(server->requests().size(), std::size_t(1));

        // Stopping reports nothing, now or when the aborted reply ends.
        manager->stopDownload(u);
        QVERIFY(!manager->isDownloading(u));
        QTest::qWait(100);
        QCOMPARE(failed->count(), 0);
        QCOMPARE(finished->count(), 0);

        // After a stop the URL starts afresh.
        server->on("GET", "/hang", HttpReply(200, "done"));
        manager->startDownload(u, "a.bin", QString());
        // Two starts in all: the one ignored while the task was running was not reported.
        QCOMPARE(started->count(), 2);
        QTRY_COMPARE(finished->count(), 1);
        QCOMPARE(readFile(pathOf("a.bin")), QByteArray("done"));
        QCOMPARE(failed->count(), 0);
    }

    void lateReportOfAReplacedTaskIsDropped() {
        // The first task fails while starting; its report is still on its way when the URL starts
        // again. It must not end the task that now runs under the URL.
        server->on("GET", "/pkg", HttpReply(200, "second"));
        manager->setDownloadDir(folder->path() + "/missing");
        // The folder does not exist, so the task is already gone when this call returns, while its
        // failure is still to be delivered. Nothing may run the event loop before the second
        // start, or that report would arrive early and the case would not be tested.
        manager->startDownload(url("/pkg"), "a.bin", QString());
        QVERIFY(!manager->isDownloading(url("/pkg")));
        manager->setDownloadDir(folder->path());
        manager->startDownload(url("/pkg"), "a.bin", QString());
        QCOMPARE(started->count(), 2);
        QTRY_COMPARE(finished->count(), 1);
        // Zero, not one: the replaced task's report does not reach listeners at all.
        QCOMPARE(failed->count(), 0);
        QCOMPARE(readFile(pathOf("a.bin")), QByteArray("second"));
    }

    void unopenableFileFailsAfterTheStart() {
        manager->setDownloadDir(folder->path() + "/missing");
        QList<QString> order;
        connect(manager.get(), &NCDownloadManager::downloadStart, this, [&] { order << "start"; });
        connect(manager.get(), &NCDownloadManager::downloadFaild, this, [&] { order << "failed"; });
        manager->startDownload(url("/pkg"), "a.bin", QString());
        // Compares the whole list, so it checks the order of the signals as well as their number;
        // separate spies could not show which came first.
        QTRY_COMPARE(order, (QList<QString>{"start", "failed"}));
        // The file is opened before anything is sent, so a folder that cannot be written to costs
        // no request.
        QVERIFY(server->requests().empty());
    }
};

} // namespace download_manager_test

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// here, after the definition.
KELO_WIDGET_TEST_MAIN(download_manager_test::DownloadManagerTest)
#include "download_manager_test.moc"
