// NCHttpTask: one JSON request of the web-API client on the Qt network stack, with a time-out
// and no retry. It reports exactly once through requestFinish, unless it is cancelled.
#pragma once

#include <QJsonObject>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>

class QNetworkAccessManager;
class QTimer;

class NCHttpTask : public QObject {
    Q_OBJECT
public:
    NCHttpTask(const QString& uuid, const QString& key, const QString& method, const QString& url,
               const QVariantMap& fields, int timeoutMs = 5000);
    ~NCHttpTask() override;

    // Issues the request; does nothing (INFO log) when it has already been issued or its identity
    // or URL is empty.
    void startRequest(QNetworkAccessManager* manager);
    bool isRunning() const;
    // Aborts a running reply; its later cancellation and finish are ignored.
    void abort();
    // Stops listening to the reply and the time-out: nothing more will be reported.
    void detach();

    const QString& uuid() const { return m_uuid; }
    const QString& key() const { return m_key; }

signals:
    void requestFinish(const QString& uuid, const QString& key, int rescode, const QJsonObject& result);

public slots:
    void onRequestFinished();
    void onRequestError(QNetworkReply::NetworkError errorCode);
    void requestTimeOut();

private:
    void report(int rescode, const QJsonObject& result);

    QString m_uuid;
    QString m_key;
    QUrl m_url;
    QString m_method;
    QVariantMap m_fields;
    int m_timeoutMs;
    QPointer<QNetworkReply> m_reply;
    QTimer* m_timer = nullptr;
    bool m_aborted = false;
    bool m_reported = false;
};
