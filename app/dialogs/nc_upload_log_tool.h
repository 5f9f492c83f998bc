// Sending the program's recent logs to the file service.
//
// NCZipLogThread packs the ten most recently changed regular files of the log folder into a
// fresh "<milliseconds>.zip" next to that folder; NCUploadLogTool hands the archive to the upload
// manager and reports exactly one result per attempt. An archive is deleted once uploaded, and
// at most kKeptArchives archives are left behind by failed attempts.
//
// NCZLibUtil packs files into an archive and unpacks one into the folder of its name; unpacking
// refuses an archive any of whose entries would land outside that folder (a ".." part, an
// absolute name) or is a link, before it writes anything.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <mutex>

class NCUploadManager;

class NCZLibUtil {
public:
    // Packs the files, each under its bare file name, into a new archive at zipPath. False for an
    // empty list or when any file cannot be added (nothing is then written).
    static bool zip(const QStringList& files, const QString& zipPath);
    // Unpacks "<name>.zip" into the folder "<name>", replacing files there. 1 when every entry
    // was written; 0 when the archive cannot be read, is refused or an entry cannot be written.
    static int unzip(const QString& zipPath);
    // An entry name that stays inside the target folder: not empty, not absolute, no ".." part
    // (with "/" or "\" as separators).
    static bool isSafeEntryName(const QString& name);
};

class NCZipLogThread : public QThread {
    Q_OBJECT
public:
    static constexpr int kMaxFiles = 10;

    explicit NCZipLogThread(QObject* parent = nullptr);
    ~NCZipLogThread() override;

    // The folder whose files are packed and the folder that receives the archive.
    void setFolders(const QString& logFolder, const QString& archiveFolder);

    // The newest count regular files of folder (no folders, no links), newest first, as paths.
    static QStringList newestFiles(const QString& folder, int count);

signals:
    void zipFinish(bool isOk, QString zipPath);

protected:
    void run() override;

private:
    mutable std::mutex m_mutex;
    QString m_logFolder;
    QString m_archiveFolder;
};

class NCUploadLogTool : public QObject {
    Q_OBJECT
public:
    static constexpr int kKeptArchives = 3;

    // The process-wide tool on the process-wide upload manager and the program's log folder.
    static NCUploadLogTool* getInstance();

    NCUploadLogTool(NCUploadManager* uploader, const QString& logFolder, const QString& archiveFolder,
                    QObject* parent = nullptr);
    // Waits for a running zip.
    ~NCUploadLogTool() override;

    bool isUploading() const { return m_busy; }
    // Starts one attempt; ignored while one runs.
    void uploadLog();

    // Deletes the oldest log archives ("<digits>.zip") of folder beyond keep.
    static void pruneArchives(const QString& folder, int keep);

signals:
    void uploadResult(bool isOk);

public slots:
    void onZipFinish(bool isOk, QString zipUrl);
    void onUploadFinish(QString uuid);
    void onUploadFail(QString uuid);

private:
    void finish(bool isOk);

    NCUploadManager* m_uploader;
    QString m_archiveFolder;
    NCZipLogThread* m_thread;
    bool m_busy = false;
    bool m_uploading = false; // the archive is with the upload manager
    QString m_archive;
};
