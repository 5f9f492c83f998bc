// NCUploadManager: uploads a file to the file service as one JSON request whose "body" member
// carries the file's bytes in Base64; the program uses it for its zipped logs. One task per
// upload id runs at a time; each reports once: uploadFinish when the reply's "rescode" is 0 (or
// missing, or no number), uploadFaild for any other number, a network or HTTP error, or no end
// within the time-out (600000 ms). The request carries the session cookie, so it only goes to an HTTPS or
// loopback address. GUI thread only.
#pragma once

#include <QJsonObject>
#include <QMap>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <functional>

#include "doors/web/nc_user.h"

class QNetworkAccessManager;
class QTimer;

class NCUploadTask : public QObject {
    Q_OBJECT
public:
    NCUploadTask(const QString& uuid, const QString& key, const QString& method, const QString& url,
                 const QVariantMap& fields, const QString& filePath, int timeoutMs = 600000);
    ~NCUploadTask() override;

    // Posts the request; does nothing (logged) once started or without an id or URL.
    void startUpload(QNetworkAccessManager* manager);
    // Aborts a running reply; nothing is reported for it.
    void abort();
    bool isRunning() const;

    // The request body: the fields as members, plus "body" with the file in Base64 when the file
    // can be read. Indented JSON in UTF-8.
    static QByteArray requestBody(const QVariantMap& fields, const QString& filePath);

signals:
    void uploadFinish(const QString& uuid, const QString& key, int rescode, const QJsonObject& result);
    void uploadProgress(const QString& uuid, float progress);

public slots:
    void onUploadFinished();
    void onUploadError(QNetworkReply::NetworkError errorCode);
    void onUploadProgress(qint64 byteSend, qint64 bytesTotal);
    void uploadTimeOut();

private:
    void report(int rescode, const QJsonObject& result);

    QString m_uuid;
    QString m_key;
    QString m_url;
    QString m_method;
    QVariantMap m_fields;
    QPointer<QNetworkReply> m_reply;
    bool m_bIsAbort = false;
    QString m_filePath;
    int m_timeoutMs;
    QTimer* m_timer = nullptr;
    bool m_reported = false;
};

class NCUploadManager : public QObject {
    Q_OBJECT
public:
    static constexpr int kNetworkError = 104;
    // A "rescode" that is a number but no whole int (the upload fails).
    static constexpr int kReplyNotUnderstood = 105;

    // The process-wide manager, made on first call: the log-upload URL of the environment's
    // endpoints, the stored device id and the build's version.
    static NCUploadManager* instance();

    explicit NCUploadManager(const QString& logUploadUrl, QObject* parent = nullptr);
    ~NCUploadManager() override;

    void setEnv(int environment) { m_env = environment; }
    // Device id and application version sent with a log upload.
    void setAppIdentity(const QString& deviceId, const QString& version) {
        m_deviceId = deviceId;
        m_version = version;
    }
    // Where the signed-in user comes from; by default the record given to setLoginUser.
    void setLoginUserSource(std::function<NCUser()> source) { m_userSource = std::move(source); }
    void setLoginUser(const NCUser& user) { m_user = user; }
    void setTimeoutMs(int ms) { m_timeoutMs = ms; }

    // Uploads the log archive under the id "uuid_upload_log".
    void uploadLog(const QString& path);
    void startUploadLog(const QString& uuid, const QString& method, const QString& url, const QVariantMap& fields,
                        const QString& filePath);
    float getProgress(const QString& uuid) const { return m_progress.value(uuid, 0.0f); }
    bool isUploading(const QString& uuid) const;
    void cancelUpload(const QString& uuid);

    // The members of a log upload besides "body".
    QVariantMap logUploadFields(const QString& path) const;

signals:
    void uploadFinish(const QString& uuid);
    void uploadFaild(const QString& uuid);
    void uploadProgress(const QString& uuid, float progress);

public slots:
    void onUploadFinish(const QString& uuid, const QString& key, int rescode, const QJsonObject& result);
    void onUploadProgress(const QString& uuid, float progress);

private:
    QNetworkAccessManager* m_network;
    QMap<QString, NCUploadTask*> m_tasks;
    QMap<QString, float> m_progress;
    QString m_logUploadUrl;
    int m_env = 2;
    int m_timeoutMs = 600000;
    QString m_deviceId;
    QString m_version;
    NCUser m_user;
    std::function<NCUser()> m_userSource;
};
