#include "crash_recovery.h"

#include "crashed_deal.h"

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
    connect(&m_merger, &RecoveryMerger::mergeFinished, this,
            [this](const QString& folder, const QString& mp4, int result) {
                m_ui->showMergeResult(folder, mp4, result == 0);
            });
}

CrashRecovery::~CrashRecovery() = default;

void CrashRecovery::merge(const QString& path, bool singleFile) {
    m_lastPath = path;
    m_lastSingleFile = singleFile;
    m_merger.mergeFiles(path, singleFile);
}

void CrashRecovery::returnChosen() { m_deal->recoverMeeting(); }

void CrashRecovery::returnDeclined() { m_deal->closeRecover(); }

void CrashRecovery::retryMerge() {
    if (!m_lastPath.isEmpty())
        m_merger.mergeFiles(m_lastPath, m_lastSingleFile);
}

void CrashRecovery::stopMerge() { m_merger.stopMerge(); }
