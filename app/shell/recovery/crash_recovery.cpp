/*
 * Turns the crash decision's signals into window calls and runs the joins of left-behind
 * recordings one after another. A request enters through merge, waits in the queue until startNext
 * hands it to the merger, and ends in joinEnded, which tells the deal and the windows and starts
 * the next one. The user's answers come back through the small slots at the end. The deal and ui
 * pointers are used for as long as this object works, so both must stay valid that long.
 */
#include "shell/recovery/crash_recovery.h"

#include "shell/recovery/crashed_deal.h"

#include <QFileInfo>

CrashRecovery::CrashRecovery(CrashedDeal* deal, ICrashRecoveryUi* ui, QObject* parent)
    : QObject(parent), m_deal(deal), m_ui(ui) {
    connect(deal, &CrashedDeal::sigShowRecoveryTip, this, [this] { m_ui->showRecoveryTip(); });
    connect(deal, &CrashedDeal::sigShowJoinWidget, this, [this](const QString& code) { m_ui->showJoinWidget(code); });
    connect(deal, &CrashedDeal::sigReJoinMeeting, this,
            [this](const QString& code, const QString& password) { m_ui->rejoinMeeting(code, password); });
    connect(deal, &CrashedDeal::sigStartRecording, this, [this] { m_ui->resumeRecording(); });
    connect(deal, &CrashedDeal::sigMergeRecording, this, &CrashRecovery::merge);
    connect(&m_merger, &RecoveryMerger::mergeStarted, this,
            [this](const QString& folder) { m_ui->showMergeProgress(folder); });
    connect(&m_merger, &RecoveryMerger::mergeProgress, this, [this](int percent) { m_ui->setMergeProgress(percent); },
            Qt::QueuedConnection);
    connect(&m_merger, &RecoveryMerger::mergeFinished, this, &CrashRecovery::joinEnded);
    // Nothing left to join: the join committed in an earlier run, which ended before it could
    // forget the recording. A folder that is gone is told, then forgotten.
    connect(&m_merger, &RecoveryMerger::mergeRefused, this, [this](const QString& path, RecoveryMerger::PathCheck why) {
        // The windows and the deal are told the folder, not the path: /rec/a/x.mp4 gives /rec/a.
        // Other refusal reasons change nothing here.
        const QString folder = QFileInfo(path).path();
        if (why == RecoveryMerger::PathCheck::NoPieces) {
            m_deal->recordingJoined(folder);
        } else if (why == RecoveryMerger::PathCheck::NoFolder) {
            m_ui->showMergeFailure(folder, QString(), RecoveryMerger::JoinFailure::FolderGone);
            m_deal->recordingGone(folder);
        }
    });
    m_freeBytes = RecoveryMerger::probeFreeBytes;
}

void CrashRecovery::setFreeBytesProbe(std::function<std::optional<qint64>(const QString& folder)> probe) {
    // An empty probe brings back the default, so joinEnded can call m_freeBytes without testing
    // it.
    m_freeBytes = probe ? std::move(probe) : RecoveryMerger::probeFreeBytes;
}

CrashRecovery::~CrashRecovery() = default;

void CrashRecovery::merge(const QString& path, bool singleFile) {
    const QString folder = QFileInfo(path).path();
    // Folders are compared, not paths, so two files of one folder make one join and the first
    // request's singleFile stands.
    bool queued = m_merger.isRunning() && QFileInfo(m_running.path).path() == folder;
    for (const Join& join : m_queue)
        queued = queued || QFileInfo(join.path).path() == folder;
    if (!queued)
        m_queue.append({path, singleFile});
    startNext();
}

void CrashRecovery::startNext() {
    // A refused request is dropped and the next one tried, until one is accepted or the queue is
    // empty.
    while (!m_merger.isRunning() && !m_queue.isEmpty()) {
        const Join next = m_queue.takeFirst();
        if (m_merger.mergeFiles(next.path, next.singleFile) == 0)
            m_running = next;
    }
}

void CrashRecovery::joinEnded(const QString& folder, const QString& mp4, int result) {
    // Copied before the reset, because a retry needs the path and singleFile of the join that just
    // ended.
    const Join ended = m_running;
    m_running = Join();
    if (result == 0) {
        m_deal->recordingJoined(folder);
        m_ui->showMergeResult(folder, mp4, true);
    } else {
        const RecoveryMerger::JoinFailure why =
            RecoveryMerger::failureOfJoin(folder, m_merger.lastErrorCode(), m_freeBytes(folder));
        // A failure that cannot be retried empties m_failed, which turns retryMerge into a no-op.
        m_failed = RecoveryMerger::canRetry(why) ? ended : Join();
        m_ui->showMergeFailure(folder, mp4, why);
        if (why == RecoveryMerger::JoinFailure::FolderGone)
            m_deal->recordingGone(folder);
    }
    // Last, so this join's outcome is told before the next one starts.
    startNext();
}

void CrashRecovery::returnChosen() { m_deal->recoverMeeting(); }

void CrashRecovery::returnDeclined() { m_deal->closeRecover(); }

void CrashRecovery::retryMerge() {
    if (!m_failed.path.isEmpty())
        merge(m_failed.path, m_failed.singleFile);
}

void CrashRecovery::stopMerge() { m_merger.stopMerge(); }
