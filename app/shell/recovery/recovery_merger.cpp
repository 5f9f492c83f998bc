/*
 * Joins the pieces in a recording folder into an mp4 on a worker thread, and sorts the reasons why
 * a folder cannot be joined or a join gave no video. mergeFiles checks the path, claims the folder
 * in a set shared by the whole program and starts a Job; the Job runs the joiner's blocking
 * conversion and queues jobEnded, which gives the folder back and reports the result. Progress and
 * errors come in through the Listener. A merger runs one join at a time, and what its thread
 * shares with the GUI thread while running goes through atomics.
 */
#include "shell/recovery/recovery_merger.h"

#include "shell/recovery/recording_lock.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStorageInfo>

#include <journal/xlog.h>
#include <reelmaker/reelmaker.h>

#include <atomic>
#include <chrono>
#include <thread>

const QString RecoveryMerger::kMergedVideoName = QStringLiteral("会议视频.mp4");
const QString RecoveryMerger::kMergedVideoStem = QStringLiteral("会议视频");
const QString RecoveryMerger::kAudioPieceStem = QStringLiteral("会议音频");

namespace {

// Exactly two digits between prefix and extension: a piece numbered 07 matches, 7 or 007 does not.
// Both names are escaped, so a dot in them stands only for itself.
const QRegularExpression& pieceName() {
    static const QRegularExpression pattern(
        QStringLiteral("^%1(\\d\\d)%2$")
            .arg(QRegularExpression::escape(QString::fromUtf8(kelo::video::kRecordVideoPiecePrefix)),
                 QRegularExpression::escape(QString::fromUtf8(kelo::video::kRecordVideoPieceExtension))));
    return pattern;
}

// The piece number "NN" of a piece's file name, empty when it is not a piece's name.
QString pieceNumber(const QString& fileName) {
    const QRegularExpressionMatch match = pieceName().match(fileName);
    return match.hasMatch() ? match.captured(1) : QString();
}

// Folders a merger of this program is joining (GUI thread only): two joins of one folder at once
// would each append the same pieces and remove what the other reads.
QSet<QString>& foldersInJoin() {
    // mergeFiles puts a folder in; jobEnded or the merger's destructor takes it out. A way out
    // that forgets this would leave the folder refused as busy until the program ends.
    static QSet<QString> folders;
    return folders;
}

} // namespace

class RecoveryMerger::Listener : public kelo::video::IReelmakerListener {
public:
    explicit Listener(RecoveryMerger* owner) : m_owner(owner) {}
    // When the joiner calls this off the GUI thread, an automatic connection queues the signal for
    // receivers living there.
    void on_GetProgressBar(int percent) override { emit m_owner->mergeProgress(percent); }
    // Failures reach the user through the join's result; the first code says what stood in the
    // way.
    void onError(int code) override {
        xlog::logw("PC_APP:%d:[%s]: joiner error %d", __LINE__, "RecoveryMerger::onError", code);
        int none = 0;
        // The exchange works only while the stored code is 0, so of the errors 5 and then 9 the 5
        // stays. mergeFiles sets it back to 0 before each join.
        m_owner->m_lastError.compare_exchange_strong(none, code);
    }

private:
    RecoveryMerger* m_owner;
};

// One join on a thread of its own; the owner joins the thread when the job has ended or before
// it is freed.
class RecoveryMerger::Job {
public:
    Job(kelo::video::IReelmaker* reelmaker, QString folder, QString piece, QString mp4, bool single)
        : m_reelmaker(reelmaker), m_folder(std::move(folder)), m_piece(std::move(piece)),
          m_mp4(std::move(mp4)), m_single(single) {}
    // Destroying a std::thread that is still joinable ends the program, so the job waits for its
    // thread here.
    ~Job() { join(); }

    // Runs the join, then calls ended on owner's thread.
    void start(RecoveryMerger* owner) {
        m_thread = std::thread([this, owner] {
            run();
            // Set after run has stored the result and before the call is queued: the merger's
            // destructor polls this flag, because a queued call cannot reach it while it blocks
            // the GUI thread.
            m_done.store(true);
            // By name: what the queue carries is Qt's alone, and the thread's own work is ordered
            // before jobEnded by its join.
            QMetaObject::invokeMethod(owner, "jobEnded", Qt::QueuedConnection);
        });
    }
    void join() {
        // False after the first join, so the destructor may call this again after jobEnded did.
        if (m_thread.joinable())
            m_thread.join();
    }
    bool done() const { return m_done.load(); }
    int result() const { return m_result.load(); }
    // A stop asked before the joiner has begun: the join is not started.
    void cancel() { m_cancelled.store(true); }
    const QString& folder() const { return m_folder; }
    const QString& mp4() const { return m_mp4; }

private:
    void run() {
        int result = -1;
        // Looked at once, before the joiner is called; from then on only stopConvert can end the
        // join. A cancelled job keeps the result -1.
        if (m_cancelled.load()) {
            xlog::logi("PC_APP:%d:[%s]: stopped before the join", __LINE__, "RecoveryMerger::Job::run");
        } else if (m_single) {
            const QString number = pieceNumber(QFileInfo(m_piece).fileName());
            // The sound that belongs to a single video piece is found by number: piece 03 goes
            // with the audio file ending in "_03.aac" in the same folder.
            const QString aac = m_folder + "/" + RecoveryMerger::kAudioPieceStem + "_" + number + ".aac";
            result = m_reelmaker->convertToMp4(aac.toStdString(), m_piece.toStdString(), m_mp4.toStdString());
        } else {
            result = m_reelmaker->convertToMp4((m_folder + "/").toStdString(), m_mp4.toStdString());
        }
        xlog::logi("PC_APP:%d:[%s]: Convert result=%d", __LINE__, "RecoveryMerger::Job::run", result);
        m_result.store(result);
    }

    kelo::video::IReelmaker* m_reelmaker;
    const QString m_folder;
    const QString m_piece;
    const QString m_mp4;
    const bool m_single;
    std::thread m_thread;
    std::atomic<int> m_result{-1};
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_done{false};
};

// The tests on the text of the path come first, the disk is read after them, and folder is written
// only on Ok. Unless singleFile is set, the named piece need not exist; its name only has to have
// the form of one.
RecoveryMerger::PathCheck RecoveryMerger::checkPiecePath(const QString& path, bool singleFile, QString* folder) {
    if (path.isEmpty())
        return PathCheck::Empty;
    if (!QDir::isAbsolutePath(path))
        return PathCheck::NotAbsolute;
    // The folder's text is the key in foldersInJoin, so one folder must have one spelling:
    // "/r//a/" or "/r/b/../a/" before the piece's name is refused, "/r/a/" is taken.
    if (QDir::cleanPath(path) != path || path.contains(QStringLiteral("/./")) || path.endsWith(QStringLiteral("/.")))
        return PathCheck::NotClean;
    const QFileInfo piece(path);
    if (pieceNumber(piece.fileName()).isEmpty())
        return PathCheck::NotAPiece;
    const QString dir = piece.absolutePath();
    const QFileInfo dirInfo(dir);
    // Asked before isDir, which follows a link and would say yes to a link that leads to a folder.
    if (dirInfo.isSymLink())
        return PathCheck::FolderIsLink;
    if (!dirInfo.isDir())
        return PathCheck::NoFolder;
    // A commit that a join broke off is finished by the next join, pieces or not.
    bool anyPiece = false;
    const QString marker = QString::fromUtf8(kelo::video::kRecordCommitMarker);
    // Hidden and System are needed for the link test below: without System, links that point
    // nowhere are not listed.
    const QFileInfoList entries = QDir(dir).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        // One link refuses the whole folder, even if it does not bear a piece's name.
        if (entry.isSymLink())
            return PathCheck::LinkInFolder;
        if (entry.isFile() && (!pieceNumber(entry.fileName()).isEmpty() || entry.fileName() == marker))
            anyPiece = true;
    }
    // A single join needs the named file itself; a join of the folder is content with one piece or
    // the commit marker.
    if (singleFile ? !(piece.isFile() && !piece.isSymLink()) : !anyPiece)
        return PathCheck::NoPieces;
    // Its pieces are still being written (a recording of this run, or of a program that runs
    // beside this one): they are joined once that recording has ended.
    if (RecordingLock::isRecordedInto(dir))
        return PathCheck::Recording;
    if (folder)
        *folder = dir;
    return PathCheck::Ok;
}

bool RecoveryMerger::isJoined(const QString& folder) {
    // Any piece name does: the folder's content is what the check reads.
    const QString anyPiece = folder + "/" + QString::fromUtf8(kelo::video::kRecordVideoPiecePrefix) + "01" +
                             QString::fromUtf8(kelo::video::kRecordVideoPieceExtension);
    // Only NoPieces counts as joined. A folder that is gone, holds a link or is being recorded
    // into gives false, and so does one with just a commit marker left.
    return checkPiecePath(anyPiece, false) == PathCheck::NoPieces;
}

QString RecoveryMerger::targetPath(const QString& folder, const QString& piecePath, bool singleFile) {
    if (!singleFile)
        return folder + "/" + kMergedVideoName;
    // The piece's number goes into the name, so single joins of pieces 01 and 02 do not write to
    // the same file.
    return folder + "/" + kMergedVideoStem + "_" + pieceNumber(QFileInfo(piecePath).fileName()) + ".mp4";
}

bool RecoveryMerger::isBeingJoined(const QString& folder) { return foldersInJoin().contains(folder); }

qint64 RecoveryMerger::bytesToJoin(const QString& folder) {
    const QString video = QString::fromUtf8(kelo::video::kRecordVideoPiecePrefix);
    const QString audio = QString::fromUtf8(kelo::video::kRecordAudioPiecePrefix);
    qint64 pieces = 0;
    qint64 kept = 0;
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks);
    for (const QFileInfo& file : files) {
        const QString name = file.fileName();
        if (name.startsWith(video) || name.startsWith(audio))
            pieces += file.size();
        else if (name.endsWith(QLatin1String(".mp4")) || name.endsWith(QLatin1String(".aac")))
            kept += file.size();
    }
    // Pieces count twice, other mp4 and aac files once: 300 MB of pieces beside a 100 MB video
    // give 700 MB. A missing folder gives 0.
    return 2 * pieces + kept;
}

std::optional<qint64> RecoveryMerger::probeFreeBytes(const QString& path) {
    if (path.isEmpty())
        return std::nullopt;
    QFileInfo info(path);
    // The folder may not exist yet: its nearest existing parent is on the same volume.
    while (!info.exists()) {
        const QString parent = info.absolutePath();
        // The root is its own parent; without this test the loop would not end when not even the
        // root exists.
        if (parent == info.absoluteFilePath())
            return std::nullopt;
        info = QFileInfo(parent);
    }
    QStorageInfo storage(info.absoluteFilePath());
    if (!storage.isValid() || !storage.isReady())
        return std::nullopt;
    const qint64 bytes = storage.bytesAvailable();
    // QStorageInfo gives -1 when it cannot tell; passed on as a number, it would look like a full
    // disk to failureOfJoin.
    if (bytes < 0)
        return std::nullopt;
    return bytes;
}

RecoveryMerger::JoinFailure RecoveryMerger::failureOf(PathCheck reason) {
    switch (reason) {
    case PathCheck::Ok:
        // The check found nothing wrong, so the failure lies in the join itself.
        return JoinFailure::Failed;
    case PathCheck::NoFolder:
        return JoinFailure::FolderGone;
    case PathCheck::FolderIsLink:
    case PathCheck::LinkInFolder:
        return JoinFailure::HoldsLinks;
    case PathCheck::NoPieces:
        return JoinFailure::NothingToJoin;
    case PathCheck::FolderBusy:
        return JoinFailure::FolderBusy;
    case PathCheck::Recording:
        return JoinFailure::FolderRecorded;
    case PathCheck::Empty:
    case PathCheck::NotAbsolute:
    case PathCheck::NotClean:
    case PathCheck::NotAPiece:
        return JoinFailure::NotARecording;
    }
    return JoinFailure::Failed;
}

// The causes are tried in order and the first that fits wins. With 300 MB of pieces and 500 MB
// free, the 600 MB from bytesToJoin make it DiskFull, even when the joiner reported
// kReelErrorTarget. Unknown free space skips that test.
RecoveryMerger::JoinFailure RecoveryMerger::failureOfJoin(const QString& folder, int joinerError,
                                                          std::optional<qint64> freeBytes) {
    const QFileInfo info(folder);
    if (!info.isDir() || info.isSymLink())
        return JoinFailure::FolderGone;
    if (freeBytes && *freeBytes < bytesToJoin(folder))
        return JoinFailure::DiskFull;
    if (joinerError == kelo::video::kReelErrorTarget)
        return JoinFailure::TargetUnreadable;
    return JoinFailure::Failed;
}

bool RecoveryMerger::canRetry(JoinFailure why) {
    // These are the answers failureOfJoin gives for a folder that is still there; what
    // checkPiecePath refuses gets no retry.
    return why == JoinFailure::Failed || why == JoinFailure::DiskFull || why == JoinFailure::TargetUnreadable;
}

// Qt looks translations up by these exact words and shows the words themselves when it finds none,
// so changing one here means changing it in the translations too.
QString RecoveryMerger::failureText(JoinFailure why) {
    switch (why) {
    case JoinFailure::None:
        return QString();
    case JoinFailure::Failed:
        return tr("join failed");
    case JoinFailure::DiskFull:
        return tr("join disk full");
    case JoinFailure::TargetUnreadable:
        return tr("join target unreadable");
    case JoinFailure::FolderGone:
        return tr("join folder gone");
    case JoinFailure::FolderRecorded:
        return tr("join folder recorded");
    case JoinFailure::FolderBusy:
        return tr("join folder busy");
    case JoinFailure::OtherJoinRuns:
        return tr("join other running");
    case JoinFailure::HoldsLinks:
        return tr("join holds links");
    case JoinFailure::NothingToJoin:
        return tr("join nothing left");
    case JoinFailure::NotARecording:
        return tr("join not a recording");
    }
    return QString();
}

RecoveryMerger::RecoveryMerger(QObject* parent)
    : QObject(parent), m_listener(std::make_unique<Listener>(this)),
      m_reelmaker(kelo::video::ReelmakerFactory::CreateReelmakerInterface()) {
    // Registered by name so that signals carrying these types can pass through queued connections.
    qRegisterMetaType<RecoveryMerger::PathCheck>("RecoveryMerger::PathCheck");
    qRegisterMetaType<RecoveryMerger::JoinFailure>("RecoveryMerger::JoinFailure");
    // The joiner gets a bare pointer. m_listener is a member and so is freed only after the
    // destructor's body has released the joiner.
    m_reelmaker->init(m_listener.get());
}

RecoveryMerger::~RecoveryMerger() {
    if (m_job) {
        // The joiner hears a stop only while it converts, so ask until the thread is gone.
        m_job->cancel();
        while (!m_job->done()) {
            m_reelmaker->stopConvert();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        foldersInJoin().remove(m_job->folder());
        // Waits for the thread, which may still be queuing jobEnded for this object; Qt discards
        // that call when the object goes. A join ended this way emits no mergeFinished.
        m_job.reset();
    }
    kelo::video::ReelmakerFactory::ReleaseReelmakerInterface(m_reelmaker);
}

bool RecoveryMerger::isRunning() const { return m_job != nullptr; }

// 0 means that the join has started, not that it worked; the outcome comes with mergeFinished. A
// call while this merger is running returns -1 without a signal, the other refusals also emit
// mergeRefused.
int RecoveryMerger::mergeFiles(const QString& path, bool singleFile) {
    const char* method = "RecoveryMerger::mergeFiles";
    xlog::logi("PC_APP:%d:[%s]: mergeFiles, keloDataPath = %s, singleFile = %d", __LINE__, method,
               path.toUtf8().constData(), singleFile ? 1 : 0);
    if (m_job) {
        xlog::logw("PC_APP:%d:[%s]: a join is running", __LINE__, method);
        return -1;
    }
    QString folder;
    const PathCheck check = checkPiecePath(path, singleFile, &folder);
    if (check != PathCheck::Ok) {
        xlog::logw("PC_APP:%d:[%s]: refused, check %d", __LINE__, method, static_cast<int>(check));
        emit mergeRefused(path, check);
        return -1;
    }
    // This merger has no job at this point, so the claim is held by another merger.
    if (foldersInJoin().contains(folder)) {
        xlog::logw("PC_APP:%d:[%s]: refused, the folder is being joined", __LINE__, method);
        emit mergeRefused(path, PathCheck::FolderBusy);
        return -1;
    }
    foldersInJoin().insert(folder);
    const QString mp4 = targetPath(folder, path, singleFile);
    xlog::logi("PC_APP:%d:[%s]: path=%s,videoPathName=%s", __LINE__, method, (folder + "/").toUtf8().constData(),
               mp4.toUtf8().constData());
    m_lastError.store(0);
    m_job = std::make_unique<Job>(m_reelmaker, folder, path, mp4, singleFile);
    // Emitted before the thread starts, so it comes ahead of this join's progress. m_job is
    // already set: a slot that calls stopMerge right here cancels the join before the joiner is
    // called.
    emit mergeStarted(folder);
    m_job->start(this);
    return 0;
}

void RecoveryMerger::jobEnded() {
    if (!m_job)
        return;
    // Moved out and the folder given back before the signal, so a slot of mergeFinished can start
    // the next join at once, even of the same folder. The local job keeps the paths alive while
    // the signal is emitted.
    std::unique_ptr<Job> job = std::move(m_job);
    job->join();
    foldersInJoin().remove(job->folder());
    emit mergeFinished(job->folder(), job->mp4(), job->result());
}

void RecoveryMerger::stopMerge() {
    if (!m_job)
        return;
    // cancel is for a thread that has not reached the joiner, stopConvert for one that is
    // converting. Neither waits: isRunning stays true until jobEnded, and mergeFinished still
    // comes.
    m_job->cancel();
    m_reelmaker->stopConvert();
}
