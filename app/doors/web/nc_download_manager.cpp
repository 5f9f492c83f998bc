/*
 * Downloads files with one task object per URL, each writing to a temp file that is renamed into
 * place once the HTTP status, the length and, if given, the MD5 have been checked. The manager
 * creates the tasks and gets their signals queued; on a finish or a failure it deletes the task
 * first and then emits its own signal. The URL is also the task's uuid and the key of the
 * manager's task and progress maps. Inside a task, m_aborted silences what the reply still
 * signals, and m_error keeps the finish that follows a failure from reporting it again.
 */
#include "doors/web/nc_download_manager.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>

#include <journal/xlog.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "doors/web/nc_tls_trust.h"
#include "shell/config/nc_config.h"
#include "shell/tools/nc_tools.h"

namespace {

// A download of "a.zip" is written to "a.zip.temp", so an unfinished file never stands under the
// final name.
const QString kTempSuffix = QStringLiteral(".temp");

// For the log lines only: Qt returns the id as an opaque pointer, which is turned into a number to
// be printed.
unsigned long long threadId() {
    return reinterpret_cast<unsigned long long>(QThread::currentThreadId());
}

} // namespace

// The uuid is parsed as the address to fetch, so the two cannot differ. The MD5 is lower-cased
// here because onDownloadFinished() compares it as plain text.
NCDownloadTask::NCDownloadTask(const QString& uuid, const QString& folder, const QString& fileName,
                               const QString& md5, int inactivityMs, qint64 maxBytes)
    : m_uuid(uuid), m_url(uuid, QUrl::TolerantMode), m_folder(folder), m_fileName(fileName), m_md5(md5.toLower()),
      m_timer(new QTimer(this)), m_maxBytes(maxBytes) {
    m_timer->setInterval(inactivityMs);
    connect(m_timer, &QTimer::timeout, this, &NCDownloadTask::onTimeout);
}

NCDownloadTask::~NCDownloadTask() {
    // Disconnected before the abort, because abort() emits the reply's error and finished signals
    // at once, and they would run slots of a task being destroyed.
    if (m_reply) {
        disconnect(m_reply, nullptr, this, nullptr);
        if (m_reply->isRunning()) {
            m_reply->abort();
        }
        m_reply->deleteLater();
    }
    if (m_file.isOpen()) {
        m_file.close();
    }
    m_timer->stop();
}

// Keeps the name inside the download folder: "a.zip" passes, "../a.zip" does not. A NUL is refused
// because the path goes to open() and rename() as a C string, which would end there.
bool NCDownloadTask::isPlainFileName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QChar(0));
}

void NCDownloadTask::startDownload(QNetworkAccessManager* manager) {
    m_error = false;
    xlog::logi("PC_APP:%d:[%s]: url = %s,download dir = %s,filename = %s", __LINE__, "NCDownloadTask::startDownload",
               qUtf8Printable(m_uuid), qUtf8Printable(m_folder), qUtf8Printable(m_fileName));
    // A task serves one request: once m_reply is set, a further call ends here.
    if (m_reply || m_uuid.isEmpty() || m_url.toString().isEmpty() || m_folder.isEmpty() || manager == nullptr) {
        xlog::loge("PC_APP:%d:[%s]: less arg", __LINE__, "NCDownloadTask::startDownload");
        return;
    }
    m_aborted = false;
    m_written = 0;
    const QString tempPath = QDir(m_folder).absoluteFilePath(m_fileName + kTempSuffix);
    if (!isPlainFileName(m_fileName)) {
        // A name from elsewhere never picks another folder.
        xlog::loge("PC_APP:%d:[%s]: open download file faild:%s", __LINE__, "NCDownloadTask::startDownload",
                   qUtf8Printable(tempPath));
        emit downloadFaild(m_uuid);
        return;
    }
    // Whatever an earlier run or somebody else left under the name goes (a link itself, never
    // what it points at); the file is made afresh, the user's alone (pictures of people, packages
    // he will open), and never through a link planted meanwhile.
    const QByteArray native = QFile::encodeName(tempPath);
    ::unlink(native.constData());
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    m_file.setFileName(tempPath);
    // m_file takes over the descriptor; with AutoCloseHandle, closing the file closes fd too.
    if (fd < 0 || !m_file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        xlog::loge("PC_APP:%d:[%s]: open download file faild:%s", __LINE__, "NCDownloadTask::startDownload",
                   qUtf8Printable(tempPath));
        emit downloadFaild(m_uuid);
        return;
    }
    QNetworkRequest request(m_url);
    // Redirects are followed unless they lead from HTTPS to plain HTTP.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    NCTlsTrust::apply(request);
    // A negative value leaves Qt's own redirect limit in force.
    if (m_maxRedirects >= 0) {
        request.setMaximumRedirectsAllowed(m_maxRedirects);
    }
    m_reply = manager->get(request);
    connect(m_reply, &QNetworkReply::readyRead, this, &NCDownloadTask::onReadyRead);
    connect(m_reply, &QNetworkReply::errorOccurred, this, &NCDownloadTask::onDownloadError);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &NCDownloadTask::onDownloadProgress);
    connect(m_reply, &QNetworkReply::finished, this, &NCDownloadTask::onDownloadFinished);
    if (m_timer->isActive()) {
        m_timer->stop();
    }
    // From here on, onDownloadProgress() restarts the timer at each report, so it fires only after
    // a full interval without progress.
    m_timer->start();
}

bool NCDownloadTask::isDownloading() const {
    return m_reply && m_reply->isRunning();
}

void NCDownloadTask::abort() {
    if (isDownloading()) {
        // Set before abort(), which runs onDownloadError() and onDownloadFinished() before it
        // returns: the flag makes the finish return early, and a cancellation is not reported as a
        // failure. The caller therefore gets no downloadFaild.
        m_aborted = true;
        m_reply->abort();
        m_timer->stop();
    }
}

void NCDownloadTask::fail(const char* why) {
    xlog::loge("PC_APP:%d:[%s]: uuid = %s, %s", __LINE__, "NCDownloadTask::fail", qUtf8Printable(m_uuid), why);
    // Both flags are set before the reply is aborted, so the slots that abort() triggers stay
    // silent and the emit at the end is the one report. When the call comes by way of
    // onDownloadFinished(), the reply no longer runs, and m_aborted tells that method to stop.
    m_error = true;
    m_aborted = true;
    m_timer->stop();
    if (m_file.isOpen()) {
        m_file.close();
    }
    if (isDownloading()) {
        m_reply->abort();
    }
    emit downloadFaild(m_uuid);
}

void NCDownloadTask::onReadyRead() {
    if (m_aborted || m_error || !m_reply) {
        return;
    }
    bool known = false;
    const qint64 announced = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    // Refuses a file that is too large before any of it is written. The length may be absent or
    // wrong, so the running total is checked below as well.
    if (known && announced > m_maxBytes) {
        fail("the announced size is above the limit");
        return;
    }
    const QByteArray data = m_reply->readAll();
    if (data.isEmpty()) {
        return;
    }
    // Checked before the write, so the temp file never exceeds the limit: with a limit of 100 and
    // 80 written, a block of 20 still fits and one of 30 fails.
    if (m_written + data.size() > m_maxBytes) {
        fail("the file grows above the limit");
        return;
    }
    if (m_file.write(data) != data.size()) {
        fail("the file cannot be written");
        return;
    }
    m_written += data.size();
}

void NCDownloadTask::onDownloadProgress(qint64 received, qint64 total) {
    // Without this, a late report would restart the timer that the abort has stopped.
    if (m_aborted) {
        return;
    }
    const float fraction = total != 0 ? static_cast<float>(received) / static_cast<float>(total) : 0.0f;
    xlog::logi("PC_APP:%d:[%s]: download progress:%.2f", __LINE__, "NCDownloadTask::onDownloadProgress",
               static_cast<double>(fraction));
    m_timer->start();
    emit downloadProgress(m_uuid, fraction, received, total);
}

void NCDownloadTask::onDownloadError(QNetworkReply::NetworkError errorCode) {
    xlog::loge("PC_APP:%d:[%s]: download error:%d", __LINE__, "NCDownloadTask::onDownloadError",
               static_cast<int>(errorCode));
    // Read before m_error is set, to tell a new failure from one already reported. Qt emits
    // finished after an error too, and onDownloadFinished() then returns on m_error.
    const bool reported = m_error;
    m_error = true;
    // A cancellation is reported by whoever cancelled, or not at all.
    if (errorCode != QNetworkReply::OperationCanceledError && !reported) {
        m_file.close();
        m_timer->stop();
        emit downloadFaild(m_uuid);
    }
}

void NCDownloadTask::onDownloadFinished() {
    if (m_aborted) {
        return;
    }
    // Bytes the last readyRead has not carried.
    onReadyRead();
    if (m_aborted) {
        return;
    }
    // Closing flushes QFile's buffer; the MD5 check and the rename below work on the file by its
    // path and need all the bytes there.
    m_file.close();
    m_timer->stop();
    if (m_error) {
        return; // already reported
    }
    const QString tempPath = m_folder + QLatin1Char('/') + m_fileName + kTempSuffix;
    const QString finalPath = m_folder + QLatin1Char('/') + m_fileName;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The status is invalid when the reply carries no HTTP status; the check is skipped then.
    // Otherwise only 200 to 299 counts as a file.
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299)) {
        m_error = true;
        xlog::loge("PC_APP:%d:[%s]: uuid = %s, HTTP status %d", __LINE__, "NCDownloadTask::onDownloadFinished",
                   qUtf8Printable(m_uuid), status.toInt());
        emit downloadFaild(m_uuid);
        return;
    }
    bool known = false;
    const qint64 announced = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    // Catches a body that was cut short: 600 bytes written of 1000 announced is a failure. Without
    // an announced length there is nothing to compare.
    if (known && announced != m_written) {
        m_error = true;
        xlog::loge("PC_APP:%d:[%s]: uuid = %s, %lld of %lld bytes", __LINE__, "NCDownloadTask::onDownloadFinished",
                   qUtf8Printable(m_uuid), static_cast<long long>(m_written), static_cast<long long>(announced));
        emit downloadFaild(m_uuid);
        return;
    }
    // The package is checked before it takes the place of anything already there.
    if (!m_md5.isEmpty() && NCMD5Tool::getFileMd5(tempPath) != m_md5) {
        m_error = true;
        xlog::loge("PC_APP:%d:[%s]: uuid = %s, md5 differs", __LINE__, "NCDownloadTask::onDownloadFinished",
                   qUtf8Printable(m_uuid));
        QFile::remove(tempPath);
        emit downloadFaild(m_uuid);
        return;
    }
    // One rename takes the place of what is there (a planted link too, never its target); no
    // copy through a link as a failed QFile::rename would make.
    if (::rename(QFile::encodeName(tempPath).constData(), QFile::encodeName(finalPath).constData()) != 0) {
        m_error = true;
        xlog::loge("PC_APP:%d:[%s]: uuid = %s, rename faild", __LINE__, "NCDownloadTask::onDownloadFinished",
                   qUtf8Printable(m_uuid));
        emit downloadFaild(m_uuid);
        return;
    }
    xlog::logi("PC_APP:%d:[%s]: NCDownloadTask::emit-threadId:%llu", __LINE__, "NCDownloadTask::onDownloadFinished",
               threadId());
    // After the rename the temp path no longer names this file; it is passed for information.
    emit downloadFinish(m_uuid, finalPath, tempPath);
}

void NCDownloadTask::onTimeout() {
    xlog::logi("PC_APP:%d:[%s]: uuid = %s", __LINE__, "NCDownloadTask::onTimeout", qUtf8Printable(m_uuid));
    if (isDownloading()) {
        // Set first, for the same reason as in abort(); the failure is then reported once, at the
        // end of this method.
        m_aborted = true;
        m_reply->abort();
        m_timer->stop();
    }
    m_timer->stop();
    if (m_file.isOpen()) {
        m_file.close();
    }
    emit downloadFaild(m_uuid);
}

NCDownloadManager* NCDownloadManager::instance() {
    // Made on the first call and never deleted. The folder is set inside the initializer, so no
    // caller gets a manager without it.
    static NCDownloadManager* manager = [] {
        auto* made = new NCDownloadManager();
        made->setDownloadDir(NCPathManager::getDownloadPath());
        return made;
    }();
    return manager;
}

NCDownloadManager::NCDownloadManager(QObject* parent) : QObject(parent), m_network(new QNetworkAccessManager(this)) {}

NCDownloadManager::~NCDownloadManager() {
    // The tasks go before the network manager, a child that ~QObject deletes later: it owns the
    // replies that the tasks' destructors still use.
    qDeleteAll(m_tasks);
    m_tasks.clear();
}

void NCDownloadManager::startDownload(const QString& url, const QString& fileName, const QString& md5) {
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    NCDownloadTask* old = m_tasks.value(url, nullptr);
    if (old != nullptr) {
        // A second request for a URL that is still loading is ignored. A task that has stopped, or
        // one running while the network is marked as not accessible, is replaced by a new one.
        if (old->isDownloading() && m_network->networkAccessible() != QNetworkAccessManager::NotAccessible) {
            return;
        }
        removeTask(url);
    }
    if (m_network->networkAccessible() == QNetworkAccessManager::NotAccessible) {
        // Qt refuses new requests while the manager is marked as not accessible, so the mark is
        // lifted before the task starts.
        m_network->setNetworkAccessible(QNetworkAccessManager::Accessible);
    }
    QT_WARNING_POP
    auto* task = new NCDownloadTask(url, m_folder, fileName, md5, m_inactivityMs, m_maxBytes);
    // Reports reach the manager on a later turn of the event loop; one that comes from a task
    // the manager has since dropped is not for the task now under that URL.
    QPointer<NCDownloadTask> from(task);
    auto current = [this, from](const QString& uuid) { return from && m_tasks.value(uuid, nullptr) == from; };
    // Queued for two more reasons: startDownload() can emit downloadFaild before the task is in
    // m_tasks, and the handler deletes the task, which must not happen inside the task's own emit.
    connect(
        task, &NCDownloadTask::downloadFaild, this,
        [this, current](const QString& uuid) {
            if (current(uuid)) {
                onDownloadFaild(uuid);
            }
        },
        Qt::QueuedConnection);
    connect(
        task, &NCDownloadTask::downloadFinish, this,
        [this, current](const QString& uuid, const QString& path, const QString& temp) {
            if (current(uuid)) {
                onDownloadFinished(uuid, path, temp);
            }
        },
        Qt::QueuedConnection);
    connect(
        task, &NCDownloadTask::downloadProgress, this,
        [this, current](const QString& uuid, float progress, qint64 sent, qint64 total) {
            if (current(uuid)) {
                onDownloadProgress(uuid, progress, sent, total);
            }
        },
        Qt::QueuedConnection);
    // Has to come before startDownload(), which reads the limit while it builds the request.
    task->setMaxRedirects(m_maxRedirects);
    task->startDownload(m_network);
    emit downloadStart(url);
    m_tasks.insert(url, task);
    m_progress.remove(url);
}

void NCDownloadManager::stopDownload(const QString& url) {
    NCDownloadTask* task = m_tasks.value(url, nullptr);
    if (task != nullptr) {
        if (task->isDownloading()) {
            // Stopping is silent: the abort emits no downloadFaild, and reports already queued are
            // dropped because the task is gone from m_tasks.
            task->abort();
        }
        removeTask(url);
    }
    m_progress.remove(url);
}

bool NCDownloadManager::isDownloading(const QString& url) const {
    const NCDownloadTask* task = m_tasks.value(url, nullptr);
    return task != nullptr && task->isDownloading();
}

float NCDownloadManager::getProgress(const QString& url) {
    // For an unknown URL, operator[] adds an entry and returns 0. A finished or failed download
    // reads 0 as well, since removeTask() drops its progress.
    return m_progress[url];
}

void NCDownloadManager::removeTask(const QString& url) {
    // Taken out of the map before the delete, so m_tasks never holds a pointer to a deleted task.
    // Deleting a running task also aborts its request.
    NCDownloadTask* task = m_tasks.take(url);
    if (task != nullptr) {
        delete task;
        m_progress.remove(url);
    }
}

void NCDownloadManager::onDownloadFaild(const QString& uuid) {
    // The task goes first, so a listener may start the same URL again from this signal. The uuid
    // is the queued call's own copy and outlives the task.
    removeTask(uuid);
    emit downloadFaild(uuid);
}

void NCDownloadManager::onDownloadFinished(const QString& uuid, const QString& downloadPath, const QString&) {
    removeTask(uuid);
    xlog::logi("PC_APP:%d:[%s]: NCDownloadManager::emit-threadId:%llu", __LINE__,
               "NCDownloadManager::onDownloadFinished", threadId());
    emit downloadFinish(uuid, downloadPath);
}

void NCDownloadManager::onDownloadProgress(const QString& uuid, float progress, qint64 byteSend, qint64 bytesTotal) {
    m_progress[uuid] = progress;
    emit downloadProgress(uuid, progress, byteSend, bytesTotal);
}
