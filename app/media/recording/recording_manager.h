// RecordingManger: the local recording of a meeting as the user drives it. It holds the status
// the record button shows (0 not recording, 1 recording, 2 paused look, 3 continue the last
// recording, 4 not allowed, 5 allowed again), applies the host-only rule, checks the free disk
// space, chooses the meeting's folder and piece names, points the recording at the meeting
// window (or the screen while sharing), reacts to recording errors 851-856, and joins a
// meeting's pieces into one MP4 with a progress dialog when the meeting ends.
//
// Everything runs on the GUI thread except the merge, which runs on a thread the manager owns
// and joins. Each merge has an id; its progress and result carry it, so the dialog and the
// question of one merge never react to another.
#pragma once

#include "media/recording/recording_meeting.h"
#include "shell/recovery/recording_lock.h"
#include "shell/recovery/recovery_merger.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <optional>

class NCConfig;
class ProgressDialog;

class RecordingManger : public QObject {
    Q_OBJECT
public:
    // What a test replaces: questions, the folder chooser, the file browser, the disk probe.
    struct Seams {
        // Free bytes on the volume of a folder; nothing when it cannot be read.
        std::function<std::optional<qint64>(const QString& folder)> freeBytes;
        // The low-disk question: 1 continue, 100 choose another folder, 0 cancel.
        std::function<int(const QString& text)> askDiskSpace;
        // The folder chooser: the chosen folder, empty when cancelled.
        std::function<QString()> chooseFolder;
        // Opens the folder in the desktop's file browser: false when nothing could open it.
        std::function<bool(const QString& folder)> openFolder;
        // The stop question of a merge's progress dialog: true stops.
        std::function<bool(QWidget*)> askStopMerge;
        std::function<QString()> documentsFolder;
        std::function<QDateTime()> now;
    };

    // The program's one manager (made on first use, on any thread).
    static RecordingManger* GetInstance();

    RecordingManger(IRecordingMeeting* meeting, NCConfig* config, Seams seams = Seams(), QObject* parent = nullptr);
    ~RecordingManger() override;

    void setMeeting(IRecordingMeeting* meeting) { m_meeting = meeting; }

    bool startRecording();
    bool continueRecording(const QString& path);
    void stopRecording();
    int getWindowId();
    void handlingError(int code);
    void setEnabled(bool enabled);
    void updateRole(int role);
    void updateUI();
    int getRecordingStatus() const { return m_recordingStatus; }
    QString currentPiecePath() const { return m_path; }
    // The recording root: the chosen folder, else documents + "/" + "KELO"'s text.
    QString recordRoot() const;
    // Error codes of the window recorder that stop a recording and ask to go on.
    static bool isRecordingError(int code) { return code >= 851 && code <= 856; }
    // Filters a meeting error code and queues the question to the GUI thread; any thread.
    static void onRecordError(int code);
    void recordError(int code);
    bool isMerging() const;

signals:
    void sigRecordingStatusChange(int status);
    // A merge's progress (below 100), 100 when joined, |code| + 100 when it failed or stopped.
    void sigMergeProgress(int mergeId, int value);
    void sigToastMsg(QString text);
    void sigAppCanSafeQuit();
    // A merge result question was shown (success true or failure false, the reason told or asked
    // about); for the meeting window.
    void sigMergeQuestion(int mergeId, bool success, QString folder);

public slots:
    void onRecordingStatusChange(int status);
    void setRecordPath(const QString& path);
    void openRecordPathDir(const QString& path);
    void openRecordPathDir();
    int changeRecorPathDir();
    // Starts a merge of the folder of keloDataPath (or of that one piece). The merge's id, or 0
    // when nothing was started (an empty path, or a folder whose join runs already, which the
    // user is told).
    int mergeFiles(const QString& keloDataPath, bool singleFile);
    void mergeCancel();
    void leave();
    void shareStateChange(bool share);
    void windowsIdChange();
    void windowsIdChange(int windowsId);

private:
    QString getRecordFolder(const QString& code, quint64 lastMid);
    bool startPieceIn(const QString& folder);
    // A start that made nothing: the user is told which folder could not be written, and the
    // button offers the start again.
    void tellStartFailed();
    // The folder's path in a box, for a desktop where nothing opens folders.
    void showFolderPath(const QString& folder);
    void setStatus(int status);
    void onMergeResult(int mergeId, int value, const QString& folder, const QString& path, bool single);
    void finishMerge(int mergeId, int result);
    // A merge of a folder whose join runs already: told, and the running join's dialog comes
    // forward.
    void tellJoinRunning(const QString& folder);

    IRecordingMeeting* m_meeting = nullptr;
    NCConfig* m_config = nullptr;
    Seams m_seams;
    RecoveryMerger* m_merger = nullptr;
    QString m_path;
    // Held on the folder for as long as the recording writes there: no join takes its pieces.
    RecordingLock m_folderLock;
    QString m_unusableFolder; // the folder a failing start could not record into
    int m_recordingStatus = 4;
    bool m_enabled = false;
    bool m_myShare = false;
    bool m_showResult = true;
    int m_nextMergeId = 0;
    int m_runningMergeId = 0;
    std::map<int, QPointer<ProgressDialog>> m_dialogs;
    // Why a merge gave no video, until the user is told.
    std::map<int, RecoveryMerger::JoinFailure> m_mergeFailures;
    // Why the merger refused the last merge it was asked for.
    RecoveryMerger::PathCheck m_lastRefusal = RecoveryMerger::PathCheck::Ok;
};
