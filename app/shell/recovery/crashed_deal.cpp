/*
 * Decides after a login what becomes of recordings that earlier runs left unjoined, and keeps the
 * heartbeat in the settings fresh meanwhile. dealCrashed announces joins for the marked recordings
 * but holds back one that a crash interrupted, and weighs its heartbeat, user, meeting code and
 * the query's answer: the outcome is a join or the tip. The tip's answer comes back through
 * recoverMeeting or closeRecover, and joinMeetingRes sets the recording going again. Announcing a
 * join clears no mark; recordingJoined and recordingGone do that after a look at the disk, so a
 * failed join is found again at a later login.
 */
#include "shell/recovery/crashed_deal.h"

#include <journal/xlog.h>
#include <norvicore/clock.h>

#include "shell/config/nc_config.h"
#include "shell/recovery/recovery_merger.h"

#include <QFileInfo>
#include <QPointer>
#include <QSet>

CrashedDeal* CrashedDeal::getInstance() {
    static CrashedDeal instance(NCConfig::getInstance());
    return &instance;
}

CrashedDeal::CrashedDeal(NCConfig* config, QObject* parent) : QObject(parent), m_config(config) {
    m_heartbeat.setInterval(kHeartbeatIntervalMs);
    connect(&m_heartbeat, &QTimer::timeout, this, &CrashedDeal::heartbeat);
    m_heartbeat.start();
}

CrashedDeal::~CrashedDeal() = default;

void CrashedDeal::setMeetingCodeQuery(MeetingCodeQuery query) { m_query = std::move(query); }

void CrashedDeal::heartbeat() { m_config->setLastHeartbeatTime(); }

void CrashedDeal::merge(const char* reason) {
    xlog::logi("PC_APP:%d:[%s]: %s", __LINE__, "CrashedDeal::dealCrashed", reason);
    emit sigMergeRecording(m_config->getLastRecordingPath(), false);
}

void CrashedDeal::joinUnjoined(const QString& except) {
    const char* method = "CrashedDeal::joinUnjoined";
    // A list of its own, so recordingJoined may drop marks from the settings while the loop below
    // runs.
    QStringList paths = m_config->getUnjoinedRecordings();
    // A settings file of an earlier version marks a recording only by "recording" and its path.
    const QString last = m_config->getLastRecordingPath();
    // The list may hold this path as well; the loop then skips the second one, since seen goes by
    // folder and not by file.
    if (m_config->getRecording() && !last.isEmpty())
        paths.append(last);
    QSet<QString> seen;
    if (!except.isEmpty())
        seen.insert(QFileInfo(except).path());
    for (const QString& path : paths) {
        const QString folder = QFileInfo(path).path();
        if (seen.contains(folder))
            continue;
        seen.insert(folder);
        // The whole folder is asked about, not the file at path: with piece 01 gone and 02 still
        // there, the recording is joined all the same.
        const RecoveryMerger::PathCheck check = RecoveryMerger::checkPiecePath(path, false);
        if (check == RecoveryMerger::PathCheck::NoPieces) {
            xlog::logi("PC_APP:%d:[%s]: already joined: %s", __LINE__, method, path.toUtf8().constData());
            recordingJoined(folder);
            continue;
        }
        if (check == RecoveryMerger::PathCheck::Recording) {
            xlog::logi("PC_APP:%d:[%s]: still recorded into, joined when that recording ends: %s", __LINE__, method,
                       path.toUtf8().constData());
            continue;
        }
        // A folder that is gone goes on to the join, which is refused: the user is told, and
        // then the mark goes.
        if (check != RecoveryMerger::PathCheck::Ok && check != RecoveryMerger::PathCheck::NoFolder) {
            xlog::logw("PC_APP:%d:[%s]: cannot be joined (check %d): %s", __LINE__, method, static_cast<int>(check),
                       path.toUtf8().constData());
            continue;
        }
        xlog::logi("PC_APP:%d:[%s]: Merge %s", __LINE__, method, path.toUtf8().constData());
        emit sigMergeRecording(path, false);
    }
}

void CrashedDeal::dealCrashed(const QString& currentUserId) {
    const char* method = "CrashedDeal::dealCrashed";
    // Numbered before the first return, so an answer still on its way for an earlier login is
    // outdated even if this call asks nothing.
    const quint64 decision = ++m_decision;
    const bool exitNormally = m_config->getLastExitNormally();
    xlog::logi("PC_APP:%d:[%s]: bExitNormal = %d", __LINE__, method, exitNormally ? 1 : 0);
    // The recording that ran when the previous run died may be resumed in its meeting; every
    // other recording not yet joined is joined now.
    const bool interrupted = !exitNormally && m_config->getRecording();
    // With a null path nothing is excepted: after a normal exit the last recording is joined here
    // like the others.
    joinUnjoined(interrupted ? m_config->getLastRecordingPath() : QString());
    if (!interrupted)
        return;
    const qint64 now = static_cast<qint64>(protoSystemTime64() / 1000);
    const qint64 age = now - m_config->getLastHeartbeatTime();
    if (age > kMaxHeartbeatAgeSeconds) {
        merge("Merge");
        return;
    }
    const QString lastUserId = m_config->getLastUserId();
    xlog::logi("PC_APP:%d:[%s]: lastLoginUserId=%s , currentLoginUserId=%s", __LINE__, method,
               lastUserId.toUtf8().constData(), currentUserId.toUtf8().constData());
    // A null QString equals an empty one, so without the isNull test a missing stored id would
    // match an empty current one.
    if (lastUserId.isNull() || lastUserId != currentUserId) {
        merge("Accounts are inconsistent");
        return;
    }
    const QString code = m_config->getLastMeetingCode();
    if (code.isEmpty()) {
        // No meeting to return to: the pieces would wait for ever.
        merge("no meeting to return to");
        return;
    }
    if (!m_query) {
        decideOnMeeting(0);
        return;
    }
    QPointer<CrashedDeal> self(this);
    // If call 1 is still waiting when a second login makes the number 2, the answer that carries 1
    // is dropped.
    m_query(code, [self, decision](quint64 result) {
        if (self == nullptr || decision != self->m_decision)
            return;
        self->decideOnMeeting(result);
    });
}

void CrashedDeal::decideOnMeeting(quint64 result) {
    // Counted on once more so that a repeated answer, still carrying the old number, decides
    // nothing.
    ++m_decision;
    if (result <= kMeetingGoneLimit) {
        merge("sigMergeRecording");
        return;
    }
    if (m_config->getNeedTipReturnMeeting()) {
        emit sigShowRecoveryTip();
        m_pendingRejoin = true;
        return;
    }
    // The return was declined before, and the join that followed did not commit.
    merge("return declined, join not finished");
}

void CrashedDeal::recoverMeeting() {
    const QString code = m_config->getLastMeetingCode();
    if (m_config->getLastMeetingPwdNeed())
        emit sigShowJoinWidget(code);
    else
        emit sigReJoinMeeting(code, QString());
    m_config->setLastMeetingCode(QString());
    m_config->setLastMeetingPwdNeed(false);
}

void CrashedDeal::closeRecover() {
    // Kept in the settings: should the join below fail, decideOnMeeting joins again after a later
    // login instead of showing the tip.
    m_config->setNeedTipReturnMeeting(false);
    m_pendingRejoin = false;
    if (m_config->getRecording()) {
        xlog::logi("PC_APP:%d:[%s]: Merge", __LINE__, "CrashedDeal::closeRecover");
        emit sigMergeRecording(m_config->getLastRecordingPath(), false);
    }
}

// A folder that is gone does not count as joined, so its mark stays here and is left to
// recordingGone.
void CrashedDeal::recordingJoined(const QString& folder) {
    if (folder.isEmpty() || !RecoveryMerger::isJoined(folder))
        return;
    xlog::logi("PC_APP:%d:[%s]: joined %s", __LINE__, "CrashedDeal::recordingJoined", folder.toUtf8().constData());
    m_config->forgetUnjoinedRecording(folder);
    const QString last = m_config->getLastRecordingPath();
    if (!last.isEmpty() && QFileInfo(last).path() == folder) {
        m_config->setRecording(false);
        m_config->setLastRecordingPath(QString());
    }
}

void CrashedDeal::recordingGone(const QString& folder) {
    if (folder.isEmpty() || QFileInfo(folder).exists())
        return;
    xlog::logi("PC_APP:%d:[%s]: gone %s", __LINE__, "CrashedDeal::recordingGone", folder.toUtf8().constData());
    m_config->forgetUnjoinedRecording(folder);
    const QString last = m_config->getLastRecordingPath();
    if (!last.isEmpty() && QFileInfo(last).path() == folder) {
        m_config->setRecording(false);
        m_config->setLastRecordingPath(QString());
    }
}

void CrashedDeal::joinMeetingRes(const QString& code) {
    xlog::logi("PC_APP:%d:[%s]: enter", __LINE__, "CrashedDeal::joinMeetingRes");
    // recoverMeeting empties the stored code, so this matches only once the settings hold the
    // joined meeting's code again. The flag goes after one match: a further join starts no
    // recording until a new tip is shown.
    if (m_pendingRejoin && code == m_config->getLastMeetingCode()) {
        emit sigStartRecording();
        m_pendingRejoin = false;
    }
}
