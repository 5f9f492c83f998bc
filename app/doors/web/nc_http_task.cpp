#include "doors/web/nc_http_task.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include <journal/xlog.h>

#include "doors/web/nc_http_manager.h"
#include "doors/web/nc_tls_trust.h"

NCHttpTask::NCHttpTask(const QString& uuid, const QString& key, const QString& method, const QString& url,
                       const QVariantMap& fields, int timeoutMs)
    : m_uuid(uuid), m_key(key), m_url(url, QUrl::TolerantMode), m_method(method), m_fields(fields),
      m_timeoutMs(timeoutMs) {}

NCHttpTask::~NCHttpTask() {
    detach();
}

void NCHttpTask::startRequest(QNetworkAccessManager* manager) {
    if (m_reply || m_uuid.isEmpty() || m_url.toString().isEmpty() || manager == nullptr) {
        // The identity can hold a cookie or a password digest: only the request id is logged.
        xlog::logi("[%s]: Fail url = %s, uuid=%s", "NCHttpTask::startRequest", m_url.toString().toUtf8().constData(),
                   m_key.toUtf8().constData());
        return;
    }
    m_aborted = false;
    QNetworkRequest request(m_url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    NCTlsTrust::apply(request);
    if (m_method.toUpper() == QLatin1String("GET")) {
        m_reply = manager->get(request);
    } else {
        m_reply = manager->post(request, NCHttpManager::toJsonText(m_fields).toUtf8());
    }
    connect(m_reply, &QNetworkReply::errorOccurred, this, &NCHttpTask::onRequestError);
    connect(m_reply, &QNetworkReply::finished, this, &NCHttpTask::onRequestFinished);
    // The reply belongs to the access manager; it frees itself once it has finished.
    connect(m_reply, &QNetworkReply::finished, m_reply, &QObject::deleteLater);
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &NCHttpTask::requestTimeOut);
    m_timer->start(m_timeoutMs);
}

bool NCHttpTask::isRunning() const {
    return m_reply && m_reply->isRunning();
}

void NCHttpTask::abort() {
    if (isRunning()) {
        m_aborted = true;
        m_reply->abort();
    }
}

void NCHttpTask::detach() {
    if (m_reply) {
        disconnect(m_reply, nullptr, this, nullptr);
    }
    if (m_timer != nullptr) {
        m_timer->stop();
    }
}

void NCHttpTask::report(int rescode, const QJsonObject& result) {
    if (m_reported) {
        return;
    }
    m_reported = true;
    detach();
    // The receiver may free this task: nothing of it is touched after the signal.
    emit requestFinish(m_uuid, m_key, rescode, result);
}

void NCHttpTask::onRequestFinished() {
    if (m_aborted || !m_reply || m_reply->error() != QNetworkReply::NoError) {
        return;
    }
    // A reply body larger than any answer of these services is not read whole. What arrived is
    // read, up to that size: a read of the whole limit would set 4 MiB aside for every reply.
    const QByteArray body = m_reply->read(std::min<qint64>(m_reply->bytesAvailable(), 4 * 1024 * 1024));
    bool parsed = false;
    const QJsonObject reply = NCHttpManager::parseReply(body, &parsed);
    const QJsonValue code = reply.value(QStringLiteral("code"));
    if (!parsed || !code.isDouble() ||
        std::floor(code.toDouble()) != code.toDouble() || std::fabs(code.toDouble()) > 2147483647.0) {
        xlog::logw("[%s]: uuid = %s, the reply is not understood", "NCHttpTask::onRequestFinished",
                   m_key.toUtf8().constData());
        report(NCHttpManager::kReplyNotUnderstood, QJsonObject());
        return;
    }
    const int rescode = static_cast<int>(code.toDouble());
    report(rescode, rescode == 0 ? reply : QJsonObject());
}

void NCHttpTask::onRequestError(QNetworkReply::NetworkError errorCode) {
    xlog::logw("[%s]: uuid = %s,error = %d, errMsg=%s", "NCHttpTask::onRequestError", m_key.toUtf8().constData(),
               static_cast<int>(errorCode), m_reply ? m_reply->errorString().toUtf8().constData() : "");
    if (errorCode == QNetworkReply::OperationCanceledError) {
        return;
    }
    report(NCHttpManager::kNetworkError, QJsonObject());
}

void NCHttpTask::requestTimeOut() {
    xlog::logw("[%s]: uuid=%s,timeout, url=%s", "NCHttpTask::requestTimeOut", m_key.toUtf8().constData(),
               m_url.toString().toUtf8().constData());
    if (isRunning()) {
        m_aborted = true;
        m_reply->abort();
    }
    report(NCHttpManager::kTimeout, QJsonObject());
}
