// The windows of the crash recovery: the tip that offers the return to the meeting or the join
// of the recording, the join's progress with its stop button, and the result with the offer to
// open the folder (or to try again). They stand behind ICrashRecoveryUi; the user's answers
// leave as signals, which attach() connects to CrashRecovery's slots. The joins and returns that
// belong to other windows (join panel, rejoin, resumed recording) go to the actions the main
// window gives.
//
// GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

#include "shell/recovery/crash_recovery.h"
#include "shell/widgets/nc_widget.h"

class NCButton;
class NCLabel;
class QProgressBar;

// The tip: the last meeting ended while it was being recorded.
class RecoveryTipWindow : public NCWidget {
    Q_OBJECT
public:
    explicit RecoveryTipWindow(QWidget* parent = nullptr);

    NCButton* returnButton() const { return m_return; }
    NCButton* mergeButton() const { return m_merge; }

signals:
    void returnClicked();
    void mergeClicked();

private:
    NCButton* m_return = nullptr;
    NCButton* m_merge = nullptr;
};

// The join's progress: the folder, a bar with its percent, a stop button.
class RecoveryProgressWindow : public NCWidget {
    Q_OBJECT
public:
    explicit RecoveryProgressWindow(QWidget* parent = nullptr);

    void setFolder(const QString& folder);
    // Values outside 0..100 are held at the nearest end.
    void setPercent(int percent);
    int percent() const { return m_value; }

    QProgressBar* bar() const { return m_bar; }
    NCLabel* percentLabel() const { return m_percent; }
    NCLabel* folderLabel() const { return m_folder; }
    NCButton* stopButton() const { return m_stop; }

signals:
    void stopClicked();

private:
    NCLabel* m_folder = nullptr;
    QProgressBar* m_bar = nullptr;
    NCLabel* m_percent = nullptr;
    NCButton* m_stop = nullptr;
    int m_value = 0;
};

// The join's outcome: the video's path and the way to its folder, or the offer to try again.
class RecoveryResultWindow : public NCWidget {
    Q_OBJECT
public:
    explicit RecoveryResultWindow(QWidget* parent = nullptr);

    void setResult(const QString& mp4Path, bool ok);
    // A join of folder that gave no video: why, the folder, and the retry where it can succeed.
    void setFailure(const QString& folder, RecoveryMerger::JoinFailure why);
    bool isSuccess() const { return m_ok; }

    NCLabel* textLabel() const { return m_text; }
    NCLabel* pathLabel() const { return m_path; }
    NCButton* openFolderButton() const { return m_open; }
    NCButton* retryButton() const { return m_retry; }
    NCButton* closeButton() const { return m_close; }

signals:
    void openFolderClicked();
    void retryClicked();

private:
    NCLabel* m_text = nullptr;
    NCLabel* m_path = nullptr;
    NCButton* m_open = nullptr;
    NCButton* m_retry = nullptr;
    NCButton* m_close = nullptr;
    bool m_ok = false;
};

class CrashRecoveryWindows : public QObject, public ICrashRecoveryUi {
    Q_OBJECT
public:
    // What the main window does for the recovery, and the seams a test replaces.
    struct Actions {
        // When set, the tip is shown there (the home window's tip page, whose return and close
        // buttons the owner connects to returnChosen and returnDeclined) instead of in a window
        // of its own.
        std::function<void()> showRecoveryTip;
        std::function<void(const QString& code)> showJoinWidget;
        std::function<void(const QString& code, const QString& password)> rejoinMeeting;
        std::function<void()> resumeRecording;
        // Shows the folder in the file manager; by default through the desktop.
        std::function<void(const QString& folder)> openFolder;
        // "Stop the join?": true stops. By default a modal question.
        std::function<bool(QWidget* parent)> askStopMerge;
    };

    explicit CrashRecoveryWindows(QObject* parent = nullptr);
    ~CrashRecoveryWindows() override;

    void setActions(Actions actions);
    // Connects the windows' answers to recovery's slots.
    void attach(CrashRecovery* recovery);

    // The windows (null until first shown, and after they are gone).
    RecoveryTipWindow* tipWindow() const { return m_tip; }
    RecoveryProgressWindow* progressWindow() const { return m_progress; }
    RecoveryResultWindow* resultWindow() const { return m_result; }

    void showRecoveryTip() override;
    void showJoinWidget(const QString& code) override;
    void rejoinMeeting(const QString& code, const QString& password) override;
    void resumeRecording() override;
    void showMergeProgress(const QString& folder) override;
    void setMergeProgress(int percent) override;
    void showMergeResult(const QString& folder, const QString& mp4Path, bool ok) override;
    // A failure a retry may mend shows in the result window with its retry; any other is told in
    // a box of its own, which the next join's progress does not hide.
    void showMergeFailure(const QString& folder, const QString& mp4Path, RecoveryMerger::JoinFailure why) override;

signals:
    void returnChosen();
    void returnDeclined();
    void retryRequested();
    void stopRequested();

private:
    void closeProgress();

    Actions m_actions;
    QPointer<RecoveryTipWindow> m_tip;
    QPointer<RecoveryProgressWindow> m_progress;
    QPointer<RecoveryResultWindow> m_result;
    QString m_resultFolder;
};
