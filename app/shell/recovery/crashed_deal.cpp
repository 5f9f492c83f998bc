#include "crashed_deal.h"

#include <journal/xlog.h>
#include <norvicore/clock.h>

#include "nc_config.h"

#include <QPointer>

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

void CrashedDeal::dealCrashed(const QString& currentUserId) {
    const char* method = "CrashedDeal::dealCrashed";
    const quint64 decision = ++m_decision;
    const bool exitNormally = m_config->getLastExitNormally();
    xlog::logi("PC_APP:%d:[%s]: bExitNormal = %d", __LINE__, method, exitNormally ? 1 : 0);
    if (exitNormally)
        return;
    const qint64 now = static_cast<qint64>(protoSystemTime64() / 1000);
    const qint64 age = now - m_config->getLastHeartbeatTime();
    if (!m_config->getRecording())
        return;
    if (age > kMaxHeartbeatAgeSeconds) {
        merge("Merge");
        return;
    }
    const QString lastUserId = m_config->getLastUserId();
    xlog::logi("PC_APP:%d:[%s]: lastLoginUserId=%s , currentLoginUserId=%s", __LINE__, method,
               lastUserId.toUtf8().constData(), currentUserId.toUtf8().constData());
    if (lastUserId.isNull() || lastUserId != currentUserId) {
        merge("Accounts are inconsistent");
        return;
    }
    const QString code = m_config->getLastMeetingCode();
    if (code.isEmpty())
        return;
    if (!m_query) {
        decideOnMeeting(0);
        return;
    }
    QPointer<CrashedDeal> self(this);
    m_query(code, [self, decision](quint64 result) {
        if (self == nullptr || decision != self->m_decision)
            return;
        self->decideOnMeeting(result);
    });
}

void CrashedDeal::decideOnMeeting(quint64 result) {
    ++m_decision;
    if (result <= kMeetingGoneLimit) {
        merge("sigMergeRecording");
        return;
    }
    if (m_config->getNeedTipReturnMeeting()) {
        emit sigShowRecoveryTip();
        m_pendingRejoin = true;
    }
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
    m_config->setNeedTipReturnMeeting(false);
    m_pendingRejoin = false;
    if (m_config->getRecording()) {
        xlog::logi("PC_APP:%d:[%s]: Merge", __LINE__, "CrashedDeal::closeRecover");
        emit sigMergeRecording(m_config->getLastRecordingPath(), false);
    }
}

void CrashedDeal::joinMeetingRes(const QString& code) {
    xlog::logi("PC_APP:%d:[%s]: enter", __LINE__, "CrashedDeal::joinMeetingRes");
    if (m_pendingRejoin && code == m_config->getLastMeetingCode()) {
        emit sigStartRecording();
        m_pendingRejoin = false;
    }
}
