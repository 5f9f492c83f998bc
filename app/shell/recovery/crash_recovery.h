// CrashRecovery: ties the crash decision (CrashedDeal), the join of a left-behind recording
// (RecoveryMerger) and the windows that ask the user.
//
// The windows stand behind ICrashRecoveryUi: the main window, the home window's recovery tip,
// the join panel, the recording manager and the merge's progress dialog and questions. They
// give the user's answers back through the slots of CrashRecovery.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "shell/recovery/recovery_merger.h"

class CrashedDeal;

class ICrashRecoveryUi {
public:
    virtual ~ICrashRecoveryUi() = default;
    // Offers the return to the meeting; the answer is returnChosen or returnDeclined.
    virtual void showRecoveryTip() = 0;
    // Shows the join panel filled with the code (the meeting needs a password).
    virtual void showJoinWidget(const QString& code) = 0;
    // Joins the meeting again.
    virtual void rejoinMeeting(const QString& code, const QString& password) = 0;
    // The meeting was joined again: the local recording resumes.
    virtual void resumeRecording() = 0;
    // A join of the recording in folder starts; stopMerge may end it.
    virtual void showMergeProgress(const QString& folder) = 0;
    virtual void setMergeProgress(int percent) = 0;
    // The join's outcome: on success the offer to open the folder, on failure the offer to try
    // again (answered with retryMerge).
    virtual void showMergeResult(const QString& folder, const QString& mp4Path, bool ok) = 0;
    // A join of the recording in folder that gave no video, and why: the user reads the reason
    // and the folder, and is offered the retry (retryMerge) only where it can succeed. By
    // default the plain failure.
    virtual void showMergeFailure(const QString& folder, const QString& mp4Path, RecoveryMerger::JoinFailure why) {
        Q_UNUSED(why);
        showMergeResult(folder, mp4Path, false);
    }
};

class CrashRecovery : public QObject {
    Q_OBJECT
public:
    // Connects deal's signals to ui and to a merger of its own; neither is owned.
    CrashRecovery(CrashedDeal* deal, ICrashRecoveryUi* ui, QObject* parent = nullptr);
    ~CrashRecovery() override;

    RecoveryMerger* merger() { return &m_merger; }
    // The free bytes on the volume of a folder (nothing when unknown), read when a join has
    // failed; by default the volume's own count.
    void setFreeBytesProbe(std::function<std::optional<qint64>(const QString& folder)> probe);

public slots:
    void returnChosen();
    void returnDeclined();
    // Joins the last recording again after a failure.
    void retryMerge();
    void stopMerge();

private:
    struct Join {
        QString path;
        bool singleFile = false;
    };
    // Queues a join; the merger runs one at a time, in the order asked. A folder already queued
    // or being joined is not queued twice.
    void merge(const QString& path, bool singleFile);
    void startNext();
    void joinEnded(const QString& folder, const QString& mp4, int result);

    CrashedDeal* m_deal;
    ICrashRecoveryUi* m_ui;
    RecoveryMerger m_merger;
    QList<Join> m_queue;
    Join m_running;
    // The last join that failed, for retryMerge.
    Join m_failed;
    std::function<std::optional<qint64>(const QString& folder)> m_freeBytes;
};
