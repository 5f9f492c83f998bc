/*
 * Posts a file as base64 text inside a JSON object and turns the outcome into uploadFinish or
 * uploadFaild. The manager builds the fields, refuses to send a cookie over an unprotected URL and
 * keeps one task per request id in m_tasks. The task owns the time-out, follows the network reply
 * and reports at most once. On that report the manager takes the task out of the map, frees it
 * from the event loop and passes the result on. Everything runs through signals, so the thread
 * needs a running event loop.
 */
#include "doors/web/nc_upload_manager.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include <journal/xlog.h>
#include <norvicore/proto_my_info.h>

#include "doors/web/nc_http_manager.h"
#include "doors/web/nc_tls_trust.h"
#include "doors/web/nc_web_endpoints.h"
#include "shell/config/nc_config.h"

namespace {

const QString kUploadLog = QStringLiteral("uuid_upload_log");

// The service answers with a small JSON object; anything longer is not read whole.
constexpr qint64 kMaxReply = 1024 * 1024;

} // namespace

NCUploadTask::NCUploadTask(const QString& uuid, const QString& key, const QString& method, const QString& url,
                           const QVariantMap& fields, const QString& filePath, int timeoutMs)
    : m_uuid(uuid), m_key(key), m_url(url), m_method(method), m_fields(fields), m_filePath(filePath),
      m_timeoutMs(timeoutMs) {}

NCUploadTask::~NCUploadTask() {
    // The task stops listening before it aborts, because abort() emits the reply's signals at once
    // and they would reach a task that is being destroyed.
    if (m_reply) {
        disconnect(m_reply, nullptr, this, nullptr);
        if (m_reply->isRunning()) {
            m_reply->abort();
        }
        m_reply->deleteLater();
    }
}

// Works on a copy of the fields and adds the file as "body". A file that cannot be opened leaves
// "body" out, and the JSON is built from the other fields alone.
QByteArray NCUploadTask::requestBody(const QVariantMap& fields, const QString& filePath) {
    QVariantMap members = fields;
    QFile file(filePath);
    if (file.open(QIODevice::ReadOnly)) {
        // The file is held in memory as a whole, and base64 turns 3 bytes into 4 characters: a 3
        // MB file becomes 4 MB of text. Base64 is plain ASCII, so fromLatin1() loses nothing.
        members.insert(QStringLiteral("body"), QString::fromLatin1(file.readAll().toBase64()));
        file.close();
    }
    return NCHttpManager::toJsonText(members).toUtf8();
}

void NCUploadTask::startUpload(QNetworkAccessManager* manager) {
    // A task is good for one upload. If it has already started, or lacks an id, a URL or a
    // manager, the call is logged and returns without a signal.
    if (m_reply || m_uuid.isEmpty() || m_url.isEmpty() || manager == nullptr) {
        xlog::logi("Fail uuid=%s", qUtf8Printable(m_uuid));
        return;
    }
    m_bIsAbort = false;
    xlog::logi("PC_APP:%d:[%s]: URL=%s", __LINE__, "NCUploadTask::startUpload", qUtf8Printable(m_url));
    QNetworkRequest request{QUrl(m_url, QUrl::TolerantMode)};
    request.setRawHeader("Content-Type", "application/json");
    NCTlsTrust::apply(request);
    m_reply = manager->post(request, requestBody(m_fields, m_filePath));
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &NCUploadTask::uploadTimeOut);
    // The limit covers the upload as a whole: progress does not restart the timer, so a large file
    // on a slow line must still be finished, answer included, within m_timeoutMs.
    m_timer->start(m_timeoutMs);
    connect(m_reply, &QNetworkReply::errorOccurred, this, &NCUploadTask::onUploadError);
    connect(m_reply, &QNetworkReply::uploadProgress, this, &NCUploadTask::onUploadProgress);
    connect(m_reply, &QNetworkReply::finished, this, &NCUploadTask::onUploadFinished);
    // The reply is its own receiver here, so this connection survives the disconnects in report()
    // and the destructor, which remove only those to the task.
    connect(m_reply, &QNetworkReply::finished, m_reply, &QObject::deleteLater);
    xlog::logi("uuid=%s", qUtf8Printable(m_uuid));
}

bool NCUploadTask::isRunning() const {
    return m_reply && m_reply->isRunning();
}

void NCUploadTask::abort() {
    if (isRunning()) {
        // Set before abort(), which emits the error and finished signals before it returns;
        // onUploadFinished() must already see the flag then.
        m_bIsAbort = true;
        m_reply->abort();
    }
}

void NCUploadTask::report(int rescode, const QJsonObject& result) {
    // One report per task: an HTTP error status is followed by the reply's finish.
    if (m_reported) {
        return;
    }
    m_reported = true;
    if (m_timer != nullptr) {
        m_timer->stop();
    }
    // With the reply disconnected, a finish that follows an error no longer reaches the task, and
    // neither does late progress.
    if (m_reply) {
        disconnect(m_reply, nullptr, this, nullptr);
    }
    emit uploadFinish(m_uuid, m_key, rescode, result);
}

void NCUploadTask::onUploadFinished() {
    xlog::logi("PC_APP:%d:[%s]: uuid=%s m_bIsAbort=%d", __LINE__, "NCUploadTask::onUploadFinished",
               qUtf8Printable(m_uuid), m_bIsAbort ? 1 : 0);
    // Failed replies have been dealt with in onUploadError(), and a cancelled one is not a result,
    // so only a successful reply is read further.
    if (m_bIsAbort || !m_reply || m_reply->error() != QNetworkReply::NoError) {
        return;
    }
    const QByteArray data = m_reply->read(std::min<qint64>(m_reply->bytesAvailable(), kMaxReply));
    xlog::logi("PC_APP:%d:[%s]: uuid=%s, data =%s", __LINE__, "NCUploadTask::onUploadFinished",
               qUtf8Printable(m_uuid), data.left(1024).constData());
    // Text that is not a JSON object gives an empty object here, so "rescode" is missing, the code
    // below stays 0 and the HTTP success alone decides.
    const QJsonObject reply = QJsonDocument::fromJson(data).object();
    const QJsonValue code = reply.value(QStringLiteral("rescode"));
    // A number is the service's verdict: anything but 0 fails the upload, a fraction or a number
    // beyond int too (their int value would read as 0). A code that is no number counts as none.
    int rescode = 0;
    if (code.isDouble()) {
        const double value = code.toDouble();
        // For example, 7 is passed on as 7, while 0.5 (not whole) and 3000000000 (beyond int)
        // become kReplyNotUnderstood. The range is checked before the cast, because converting a
        // double that does not fit into int is undefined.
        const bool whole = std::floor(value) == value && std::fabs(value) <= 2147483647.0;
        rescode = whole ? static_cast<int>(value) : NCUploadManager::kReplyNotUnderstood;
    }
    if (rescode == 0) {
        report(0, reply);
    } else {
        report(rescode, QJsonObject());
    }
}

void NCUploadTask::onUploadError(QNetworkReply::NetworkError errorCode) {
    xlog::logw("PC_APP:%d:[%s]: uuid=%s, error = %d, errMsg=%s", __LINE__, "NCUploadTask::onUploadError",
               qUtf8Printable(m_uuid), static_cast<int>(errorCode),
               m_reply ? qUtf8Printable(m_reply->errorString()) : "");
    // A cancellation comes from the task's own abort() calls. uploadTimeOut() makes its report
    // itself, so reporting here would get in ahead of it.
    if (errorCode != QNetworkReply::OperationCanceledError) {
        report(NCUploadManager::kNetworkError, QJsonObject());
    }
}

void NCUploadTask::onUploadProgress(qint64 byteSend, qint64 bytesTotal) {
    // The total is the size of the posted JSON body, not of the file: 256 of 1024 bytes gives
    // 0.25. A total of 0 gives 0.0 instead of a division by zero.
    const double progress = bytesTotal != 0 ? static_cast<double>(byteSend) / static_cast<double>(bytesTotal) : 0.0;
    emit uploadProgress(m_uuid, static_cast<float>(progress));
}

void NCUploadTask::uploadTimeOut() {
    xlog::logi("PC_APP:%d:[%s]: uuid=%s", __LINE__, "NCUploadTask::uploadTimeOut", qUtf8Printable(m_uuid));
    if (isRunning()) {
        // The flag makes the finish caused by this abort() pass without effect; the single report
        // follows below, under the same code as a network error.
        m_bIsAbort = true;
        m_reply->abort();
    }
    report(NCUploadManager::kNetworkError, QJsonObject());
}

// Made on the first call and kept until the process ends. The upload URL and the app identity are
// read at that moment, so later changes to their sources do not reach this object.
NCUploadManager* NCUploadManager::instance() {
    static NCUploadManager* manager = [] {
        auto* made = new NCUploadManager(NCWebEndpoints::fromEnvironment().logUpload);
        made->setAppIdentity(NCConfig::getUuid(), NCConfig::getInstance()->getVersion());
        return made;
    }();
    return manager;
}

NCUploadManager::NCUploadManager(const QString& logUploadUrl, QObject* parent)
    : QObject(parent), m_network(new QNetworkAccessManager(this)), m_logUploadUrl(logUploadUrl) {}

NCUploadManager::~NCUploadManager() {
    // The tasks go first, while m_network still exists: their destructors abort replies that
    // belong to it. As a child object, m_network is destroyed only after this body.
    qDeleteAll(m_tasks);
    m_tasks.clear();
}

QVariantMap NCUploadManager::logUploadFields(const QString& path) const {
    // A user source, if set, is asked at each upload and takes precedence over the stored m_user.
    const NCUser user = m_userSource ? m_userSource() : m_user;
    ProtoMyInfo* info = ProtoMyInfo::instance();
    // 4 for the platform code "0", which is this program's.
    const int os = 4;
    QVariantMap fields;
    fields.insert(QStringLiteral("deviceId"), m_deviceId);
    // An m_env of 2 is sent as 1, and any other value as 2.
    fields.insert(QStringLiteral("env"), m_env == 2 ? 1 : 2);
    fields.insert(QStringLiteral("version"), m_version);
    fields.insert(QStringLiteral("buildCode"), 0);
    fields.insert(QStringLiteral("os"), os);
    fields.insert(QStringLiteral("model"), QStringLiteral("PC"));
    fields.insert(QStringLiteral("uid"), QVariant::fromValue<qulonglong>(user.userId));
    fields.insert(QStringLiteral("dt"), int(info->getDeviceType()));
    fields.insert(QStringLiteral("appid"), int(info->getAppid()));
    // The cookie comes from ProtoMyInfo, not from the user above. The key is there even if the
    // value is empty, and its presence alone makes startUploadLog() check the URL.
    fields.insert(QStringLiteral("cookie"), QString::fromStdString(info->getCookie()));
    // For user 42 and the path "/tmp/logs/client.log" the name is "42-4-client.log"; the directory
    // is left out.
    fields.insert(QStringLiteral("name"), QStringLiteral("%1-%2-%3")
                                              .arg(QString::number(user.userId), QString::number(os),
                                                   QFileInfo(path).fileName()));
    return fields;
}

// All log uploads share one id, so a call made while another log is still being sent is dropped
// without a signal.
void NCUploadManager::uploadLog(const QString& path) {
    startUploadLog(kUploadLog, QStringLiteral("POST"), m_logUploadUrl, logUploadFields(path), path);
}

void NCUploadManager::startUploadLog(const QString& uuid, const QString& method, const QString& url,
                                     const QVariantMap& fields, const QString& filePath) {
    xlog::logi("PC_APP:%d:[%s]: uuid=%s, path=%s", __LINE__, "NCUploadManager::startUploadLog",
               qUtf8Printable(uuid), qUtf8Printable(filePath));
    // A task that is still running keeps its place and the new request is ignored. One that has
    // stopped, for instance after cancelUpload(), is replaced, and it is freed later in case this
    // call comes from one of its own signals.
    NCUploadTask* old = m_tasks.value(uuid, nullptr);
    if (old != nullptr) {
        if (old->isRunning()) {
            xlog::logi("PC_APP:%d:[%s]: task running uuid=%s", __LINE__, "NCUploadManager::startUploadLog",
                       qUtf8Printable(uuid));
            return;
        }
        m_tasks.remove(uuid);
        old->deleteLater();
    }
    if (fields.contains(QStringLiteral("cookie")) && !NCHttpManager::isSafeForSecrets(url)) {
        // The session never travels unencrypted to another machine: reported later, as a failure.
        xlog::loge("PC_APP:%d:[%s]: uuid=%s refused: the session would travel unencrypted", __LINE__,
                   "NCUploadManager::startUploadLog", qUtf8Printable(uuid));
        // The signal waits for the event loop, so the caller has returned before it hears of the
        // failure. The id is captured by value because the reference may be gone by then, and with
        // this as context nothing fires once the manager is destroyed.
        QTimer::singleShot(0, this, [this, uuid] { emit uploadFaild(uuid); });
        return;
    }
    // An access manager marked as not accessible fails new requests, so it is switched back before
    // the upload. Qt has deprecated these calls, and the warning is turned off for this block
    // alone.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    if (m_network->networkAccessible() == QNetworkAccessManager::NotAccessible) {
        m_network->setNetworkAccessible(QNetworkAccessManager::Accessible);
    }
    QT_WARNING_POP
    auto* task = new NCUploadTask(uuid, uuid, method, url, fields, filePath, m_timeoutMs);
    connect(task, &NCUploadTask::uploadFinish, this, &NCUploadManager::onUploadFinish);
    connect(task, &NCUploadTask::uploadProgress, this, &NCUploadManager::onUploadProgress);
    task->startUpload(m_network);
    m_tasks.insert(uuid, task);
    // Drops the last value of an earlier upload under this id, so it is not taken for progress of
    // the new one.
    m_progress.remove(uuid);
}

bool NCUploadManager::isUploading(const QString& uuid) const {
    const NCUploadTask* task = m_tasks.value(uuid, nullptr);
    return task != nullptr && task->isRunning();
}

// Stops the transfer but leaves the task in m_tasks. isUploading() answers false from then on,
// because it looks at the reply, and the id is free for a new upload.
void NCUploadManager::cancelUpload(const QString& uuid) {
    NCUploadTask* task = m_tasks.value(uuid, nullptr);
    if (task != nullptr && task->isRunning()) {
        task->abort();
    }
    m_progress.remove(uuid);
}

void NCUploadManager::onUploadFinish(const QString& uuid, const QString&, int rescode, const QJsonObject&) {
    NCUploadTask* task = m_tasks.value(uuid, nullptr);
    // The sender is compared because the map may already hold a newer task under the same id,
    // which an older one must not remove.
    if (task != nullptr && task == sender()) {
        m_tasks.remove(uuid);
        // Its slot is on the stack: freed from the event loop.
        task->deleteLater();
    }
    // The map entry is gone before the signal, so a receiver can start the next upload under this
    // id at once. The uuid refers to the task's own member, which deleteLater() keeps alive until
    // this slot has returned.
    if (rescode == 0) {
        emit uploadFinish(uuid);
    } else {
        emit uploadFaild(uuid);
    }
}

void NCUploadManager::onUploadProgress(const QString& uuid, float progress) {
    m_progress[uuid] = progress;
    emit uploadProgress(uuid, progress);
}
