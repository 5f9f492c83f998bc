// What the meeting window's member, rule, role and speaker handlers (member_events.h,
// host_rules.h) reach of the window: its widgets by pointer, and everything that belongs to other
// parts of the window (the bottom bar, the screen share, the tile layout pass, the managers of
// the toolbar) through small functions the window fills. A function left empty does nothing and
// answers false, 0 or an empty value, so a part of the window that is not there yet changes
// nothing. GUI thread only.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <utility>

#include "doors/adapter/meeting_user.h"

class MemberListItemMgr;
class NCMeetingRttWidget;
class NCSDKAdapter;
class NCVideoLayoutWidget;
class QStackedWidget;
class QWidget;

namespace kelo {
namespace meetingwindow {

struct WindowParts {
    NCSDKAdapter* adapter = nullptr;
    NCVideoLayoutWidget* videoLayout = nullptr;   // the member grid
    NCVideoLayoutWidget* screenLayout = nullptr;  // the share view
    NCMeetingRttWidget* infoStrip = nullptr;
    MemberListItemMgr* memberRows = nullptr;
    QWidget* memberPanel = nullptr;
    QStackedWidget* stack = nullptr;
    QWidget* audioPage = nullptr;
    QWidget* codePanel = nullptr;
};

struct WindowHooks {
    // The online state and the window's plain toast (style 0, 5 s).
    std::function<bool()> isOnline;
    std::function<void(const QString&)> toast;

    // The bottom bar.
    std::function<bool()> isAdmin;
    std::function<void(bool)> setRoleType;
    std::function<int()> meetingRule;
    std::function<void(int)> setMeetingRule;
    std::function<void()> closeCamera;          // the host closed the own camera
    std::function<void()> closeMic;             // the host closed the own microphone
    std::function<void(bool)> setUnmuteAllowed; // the microphone may open once despite all-mute 1
    std::function<void(bool)> setMicBtnStatus;  // true: shown closed
    std::function<void()> muteButtonAction;     // the microphone button's own action
    std::function<void(bool)> shareButtonStatus;
    std::function<void()> openMemberList;

    // The screen share of the window.
    std::function<UserKey()> curShareKey;
    std::function<void(const UserKey&)> setCurShareKey;
    std::function<bool()> isShareScreen;
    std::function<void(bool)> setShareScreen;
    std::function<bool()> isCastScreen;
    std::function<void(bool)> screenStatusChanged;
    std::function<bool()> shareKickTip;
    std::function<void(bool)> setShareKickTip;
    std::function<void(bool sharing, bool animate)> whiteboardShareStatus;
    std::function<void(bool)> whiteboardAudioStatus;
    std::function<void()> showNormalIfMinimized;

    // The tile layout pass and paging.
    std::function<void()> updateUserLayout;
    std::function<void()> updatePageManageWidget;
    std::function<void()> turnToFirstPage;
    std::function<void(int)> tabBarIndexChanged;
    std::function<void()> removeAbsentPlayers;
    std::function<void(const UserKey&, bool)> stopPlay;
    std::function<void(uint64_t uid, const QString& path)> setHeadImage;  // kept for later tiles
    std::function<int()> videoMode;              // 1: quick speed mode
    std::function<bool()> noVideoFilter;
    std::function<bool()> isAudioMode;

    // The join flow.
    std::function<QStringList()> joinUids;
    std::function<bool()> isJoinFirst;
    std::function<bool()> isConnected;
    std::function<void(bool)> setAudioCaptureOn;

    // The managers: recording role, mute and speaker managers, the member panel's buttons and
    // its speaker-cancel flag, the home pages' host signal.
    std::function<void(int)> recordingRole;
    std::function<void(int)> muteStatus;
    std::function<void(int, uint64_t)> speakerStatus;
    std::function<void()> updateBtnWidget;
    std::function<bool()> speakerCancelRequested;
    std::function<void(bool)> setSpeakerCancelRequested;
    std::function<void()> createSuccess;

    // The web API and the download manager.
    std::function<void(const QList<quint64>&)> queryUserInfo;
    std::function<void(const QString& url, const QString& fileName)> downloadHeadImage;

    // Chance and time: a number drawn uniformly from 0 to n - 1 (QRandomGenerator by default),
    // the wall clock in ms since the epoch (protoSystemTime64 by default), and a single shot
    // after ms bound to the window (a QTimer by default).
    std::function<int(int)> random;
    std::function<uint64_t()> now;
    std::function<void(int ms, std::function<void()>)> later;
};

// Calls a hook when it is set; answers fallback when it is not.
template <typename R, typename... A, typename... P>
R hookOr(const std::function<R(A...)>& hook, R fallback, P&&... args) {
    return hook ? hook(std::forward<P>(args)...) : fallback;
}
template <typename... A, typename... P>
void hookCall(const std::function<void(A...)>& hook, P&&... args) {
    if (hook)
        hook(std::forward<P>(args)...);
}

} // namespace meetingwindow
} // namespace kelo
