// The managers behind the meeting toolbar and the host button bar.
//
// A button never talks to the meeting: a click becomes one admin operation of the adapter
// (NCSDKAdapter::adminOperation) through one of these managers, and the meeting's answer comes
// back later as a notification (role, rule, lock or speaker) that the managers turn into button
// states through their signals.
//
// SpeakerMgr, ShareLinkMgr, GetHostPerMgr, MuteMgr and BtnWidgetMgr exist once per process
// (instance(), over the process-wide adapter); each goes back to its first state when a meeting
// ends, so a second meeting starts as the first did. LockMeetingMgr belongs to one host button
// bar. Tests build any of them over an adapter of their own. GUI thread only.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

class NCIconTitleButton;
class NCSDKAdapter;

// Admin operations sent by the toolbar.
enum AdminOperateType : int {
    ADMIN_OPERATE_TYPE_ROLE = 6,
    ADMIN_OPERATE_TYPE_LOCK = 8,
    ADMIN_OPERATE_TYPE_ALL_MUTE = 1001,
    ADMIN_OPERATE_TYPE_SPEAKER = 9060,
};

// Values of the all-mute rule (rule 1001).
constexpr int kAllMuteOff = 0;
constexpr int kAllMuteLocked = 1;     // everybody muted, members may not unmute themselves
constexpr int kAllMuteUnlockable = 2; // everybody muted, members may unmute themselves

// Speaker button states.
constexpr int kSpeakerNobody = 0;  // the local user may take the role
constexpr int kSpeakerMe = 1;      // the local user is the speaker
constexpr int kSpeakerOther = 2;   // another member is the speaker

// Pages of the host button bar.
constexpr int kPageGetHost = 0;
constexpr int kPageMute = 1;
constexpr int kPageMuteAndGetHost = 2;
constexpr int kPageHost = 3;
constexpr int kPageEmpty = 4;

// Resets a manager whenever the adapter's meeting ends (status "left", or the meeting closed).
void connectMeetingEnd(NCSDKAdapter* adapter, QObject* receiver, const std::function<void()>& reset);

class SpeakerMgr : public QObject {
    Q_OBJECT
public:
    static SpeakerMgr* instance();
    explicit SpeakerMgr(NCSDKAdapter* adapter);
    ~SpeakerMgr() override;

    // Who is speaker now: type 1 with the speaker's uid, 0 (nobody) with the own uid, 2 someone
    // else; other types are ignored.
    void setCurSpeakerStatusChange(int nSpeakerType, uint64_t uid);
    // Makes member uid speaker (1) or not (0). A uid missing from the roster sends nothing.
    void setUserSpeaker(uint64_t uid, int value);
    uint64_t curSpeaker() const { return m_nCurSpeaker; }
    // The first state: nobody is speaker (announced as state 0).
    void reset();

signals:
    void sigSpeakerStatusChange(int nStatus);

public slots:
    // The speaker button was clicked in state nStatus (after the owner's confirmation).
    void onSpeakerBtnClick(int nStatus);

private:
    NCSDKAdapter* m_adapter;
    uint64_t m_nCurSpeaker = 0;
};

class ShareLinkMgr : public QObject {
    Q_OBJECT
public:
    static ShareLinkMgr* instance();
    explicit ShareLinkMgr(NCSDKAdapter* adapter);
    ~ShareLinkMgr() override;

    // The invitation with the meeting's invite code and link, put on the clipboard.
    void copyInviteInfo();
    QString inviteText() const;

    // The link that opens the meeting: https on the product's web host (the site of
    // kelo::config::siteUrl, the meeting-code panel's too), the code and the password
    // percent-encoded as query values.
    static QString inviteLink(const QString& inviteCode, const QString& password);
    static QString webHost();

private:
    NCSDKAdapter* m_adapter;
};

class GetHostPerMgr : public QObject {
    Q_OBJECT
public:
    static GetHostPerMgr* instance();
    explicit GetHostPerMgr(NCSDKAdapter* adapter);
    ~GetHostPerMgr() override;

public slots:
    // The local user asks to become host.
    void onGetHostBtnClick();

private:
    NCSDKAdapter* m_adapter;
};

class LockMeetingMgr : public QObject {
    Q_OBJECT
public:
    explicit LockMeetingMgr(NCSDKAdapter* adapter, QObject* parent = nullptr);
    ~LockMeetingMgr() override;

    // The meeting is now locked or not: announced, and the next click does the opposite.
    void setLockStatus(bool locked);
    // 1: the next click locks the meeting; 0: it unlocks it.
    int nextLockAction() const { return m_nextAction; }

signals:
    void sigUpdateLockBtnStatus(bool locked);

public slots:
    void onLockBtnClick();

private:
    NCSDKAdapter* m_adapter;
    int m_nextAction = 1;
};

class MuteMgr : public QObject {
    Q_OBJECT
public:
    static MuteMgr* instance();
    explicit MuteMgr(NCSDKAdapter* adapter);
    ~MuteMgr() override;

    // The value of each rule-1001 notification; announced even when it did not change.
    void setStatus(int status);
    int getStatus() const { return m_status; }
    static bool isAllMuteOn(int status) { return status == kAllMuteLocked || status == kAllMuteUnlockable; }
    // The first state: no all-mute (announced).
    void reset();

signals:
    // An all-mute button was clicked: the meeting window asks, then calls onMuteBtnClick.
    void sigMuteBtnClick();
    void sigUpdateMuteUnBtnStatus();

public slots:
    // 1: mute all, no self-unmute; 100: mute all, self-unmute allowed; anything else: cancelled.
    void onMuteBtnClick(int nExecValue);
    void onUnMuteBtnClick();

private:
    NCSDKAdapter* m_adapter;
    int m_status = kAllMuteOff;
};

class BtnWidgetMgr : public QObject {
    Q_OBJECT
public:
    static BtnWidgetMgr* instance();
    explicit BtnWidgetMgr(NCSDKAdapter* adapter);
    ~BtnWidgetMgr() override;

    // Chooses the host bar's page from the own role, speaker flag and creator status, and from
    // the device type of the member the adapter treats as host.
    void checkAndUpdateCurStackIndex();
    int getCurIndex() const;
    // The first state (page 3), not announced: the next check chooses the page.
    void reset() { m_curIndex = kPageHost; }

signals:
    void sigUpdateCurIndex(int index);

private:
    void choose(int page);

    NCSDKAdapter* m_adapter;
    int m_curIndex = kPageHost;
};

// Feeds the adapter's notifications into the process-wide managers as the meeting window does:
// the all-mute rule to MuteMgr, speaker changes to SpeakerMgr, and a new page check of
// BtnWidgetMgr after the join result, member updates and role, rule and speaker notifications.
class ToolbarNotifier : public QObject {
    Q_OBJECT
public:
    ToolbarNotifier(NCSDKAdapter* adapter, SpeakerMgr* speaker, MuteMgr* mute, BtnWidgetMgr* page,
                    QObject* parent = nullptr);
    ~ToolbarNotifier() override;
};

// The bottom bar's guard against double clicks: a click within guardMs of the last accepted
// one is refused; an accepted click's time (ms since the Unix epoch, protoSystemTime64 by
// default) is kept in the button.
bool acceptToolbarClick(NCIconTitleButton* button, uint64_t nowMs, int64_t guardMs = 200);
bool acceptToolbarClick(NCIconTitleButton* button);
