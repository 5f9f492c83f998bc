// NCDownloadManager: the program's downloader. One NCDownloadTask per URL fetches a file by GET
// into the download folder under "<name>.temp" and moves it to "<name>" only when the transfer
// ended well: no network or HTTP error, every announced byte received, within the size limit,
// and with the expected MD5 when one is given. A transfer without progress for the inactivity
// time-out (10 s) is aborted. Start, progress, failure and completion are reported per URL.
//
// The file name never chooses a folder: a name with a path separator or a "." / ".." name is
// refused. GUI thread only; the tasks report to the manager with queued signals, so the
// manager's handlers run on a later turn of the event loop than the reply signal behind them.
#pragma once

#include <QFile>
#include <QMap>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QTimer;

class NCDownloadTask : public QObject {
    Q_OBJECT
public:
    NCDownloadTask(const QString& uuid, const QString& folder, const QString& fileName, const QString& md5,
                   int inactivityMs = 10000, qint64 maxBytes = kDefaultMaxBytes);
    // Aborts a running reply without a report, closes the file and stops the timer.
    ~NCDownloadTask() override;

    static constexpr qint64 kDefaultMaxBytes = 2LL * 1024 * 1024 * 1024;

    // Opens the temporary file and sends the GET. Without a URL, folder or identity, or once
    // started, it only logs.
    void startDownload(QNetworkAccessManager* manager);
    // Aborts a running transfer; nothing is reported.
    void abort();
    // The most redirects followed before the transfer fails (Qt's 50 unless set).
    void setMaxRedirects(int count) { m_maxRedirects = count; }
    bool isDownloading() const;

    // A name that stays inside its folder: not empty, no path separator, not "." or "..".
    static bool isPlainFileName(const QString& name);

signals:
    void downloadFaild(const QString& uuid);
    void downloadFinish(const QString& uuid, const QString& downloadPath, const QString& tempPath);
    void downloadProgress(const QString& uuid, float progress, qint64 byteSend, qint64 bytesTotal);

public slots:
    void onReadyRead();
    void onDownloadFinished();
    void onDownloadError(QNetworkReply::NetworkError errorCode);
    void onDownloadProgress(qint64 received, qint64 total);
    void onTimeout();

private:
    // Closes the file, stops the timer and aborts the reply; then reports the failure.
    void fail(const char* why);

    QString m_uuid;
    QUrl m_url;
    QString m_folder;
    QPointer<QNetworkReply> m_reply;
    QFile m_file;
    QString m_fileName;   // as the caller gave it
    QString m_md5;        // lower-case hex, may be empty
    bool m_aborted = false;
    QTimer* m_timer;
    bool m_error = false;
    qint64 m_maxBytes;
    qint64 m_written = 0;
    int m_maxRedirects = -1;
};

class NCDownloadManager : public QObject {
    Q_OBJECT
public:
    // The process-wide manager, made on first call; it downloads into the program's download
    // folder.
    static NCDownloadManager* instance();

    explicit NCDownloadManager(QObject* parent = nullptr);
    ~NCDownloadManager() override;

    void setDownloadDir(const QString& folder) { m_folder = folder; }
    QString getDownloadDir() const { return m_folder; }
    // Milliseconds without progress before a transfer is given up (10000), and the largest file
    // accepted; both for tasks started afterwards.
    void setInactivityTimeoutMs(int ms) { m_inactivityMs = ms; }
    void setMaxBytes(qint64 bytes) { m_maxBytes = bytes; }
    // The most redirects a transfer started afterwards follows (-1: Qt's limit of 50).
    void setMaxRedirects(int count) { m_maxRedirects = count; }

    // Starts fetching url into the folder as fileName; md5 (hex) is checked when not empty. A
    // start for a URL whose transfer runs is ignored.
    void startDownload(const QString& url, const QString& fileName, const QString& md5);
    // Aborts and forgets the URL's transfer; nothing is reported.
    void stopDownload(const QString& url);
    bool isDownloading(const QString& url) const;
    float getProgress(const QString& url);
    void removeTask(const QString& url);

signals:
    void downloadStart(const QString& url);
    void downloadFaild(const QString& url);
    void downloadFinish(const QString& url, const QString& downloadPath);
    void downloadProgress(const QString& url, float progress, qint64 byteSend, qint64 bytesTotal);

public slots:
    void onDownloadFinished(const QString& uuid, const QString& downloadPath, const QString& tempPath);
    void onDownloadFaild(const QString& uuid);
    void onDownloadProgress(const QString& uuid, float progress, qint64 byteSend, qint64 bytesTotal);

private:
    QNetworkAccessManager* m_network;
    QMap<QString, NCDownloadTask*> m_tasks;
    QMap<QString, float> m_progress;
    QString m_folder;
    int m_inactivityMs = 10000;
    qint64 m_maxBytes = NCDownloadTask::kDefaultMaxBytes;
    int m_maxRedirects = -1;
};
