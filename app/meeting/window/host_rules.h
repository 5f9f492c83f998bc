// HostRules: what the meeting window does when the host acts on the meeting or its members:
// meeting rules (all-mute in its three forms, one member's microphone or camera closed or
// released), role changes (the local user becomes host or loses the role, another member becomes
// host) and speaker changes; it keeps the speaker manager up to date and asks the host's all-mute
// question. Everything that belongs to other parts of the window goes through WindowHooks.
//
// GUI thread only: the adapter's signals reach it queued, in the order the adapter emitted them.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include "doors/adapter/meeting_user.h"
#include "meeting/window/window_hooks.h"

namespace kelo {
namespace meetingwindow {

// Rule codes of the host's operations as the meeting announces them.
enum HostRuleCode : int {
    kRuleAllMute = 1001,
    kRuleCloseMic = 9001,
    kRuleOpenMic = 9002,
    kRuleCloseCamera = 2011,
    kRuleOpenCamera = 2012,
};

// The uids of a rule's value text: "[" and "]" removed, split at "," (empty parts kept), each
// part an unsigned 64-bit decimal number; a part that is none reads as 0.
QList<uint64_t> readRuleUids(const QString& value);
// Whether the value's uid list names uid (never for uid 0).
bool ruleNamesUid(const QString& value, uint64_t uid);

class HostRules : public QObject {
    Q_OBJECT
public:
    // The all-mute question: the check box ticked or not; answers 0 (cancelled), 1 (confirmed,
    // box unticked) or 100 (confirmed, box ticked).
    using AllMuteAsk = std::function<int(bool allowSelfUnmute)>;

    // Connects to the adapter's rule, role and speaker signals (queued).
    HostRules(WindowParts parts, std::shared_ptr<WindowHooks> hooks, QObject* parent = nullptr);
    ~HostRules() override;

    void setAllMuteAsk(AllMuteAsk ask) { m_askAllMute = std::move(ask); }
    // The all-mute answer goes here (the mute manager's onMuteBtnClick).
    void setAllMuteSender(std::function<void(int)> send) { m_sendAllMute = std::move(send); }
    // Cuts the role notifications (the window is leaving).
    void disconnectRole();

    uint64_t speakerUid() const { return m_nSpeakerUid; }
    bool allowSelfUnmute() const { return m_bAllowSelfUnmute; }
    bool speakerCancelRequested() const;
    void setSpeakerCancelRequested(bool requested);

public slots:
    void onMeetingRuleNotify(int nRule, QString strValue, uint64_t nCts);
    void onMeetingRoleStatusChange(int nRoleType, uint64_t nUid);
    void onMeetingSpeakerStatusChange(int nSpeaker, uint64_t nUid);
    void updateSpeakerMgrStatus();
    // A host's all-mute button was pressed: the question, then the answer to the mute manager.
    void onAllMuteButton();

private:
    bool online() const;
    void toast(const char* id, const QString& arg = QString());
    void setAllMuteTitle(bool shown);
    bool allMuteTitleShown() const;
    bool ownShareRunning() const;
    void stopOwnShare();
    void applyAllMute(int value, uint64_t nCts, int nRule);

    WindowParts m_parts;
    std::shared_ptr<WindowHooks> m_hooks;
    QMetaObject::Connection m_roleConnection;
    AllMuteAsk m_askAllMute;
    std::function<void(int)> m_sendAllMute;
    uint64_t m_nSpeakerUid = 0;
    bool m_bAllowSelfUnmute = true;
    bool m_bSpeakerCancel = false;  // when the member panel keeps no flag of its own
};

} // namespace meetingwindow
} // namespace kelo
