/*
 * Packs the newest log files into a zip on a worker thread, hands the archive to the upload
 * manager, and provides the zip and unzip helpers. uploadLog() starts the thread, whose run()
 * picks the files, names the archive and emits zipFinish; onZipFinish() then prunes old archives
 * and starts the upload. The manager's signals, or a failed zip, lead to finish(), which clears
 * the flags and reports the result. m_busy spans the whole attempt and m_uploading only its upload
 * part, so manager signals outside that part are ignored.
 */
#include "dialogs/nc_upload_log_tool.h"

#include <algorithm>

#include <QDateTime>
#include <QPair>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <journal/xlog.h>
#include <norvicore/clock.h>
#include <zip/zip_archive.h>

#include "doors/web/nc_upload_manager.h"
#include "shell/config/nc_config.h"

namespace {

std::string native(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// Whether path lies in folder or is folder (both canonical, existing).
bool inside(const QString& path, const QString& folder) {
    // The slash belongs to the prefix so that a sibling does not match: for the folder "/a/log",
    // "/a/log/x" is inside and "/a/logs/x" is not.
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

} // namespace

bool NCZLibUtil::zip(const QStringList& files, const QString& zipPath) {
    kelo::zip::ZipArchive archive(native(zipPath));
    if (!archive.open(kelo::zip::ZipArchive::New)) {
        xlog::loge("NCZLibUtil::zip,open faild = %s", archive.lastError().c_str());
        return false;
    }
    // Starting at false makes an empty list fail: the loop never sets it, and the archive is
    // discarded.
    bool result = false;
    for (const QString& path : files) {
        // The files of one folder, as newestFiles() lists them, cannot collide under their bare
        // names. Without a slash lastIndexOf() gives -1 and the whole name is kept.
        const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        if (archive.addFile(name.toStdString(), native(path))) {
            xlog::logi("NCZLibUtil::zip,add file ok = %s", qUtf8Printable(path));
            result = true;
        } else {
            xlog::loge("NCZLibUtil::zip,add file faild = %s", qUtf8Printable(path));
            result = false;
            break;
        }
    }
    if (!result) {
        // A half-made archive is of no use to anyone.
        archive.discard();
        return false;
    }
    // Adding every file is not yet success: close() can still report a write error.
    if (!archive.close()) {
        xlog::loge("NCZLibUtil::zip,write faild = %s", archive.lastError().c_str());
        return false;
    }
    // The archive holds the logs: the user's alone, as they are (the archiver makes it as the
    // umask allows).
    if (!QFile::setPermissions(zipPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        xlog::loge("NCZLibUtil::zip,not made private = %s", qUtf8Printable(zipPath));
        QFile::remove(zipPath);
        return false;
    }
    xlog::logi("NCZLibUtil::zip,zip finish");
    return true;
}

bool NCZLibUtil::isSafeEntryName(const QString& name) {
    // A NUL would cut the name short wherever it is passed on as a C string, so the name judged
    // and the name used could differ.
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')) ||
        name.contains(QChar(0))) {
        return false;
    }
    // Whole parts are compared, with either separator: "a/../b" is refused although it would
    // resolve inside the folder, while "a..b.txt" passes.
    const QStringList parts = name.split(QRegularExpression(QStringLiteral("[/\\\\]")));
    for (const QString& part : parts) {
        if (part == QLatin1String("..")) {
            return false;
        }
    }
    // "C:..." names a drive on the systems that have them.
    return !(name.size() >= 2 && name.at(1) == QLatin1Char(':'));
}

// Goes over the entries twice: names and link flags are judged first, then each entry is written
// after its real place on disk is checked. A failure in the second pass leaves the entries written
// so far in place.
int NCZLibUtil::unzip(const QString& zipPath) {
    if (!zipPath.endsWith(QLatin1String(".zip"))) {
        xlog::loge("NCZLibUtil::unzip,not a zip name = %s", qUtf8Printable(zipPath));
        return 0;
    }
    kelo::zip::ZipArchive archive(native(zipPath));
    if (!archive.open(kelo::zip::ZipArchive::ReadOnly)) {
        xlog::loge("NCZLibUtil::unzip,open faild = %s", archive.lastError().c_str());
        return 0;
    }
    const std::vector<kelo::zip::ZipEntry> entries = archive.getEntries();
    // Every entry is judged before anything is written.
    for (const kelo::zip::ZipEntry& entry : entries) {
        const QString name = QString::fromStdString(entry.name);
        if (entry.isLink || !isSafeEntryName(name)) {
            xlog::loge("NCZLibUtil::unzip,refused entry = %s%s", qUtf8Printable(name), entry.isLink ? " (link)" : "");
            return 0;
        }
    }
    // The suffix test above guarantees that the last four characters are ".zip": "/a/logs.zip"
    // unpacks into "/a/logs".
    const QString target = zipPath.left(zipPath.size() - 4);
    if (!QDir().mkpath(target)) {
        xlog::loge("NCZLibUtil::unzip,cannot make = %s", qUtf8Printable(target));
        return 0;
    }
    // Must follow mkpath(), since canonicalFilePath() is empty for a path that does not exist.
    // With links in the root resolved, inside() compares two canonical paths.
    const QString root = QFileInfo(target).canonicalFilePath();
    QDir dir(root);
    for (const kelo::zip::ZipEntry& entry : entries) {
        const QString name = QString::fromStdString(entry.name);
        const QString path = dir.absoluteFilePath(QDir::cleanPath(name));
        if (entry.isDirectory) {
            if (!QDir().mkpath(path) || !inside(QFileInfo(path).canonicalFilePath(), root)) {
                xlog::loge("NCZLibUtil::unzip,cannot make folder = %s", qUtf8Printable(name));
                return 0;
            }
            continue;
        }
        // An archive need not list a folder before the files in it, so the parent is made here as
        // well.
        const QString parent = QFileInfo(path).absolutePath();
        // A link already in the target folder must not carry the file elsewhere.
        if (!QDir().mkpath(parent) || !inside(QFileInfo(parent).canonicalFilePath(), root) ||
            QFileInfo(path).isSymLink()) {
            xlog::loge("NCZLibUtil::unzip,refused target = %s", qUtf8Printable(name));
            return 0;
        }
        std::string bytes;
        if (!archive.readEntry(entry, bytes)) {
            xlog::loge("NCZLibUtil::unzip,read faild = %s: %s", qUtf8Printable(name), archive.lastError().c_str());
            return 0;
        }
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
            xlog::loge("NCZLibUtil::unzip,write faild = %s", qUtf8Printable(name));
            return 0;
        }
    }
    return 1;
}

NCZipLogThread::NCZipLogThread(QObject* parent) : QThread(parent) {}

// A QThread must not be destroyed while it runs, so this blocks until run() has returned.
NCZipLogThread::~NCZipLogThread() {
    wait();
}

void NCZipLogThread::setFolders(const QString& logFolder, const QString& archiveFolder) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_logFolder = logFolder;
    m_archiveFolder = archiveFolder;
}

QStringList NCZipLogThread::newestFiles(const QString& folder, int count) {
    QStringList paths;
    const QFileInfoList files =
        QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Time);
    for (const QFileInfo& file : files) {
        if (paths.size() >= count) {
            break;
        }
        paths << QDir(folder).filePath(file.fileName());
    }
    return paths;
}

void NCZipLogThread::run() {
    QString logFolder;
    QString archiveFolder;
    {
        // Copied under the lock and used after its release, so setFolders() does not wait for the
        // packing; a change made after this point counts for the next run.
        std::lock_guard<std::mutex> lock(m_mutex);
        logFolder = m_logFolder;
        archiveFolder = m_archiveFolder;
    }
    const QStringList files = newestFiles(logFolder, kMaxFiles);
    QDir().mkpath(archiveFolder);
    // pruneArchives() recognises archives by this all-digit name and sorts them by its number, so
    // the two must change together.
    const QString zipPath = archiveFolder + QLatin1Char('/') +
                            QString::number(static_cast<qulonglong>(protoSystemTime64())) + QStringLiteral(".zip");
    const bool ok = NCZLibUtil::zip(files, zipPath);
    // Emitted after a failure too: onZipFinish() is what then ends the attempt and clears m_busy.
    emit zipFinish(ok, zipPath);
}

NCUploadLogTool* NCUploadLogTool::getInstance() {
    // Made on the first call and never deleted. Archives go to the data folder itself, outside
    // "/log/", so a later run does not pack them as logs.
    static NCUploadLogTool* tool = [] {
        const QString data = NCPathManager::getAppDataPath();
        return new NCUploadLogTool(NCUploadManager::instance(), data + QStringLiteral("/log/"), data);
    }();
    return tool;
}

NCUploadLogTool::NCUploadLogTool(NCUploadManager* uploader, const QString& logFolder, const QString& archiveFolder,
                                 QObject* parent)
    : QObject(parent), m_uploader(uploader), m_archiveFolder(archiveFolder), m_thread(new NCZipLogThread(this)) {
    m_thread->setFolders(logFolder, archiveFolder);
    // The signal is emitted on the worker thread; queueing runs the slot on the tool's own thread,
    // where the flags and m_archive can be used without a lock. That thread needs a running event
    // loop.
    connect(m_thread, &NCZipLogThread::zipFinish, this, &NCUploadLogTool::onZipFinish, Qt::QueuedConnection);
    connect(m_uploader, &NCUploadManager::uploadFinish, this, &NCUploadLogTool::onUploadFinish);
    connect(m_uploader, &NCUploadManager::uploadFaild, this, &NCUploadLogTool::onUploadFail);
}

NCUploadLogTool::~NCUploadLogTool() {
    m_thread->wait();
}

void NCUploadLogTool::uploadLog() {
    // A call during an attempt is dropped, not queued, and gets no uploadResult of its own.
    if (m_busy) {
        return;
    }
    m_busy = true;
    m_thread->start();
}

void NCUploadLogTool::pruneArchives(const QString& folder, int keep) {
    static const QRegularExpression archiveName(QStringLiteral("^[0-9]+\\.zip$"));
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name);
    QList<QPair<qulonglong, QString>> archives;
    for (const QFileInfo& file : files) {
        if (archiveName.match(file.fileName()).hasMatch()) {
            // The number is the sort key because text order would put "1000.zip" before "999.zip".
            // Digits too large for 64 bits convert to 0 and so count as oldest.
            archives.append({file.completeBaseName().toULongLong(), file.absoluteFilePath()});
        }
    }
    std::sort(archives.begin(), archives.end());
    // With five archives and keep 3, indexes 0 and 1 are removed and the loop stops at 2, as 2 + 3
    // is not below 5.
    for (int i = 0; i + keep < archives.size(); ++i) {
        QFile::remove(archives[i].second);
    }
}

void NCUploadLogTool::onZipFinish(bool isOk, QString zipUrl) {
    m_archive = zipUrl;
    // The new archive is already on disk and counts towards the limit; its later time sorts it
    // last, so older ones go first.
    pruneArchives(m_archiveFolder, kKeptArchives);
    if (isOk) {
        // Set before the call so that a result signalled from within uploadLog() still counts for
        // this attempt.
        m_uploading = true;
        m_uploader->uploadLog(zipUrl);
        return;
    }
    xlog::loge("PC_APP:%d:[%s]: zip log file fail", __LINE__, "NCUploadLogTool::onZipFinish");
    finish(false);
}

void NCUploadLogTool::onUploadFinish(QString) {
    if (!m_uploading) {
        return; // not an upload of this attempt
    }
    xlog::logi("PC_APP:%d:[%s]: upload log ok", __LINE__, "NCUploadLogTool::onUploadFinish");
    // After a failed upload the file stays until pruneArchives() reaches it.
    QFile::remove(m_archive);
    finish(true);
}

void NCUploadLogTool::onUploadFail(QString) {
    if (!m_uploading) {
        return;
    }
    xlog::loge("PC_APP:%d:[%s]: upload log fail", __LINE__, "NCUploadLogTool::onUploadFail");
    finish(false);
}

void NCUploadLogTool::finish(bool isOk) {
    // Cleared before the signal, so a slot called by it already sees isUploading() as false.
    m_uploading = false;
    m_busy = false;
    emit uploadResult(isOk);
}
