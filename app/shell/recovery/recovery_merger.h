// RecoveryMerger: joins the pieces of a local recording that a crash left behind into one MP4
// file, on a thread of its own, with the recording joiner.
//
// The piece path comes from the settings file, so it is checked before anything is touched: it
// must be an absolute, clean path naming a video piece in an existing, real folder that holds no
// symbolic link and at least one piece, and that no live recording writes into. The joiner then reads, writes and deletes only the
// recording's own files in that folder; a damaged or hostile value is refused and logged.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

namespace kelo {
namespace video {
class IReelmaker;
}
} // namespace kelo

class RecoveryMerger : public QObject {
    Q_OBJECT
public:
    enum class PathCheck {
        Ok,
        Empty,        // no recording path stored
        NotAbsolute,  // a relative path
        NotClean,     // ".", ".." or doubled separators, or a trailing separator
        NotAPiece,    // the file name is not a video piece's name
        NoFolder,     // the folder does not exist or is not a directory
        FolderIsLink, // the folder is a symbolic link
        LinkInFolder, // the folder holds a symbolic link
        NoPieces,     // nothing left to join
        FolderBusy,   // another join of this program works on the folder
        Recording,    // a live recording, of this process or another, writes into the folder
    };
    Q_ENUM(PathCheck)

    // Why a join gave no video, as the user is told it.
    enum class JoinFailure {
        None,             // joined
        Failed,           // the joiner failed for no reason known here
        DiskFull,         // the join's files do not fit in the volume's free space
        TargetUnreadable, // the folder's video cannot be read, so nothing can be appended to it
        FolderGone,       // the folder was moved or removed
        FolderRecorded,   // a live recording writes into the folder
        FolderBusy,       // the folder's join runs already
        OtherJoinRuns,    // the join of another folder runs
        HoldsLinks,       // the folder is, or holds, a symbolic link
        NothingToJoin,    // no piece is left in the folder (its join has committed)
        NotARecording,    // the path names no piece of a recording
    };
    Q_ENUM(JoinFailure)

    // Names of the joined files in the recording folder.
    static const QString kMergedVideoName; // "会议视频.mp4"
    static const QString kMergedVideoStem; // "会议视频" (+ "_NN.mp4" for a single piece)
    static const QString kAudioPieceStem;  // "会议音频" (+ "_NN.aac")

    // Checks a piece path; on Ok, folder receives the recording folder (no trailing "/").
    static PathCheck checkPiecePath(const QString& path, bool singleFile, QString* folder = nullptr);
    // True when folder is there and holds nothing left to join: no piece, and no commit that a
    // join broke off. The folder's join has then committed.
    static bool isJoined(const QString& folder);
    // Where the joined video of a piece path goes.
    static QString targetPath(const QString& folder, const QString& piecePath, bool singleFile);
    // True while a merger of this program joins folder (GUI thread).
    static bool isBeingJoined(const QString& folder);

    // The bytes a join of folder writes before it removes anything: the pieces joined and then
    // appended to the target, a copy of the target (created or extended) and a copy of the
    // cumulative sound.
    static qint64 bytesToJoin(const QString& folder);
    // Free bytes available to the user on the volume of path (or of its nearest existing
    // parent); nothing when the volume cannot be read.
    static std::optional<qint64> probeFreeBytes(const QString& path);
    // Why a join that was refused for reason gave no video.
    static JoinFailure failureOf(PathCheck reason);
    // Why a join of folder that ran and failed gave no video: the folder gone, too little room
    // (freeBytes: the free bytes of its volume, nothing when unknown), the folder's video
    // unreadable (the joiner's code), or no reason known here.
    static JoinFailure failureOfJoin(const QString& folder, int joinerError, std::optional<qint64> freeBytes);
    // True when trying the join again at once can succeed: after room was made, the folder's
    // video moved away, or where the reason is not known. A folder that is gone, recorded into,
    // joined already, holds links or has nothing left fails the same way again.
    static bool canRetry(JoinFailure why);
    // What the user reads about why (one sentence, without the folder); empty for None.
    static QString failureText(JoinFailure why);

    explicit RecoveryMerger(QObject* parent = nullptr);
    // Asks a running join to stop and waits for its thread.
    ~RecoveryMerger() override;

    bool isRunning() const;
    // The joiner's first error code (IReelmakerListener::onError) of the last join that ended,
    // 0 when it reported none; read it where mergeFinished is handled.
    int lastErrorCode() const { return m_lastError.load(); }

public slots:
    // Starts joining the recording of path: the whole folder, or (singleFile) that one piece
    // with its audio. 0 when started, -1 when refused (bad path, a join of this merger already
    // running, or another merger of the program joining that folder).
    int mergeFiles(const QString& path, bool singleFile);
    // Asks a running join to end at its next check.
    void stopMerge();

signals:
    void mergeStarted(QString folder);
    // Percent from the joiner's thread (received queued); 100 once the join has succeeded.
    void mergeProgress(int percent);
    // The joiner's result: 0 joined; anything else failed or stopped.
    void mergeFinished(QString folder, QString mp4Path, int result);
    void mergeRefused(QString path, RecoveryMerger::PathCheck reason);

private:
    class Job;
    class Listener;

    // Called queued by name from the job's thread: Qt makes the call event, so no functor of ours
    // crosses threads under Qt's queue lock, which ThreadSanitizer cannot see.
    Q_INVOKABLE void jobEnded();

    std::atomic<int> m_lastError{0}; // set by the join's thread, read once it has ended
    std::unique_ptr<Listener> m_listener;
    kelo::video::IReelmaker* m_reelmaker = nullptr;
    std::unique_ptr<Job> m_job;
};
