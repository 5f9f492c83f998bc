/*
 * Decides whether a disk has room for a recording and where the recording's files go. Free bytes
 * become a number with a unit, and the disk check reads that same pair, so the reading and the
 * verdict agree. Folder names are built from a filtered code and looked up again by the code
 * filtered the same way; free piece numbers are then sought inside the folder. The functions keep
 * no state of their own: they work from their arguments, the disk and the process's user.
 */
#include "media/recording/recording_paths.h"

#include "shell/recovery/recovery_merger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <reelmaker/reelmaker.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace recording {

FreeSpace describeFreeSpace(std::optional<qint64> bytes) {
    FreeSpace space;
    if (!bytes || *bytes < 0) {
        space.unit = QStringLiteral(" MB");
        return space;
    }
    const double b = static_cast<double>(*bytes);
    const double k = 1024.0;
    // The limits are exclusive: exactly 1 GiB (1073741824) reads as 1024 MB, one byte more as just
    // over 1 GB.
    if (*bytes > 1099511627776LL) {
        space.value = b / k / k / k / k;
        space.unit = QStringLiteral(" TB");
    } else if (*bytes > 1073741824LL) {
        space.value = b / k / k / k;
        space.unit = QStringLiteral(" GB");
    } else {
        space.value = b / k / k;
        space.unit = QStringLiteral(" MB");
    }
    return space;
}

bool diskCheckPasses(std::optional<qint64> freeBytes) {
    if (!freeBytes)
        return false;
    const FreeSpace space = describeFreeSpace(freeBytes);
    // Terabytes pass by unit alone, as the number is small again there: 2 TiB reads as 2.0, which
    // the test below would refuse. Exactly 5 GiB gives 5.0 and fails.
    if (space.unit.contains(QLatin1String("TB")))
        return true;
    return space.unit.contains(QLatin1String("GB")) && space.value > 5.0;
}

std::optional<qint64> probeFreeBytes(const QString& path) { return RecoveryMerger::probeFreeBytes(path); }

qint64 bytesToJoin(const QString& folder) { return RecoveryMerger::bytesToJoin(folder); }

bool lacksRoom(std::optional<qint64> freeBytes, qint64 needed) { return freeBytes && *freeBytes < needed; }

QString sanitizeCode(const QString& code) {
    QString out;
    for (const QChar c : code) {
        if (out.size() >= kMaxCodeLength)
            break;
        const ushort u = c.unicode();
        // Tested by ASCII range, since QChar's own letter test would let other scripts through.
        // Dots and slashes drop out: "../a1" becomes "a1".
        const bool asciiAlnum = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
        if (asciiAlnum || u == '-' || u == '_')
            out.append(c);
    }
    return out;
}

QString meetingFolderName(const QString& prefix, const QString& code, const QDateTime& now) {
    QString safePrefix = prefix;
    // The prefix, unlike the code, keeps letters of other scripts. Prefix "a/b" with code "12 3"
    // starts the name "ab_123_".
    safePrefix.remove(QLatin1Char('/')).remove(QLatin1Char('\\')).remove(QChar(0));
    if (safePrefix == QLatin1String(".") || safePrefix == QLatin1String(".."))
        safePrefix.clear();
    return safePrefix + QLatin1Char('_') + sanitizeCode(code) + QLatin1Char('_') +
           now.toString(QStringLiteral("yyyy.MM.dd_h.m.s"));
}

QString newestFolderWithCode(const QString& root, const QString& code) {
    const QString safe = sanitizeCode(code);
    // Every name contains the empty string, so a code with nothing left would match any folder.
    if (safe.isEmpty() || root.isEmpty())
        return QString();
    const QFileInfoList dirs =
        QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Time);
    for (const QFileInfo& dir : dirs) {
        // The listing also holds links to folders, which isOwnFolder drops. It is sorted newest
        // first, so the first hit is the answer.
        if (!isOwnFolder(dir.filePath()))
            continue;
        if (dir.fileName().contains(safe))
            return dir.fileName();
    }
    return QString();
}

PiecePaths nextPiece(const QString& folder) {
    PiecePaths paths;
    const QString video = QString::fromUtf8(kelo::video::kRecordVideoPiecePrefix);
    const QString ext = QString::fromUtf8(kelo::video::kRecordVideoPieceExtension);
    const QString audio = QString::fromUtf8(kelo::video::kRecordAudioPiecePrefix);
    for (int n = 1; n <= kMaxPieces; ++n) {
        const QString nn = QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
        const QString v = folder + QLatin1Char('/') + video + nn + ext;
        const QString a = folder + QLatin1Char('/') + audio + nn + QStringLiteral(".aac");
        // exists() follows links and is false when the target is gone; the link test keeps such a
        // name from counting as free.
        if (!QFileInfo::exists(v) && !QFileInfo(v).isSymLink() && !QFileInfo::exists(a) &&
            !QFileInfo(a).isSymLink()) {
            paths.video = v;
            paths.audio = a;
            paths.number = n;
            return paths;
        }
    }
    return paths;
}

bool isInside(const QString& root, const QString& path) {
    if (root.isEmpty() || path.isEmpty())
        return false;
    const QString r = QDir::cleanPath(QDir(root).absolutePath());
    const QString p = QDir::cleanPath(QDir(path).absolutePath());
    // The added slash keeps /rec2 from counting as inside /rec; a root of "/" already ends in one.
    return p == r || p.startsWith(r.endsWith(QLatin1Char('/')) ? r : r + QLatin1Char('/'));
}

bool isOwnFolder(const QString& folder) {
    struct stat info;
    return ::lstat(QFile::encodeName(folder).constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid();
}

bool makePrivateFolder(const QString& folder) {
    const QString clean = QDir::cleanPath(folder);
    if (clean.isEmpty())
        return false;
    // The missing folders, outermost first.
    QStringList missing;
    // With only /a present, /a/b/c gives the list /a/b, /a/b/c. mkdir makes one level at a time,
    // so that order matters.
    for (QString at = clean; !QFileInfo::exists(at);) {
        missing.prepend(at);
        const QString parent = QFileInfo(at).path();
        if (parent == at)
            break;
        at = parent;
    }
    for (const QString& path : missing) {
        // Another process may have made the folder since the check, so EEXIST is accepted; the
        // isDir test at the end still decides.
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return QFileInfo(clean).isDir();
}

} // namespace recording
