// A download as the program's download task reads it (avatars, the update package): an HTTP
// status, a declared length or none, and the body in pieces, one readyRead each, under the task's
// size limit and with or without the digest the update reply named. Whatever arrives, the task
// reports once, and a file it reports as finished is the body whole, within the limit, of a
// successful status, of the declared length and digest.
//
// Input: status, limit, length and digest choices, where the body is cut; the rest is the body.
#include "app_fake_reply.h"
#include "fuzz_input.h"

#include "doors/web/nc_download_manager.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void fail(const char* what)
{
    std::fprintf(stderr, "wrong result: %s\n", what);
    std::abort();
}

const int kStatuses[] = {200, 200, 200, 206, 204, 302, 404, 500, 0};

// A folder of this process's own for the files, removed when the run ends.
const QString& folder()
{
    static QTemporaryDir made(QDir::tempPath() + QStringLiteral("/app_download_fuzz-XXXXXX"));
    static const QString path = made.path();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    appfuzz::ensureApplication();
    static appfuzz::FakeNetwork* network = new appfuzz::FakeNetwork;
    FuzzInput in(data, size);
    appfuzz::Response response;
    response.status = kStatuses[in.take<uint8_t>() % (sizeof(kStatuses) / sizeof(kStatuses[0]))];
    const qint64 maxBytes = in.takeIn<qint64>(0, 4096);
    const uint8_t lengthMode = in.take<uint8_t>();
    const qint64 declared = in.take<int64_t>();
    const uint8_t digestMode = in.take<uint8_t>() % 3;
    const uint8_t cuts = in.take<uint8_t>();
    const QByteArray body = QByteArray::fromStdString(in.takeRest());
    switch (lengthMode % 4) {
    case 0: break;
    case 1: response.withLength = true; response.contentLength = body.size(); break;
    case 2: response.withLength = true; response.contentLength = declared; break;
    default: response.withLength = true; response.contentLength = body.size() + (declared & 0xff) - 128;
    }
    response.pieces = appfuzz::piecesOf(body, cuts);
    network->response = response;

    const QString rightDigest = QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex());
    const QString digest = digestMode == 0 ? QString()
                           : digestMode == 1 ? rightDigest.toUpper()
                                             : QStringLiteral("0123456789abcdef0123456789abcdef");
    const QString name = QStringLiteral("package.deb");
    QFile::remove(folder() + QLatin1Char('/') + name);
    int failed = 0;
    int finished = 0;
    QString finalPath;
    {
        NCDownloadTask task(QStringLiteral("https://update.kelo.example/package.deb"), folder(), name, digest, 60000,
                            maxBytes);
        QObject::connect(&task, &NCDownloadTask::downloadFaild, [&](const QString&) { ++failed; });
        QObject::connect(&task, &NCDownloadTask::downloadFinish, [&](const QString&, const QString& path, const QString&) {
            ++finished;
            finalPath = path;
        });
        task.startDownload(network);
        if (network->last)
            network->last->deliver();
    }
    appfuzz::flushDeferredDeletes();

    if (failed + finished == 0)
        fail("a download that ended reported nothing");
    if (finished > 1 || (finished && failed))
        fail("a download reported twice");
    if (finished) {
        QFile file(finalPath);
        if (!file.open(QIODevice::ReadOnly))
            fail("a finished download left no file");
        const QByteArray kept = file.readAll();
        if (kept != body)
            fail("a finished download is not the body");
        if (kept.size() > maxBytes)
            fail("a finished download above the limit");
        if (response.status == 0 || response.status >= 300)
            fail("a download of a failing status finished");
        if (response.withLength && response.contentLength != body.size())
            fail("a download shorter or longer than declared finished");
        if (digestMode == 2)
            fail("a download with another digest finished");
    }
    return 0;
}
