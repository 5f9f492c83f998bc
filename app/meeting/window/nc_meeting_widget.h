// NCMeetingWidget: the in-meeting window. A frameless, translucent top-level window that paints
// its own white rounded page with a soft shadow and holds the title bar, a stack of seven pages
// (member grid, share view, audio, creating, joining, quick speed, no video), the bottom bar
// and the panels over them.
//
// The window wires signals and owns widgets; its decisions live in plain helpers: the geometry
// (meeting_geometry.h) and the join and leave flow (meeting_flow.h). GUI thread only.
#pragma once

#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

#include "doors/adapter/meeting_user.h"
#include "media/video/nc_yuv_widget.h"
#include "meeting/bottombar/bar_services.h"
#include "meeting/members/member_list_widget.h"
#include "meeting/window/meeting_flow.h"
#include "shell/widgets/nc_widget.h"

class QHBoxLayout;
class NCButton;
class NCImageWidget;
class NCLabel;
class NCMeetingRecordWidget;
class NCMeetingRttWidget;
class NCMeetingCodeWidget;
class NCMeetingBottomBar;
class NCScreenWhiteboardWidget;
class BtnWidgetMgr;
class TranslucentWindow;
class GetHostPerMgr;
class MemberListItemMgr;
class MuteMgr;
class SpeakerMgr;
class NCSDKAdapter;
class NCStyleToast;
class NCTitleBar;
class NCVideoLayoutWidget;
class QStackedWidget;
class ShareLinkMgr;
class SpeakerMgr;

namespace kelo {
namespace settings {
class IMediaDeviceActions;
}
namespace meetingwindow {
class ShareView;
class PassMedia;
class HostRules;
class MemberEvents;
class SystemEvents;
class VideoPass;
} // namespace meetingwindow
} // namespace kelo

class NCMeetingWidget : public NCWidget {
    Q_OBJECT
public:
    // Page indexes of the stack.
    enum Page { MEETING_TAB_ALL = 0, MEETING_TAB_SCREEN = 1, PageAudio = 2, PageCreating = 3, PageJoining = 4,
                PageSpeed = 5, PageNoVideo = 6 };

    struct Options {
        // The adapter (the process-wide one by default).
        NCSDKAdapter* adapter = nullptr;
        // The modal question (the program's message box by default).
        std::function<int(const kelo::meetingwindow::Question&)> ask;
        // Renderers of the tiles (OpenGL by default).
        kelo::tiles::RendererFactory rendererFactory;
        // Recording seams handed to the flow (the recording manager by default).
        std::function<int()> recordingStatus;
        std::function<void()> recordingLeave;
        // Device and power notices (udev and logind by default); tests pass their own.
        kelo::meetingwindow::SystemEvents* systemEvents = nullptr;
        // The online state (the adapter's by default).
        std::function<bool()> isOnline;
        // What the bottom bar uses (the program's by default; with an adapter of the caller's,
        // speaker and invitation managers over that adapter).
        kelo::bottombar::BarServices barServices;
        // The screen tools shown while the own screen is shared (the process-wide layer by default).
        std::function<NCScreenWhiteboardWidget*()> screenTools;
        // The host's all-mute question with its check box (the program's message box by
        // default): 0 cancelled, 1 confirmed unticked, 100 confirmed ticked.
        std::function<int(bool allowSelfUnmute)> askAllMute;
    };

    explicit NCMeetingWidget(QWidget* parent = nullptr);
    NCMeetingWidget(const Options& options, QWidget* parent = nullptr);

    // The program's modal question: its message box over parent, named as the question says;
    // 1 for the main button, 0 for cancel or close.
    static int askWithMessageBox(QWidget* parent, const kelo::meetingwindow::Question& question);
    ~NCMeetingWidget() override;

    kelo::meetingwindow::MeetingFlow* flow() const { return m_pFlow; }
    NCTitleBar* titleBar() const { return m_pTitleBar; }
    QStackedWidget* stackedWidget() const { return m_pStackedWidget; }
    NCVideoLayoutWidget* videoLayoutWidget() const { return m_pVideoLayoutWidget; }
    NCVideoLayoutWidget* screenLayoutWidget() const { return m_pScreenLayoutWidget; }
    NCMeetingBottomBar* bottomBar() const { return m_pMeetingBottomBar; }
    // The share handling: share state, share tile, countdown and screen tools.
    kelo::meetingwindow::ShareView* shareView() const { return m_pShareView; }
    QWidget* shareCountDownPanel() const { return m_pShareCountDownWidget; }
    NCMeetingRttWidget* infoStrip() const { return m_pRttWidget; }
    NCMeetingRecordWidget* recordWidget() const { return m_pRecordWidget; }
    NCMeetingCodeWidget* codePanel() const { return m_pMeetingCodeWidget; }
    // The member panel at the right edge, opened and closed by the bottom bar's member button.
    MemberListWidget* memberListWidget() const { return m_pMemberListWidget; }
    MemberListItemMgr* memberListItemMgr() const { return m_pMemberListItemMgr; }
    NCImageWidget* waterMark() const { return m_pWaterMarkWidget; }
    bool debugInfoNext() const { return m_bShowDebugInfo; }
    // The video tiles: layout pass, players and device state.
    kelo::meetingwindow::VideoPass* videoPass() const { return m_pVideoPass; }
    // Member events, user information, host rules, roles and speaker (member_events.h,
    // host_rules.h), and the mute and speaker managers they feed.
    kelo::meetingwindow::MemberEvents* memberEvents() const { return m_pMemberEvents; }
    kelo::meetingwindow::HostRules* hostRules() const { return m_pHostRules; }
    MuteMgr* muteMgr() const { return m_pMuteMgr; }
    BtnWidgetMgr* hostBarPages() const { return m_pBtnWidgetMgr; }
    // The mode pages: audio (with the members' names), quick speed, no video; the speed card.
    QWidget* audioPage() const { return m_pAudioLayoutWidget; }
    QWidget* speedPage() const { return m_pSpeedLayoutWidget; }
    QWidget* noVideoPage() const { return m_hideWithoutVideoWidget; }
    QWidget* speedCard() const { return m_pSpeedTipWidget; }
    SpeakerMgr* speakerMgr() const { return m_pSpeakerMgr; }

    // Requests of the main window.
    void pCreateMeeting(bool joinByInviteCode);
    void joinFromUrlInvite(const QString& inviteCode, const QString& verifyCode);
    // Start-up device wishes: camera open, microphone closed.
    void setCameraAndMicStatus(bool cameraOpen, bool micClosed);

signals:
    void closeWindow();
    void closeCurAndJoingNew(QString strInviteCode, QString strPwd);
    void shareDesktopStatusChanged(bool bIsShare);
    void deviceChanged(bool bNeedOperate);
    void joinSuccess();
    void createSuccess();
    void createFail();
    void setJoinErrTip(QString str);
    void hideMainWidget();
    void shareCountDown(bool);
    void funcToastHidden(int nType = 4);
    void offlineToast(bool bIsTrue = true);
    void offlineSvrToast(bool bIsTrue = true);
    void sigUpdateUserHeadImage(QString url, QString downloadPath);

public slots:
    void setCurStackedWidget(int nIndex);
    void onJoinAction(uint64_t meetingId, QString strPwd, QString meetingCode, bool bOpenCame, bool bOpenMic,
                      std::string name);
    void onJoinAction(uint64_t meetingId, QString strPwd, QString meetingCode, bool bOpenCame, bool bOpenMic);
    void onJoinAction(uint64_t meetingId, QString strPwd, QString meetingCode);
    // The join-by-code panel's button and inputs.
    void onJoinBtnClick();
    void onJoinInputChanged(QString text);
    void onPwdInputChanged(QString text);
    // Leave request (title bar's close, bottom bar's exit, the meeting's own leave); false
    // when the user kept the meeting.
    bool onCloseWidget();
    void onMarkCloseFlag();
    void onCheckTimeOut();
    void onMeetingNameChanged(QString name);
    void onMeetingPwdChanged(QString password);
    void onGetMeetingTime();
    void onVideoIsFullScreen(bool bFull);
    bool getMeetingWidgetIsFullScreen() const { return m_bIsFullScreen; }
    void onMaxWindow();
    void toastFunc(int nType);
    void onClickToastFuncOnBottomBar(int nType = 4);
    void showToastMsg(QString msg);
    void updateWaterMark();
    // The bottom bar's mode button (0 video, 1 quick speed, 2 audio). Quick speed while the
    // local user is the speaker, shares and has his camera on, and audio while he shares, ask
    // first; a refusal puts the mode button back.
    void onChangeVideoModel(int mode);
    // The member grid's tiles changed: the code panel shows while the user is alone on the
    // first page without a share, and hides otherwise.
    void onPlayerChange();
    // The bottom bar's member button: opens the member panel when hidden, closes it when shown.
    void onMemberListClick(QRect rect = QRect(), bool bIsAmdin = false);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    TranslucentWindow* m_translucency = nullptr;
    void buildPages(const Options& options);
    void buildBottomBar(kelo::bottombar::BarServices services, bool ownAdapter);
    QWidget* buildWaitingPage(const QString& caption);
    void connectFlow();
    void connectAdapter();
    void connectShare(const Options& options);
    void connectVideoPass();
    void connectMemberEvents(const Options& options);
    void restoreNormalGeometry();
    // Fixes the size of the two video pages to page, less the member list beside them while it
    // shows; fitPages applies it again when the list shows or hides.
    void fixPages(const QSize& page);
    void fitPages();
    void layoutTopWidgets();
    void updateOverlayGeometry();
    // The page arrows, page label, watermark and recording badge at their places in the stack.
    void placeStackOverlays();
    // The recording badge clear of the tiles' names.
    void placeRecordBadge();
    void hidePopupsOnClick(QObject* receiver, QEvent* event);
    void leaveFullScreen();
    void onSleep(bool start);
    void showToast(const QString& text, int style, const QString& color);
    void showFuncToast(const QString& text, const QString& action);
    void buildManagers(const Options& options);
    void buildMemberPanel();
    void buildModePages();
    QWidget* buildModeCard(QWidget* parent, const char* name, const QString& picture, const QString& title,
                           const QStringList& tips);
    // The audio page's names of the members, in display order.
    void refreshAudioNames();

    NCSDKAdapter* m_pAdapter = nullptr;
    // The bottom bar's managers when the window runs over an adapter of the caller's.
    std::unique_ptr<SpeakerMgr> m_ownSpeakerMgr;
    std::unique_ptr<ShareLinkMgr> m_ownShareLinkMgr;
    kelo::meetingwindow::MeetingFlow* m_pFlow = nullptr;
    kelo::meetingwindow::SystemEvents* m_pSystemEvents = nullptr;
    kelo::meetingwindow::ShareView* m_pShareView = nullptr;
    NCTitleBar* m_pTitleBar = nullptr;
    NCVideoLayoutWidget* m_pVideoLayoutWidget = nullptr;
    NCMeetingCodeWidget* m_pMeetingCodeWidget = nullptr;
    NCMeetingRttWidget* m_pRttWidget = nullptr;
    NCMeetingBottomBar* m_pMeetingBottomBar = nullptr;
    QStackedWidget* m_pStackedWidget = nullptr;
    // The row of the page stack and the member list, which takes its width from the stack's.
    QHBoxLayout* m_pPageRow = nullptr;
    // The size of the video pages while the member list is hidden; empty until first fixed.
    QSize m_fixedPage;
    NCVideoLayoutWidget* m_pScreenLayoutWidget = nullptr;
    NCButton* m_pBtnPagePrevious = nullptr;
    NCButton* m_pBtnPageNext = nullptr;
    NCLabel* m_pPageLabel = nullptr;
    QTimer m_checkTimer;
    NCImageWidget* m_pWaterMarkWidget = nullptr;
    NCMeetingRecordWidget* m_pRecordWidget = nullptr;
    QWidget* m_pShareCountDownWidget = nullptr;
    QWidget* m_pAudioLayoutWidget = nullptr;
    QWidget* m_pCreatingWidget = nullptr;
    QWidget* m_pJoiningWidget = nullptr;
    QWidget* m_pSpeedLayoutWidget = nullptr;
    QWidget* m_pSpeedTipWidget = nullptr;
    QWidget* m_hideWithoutVideoWidget = nullptr;
    MemberListWidget* m_pMemberListWidget = nullptr;
    QWidget* m_pAudioNames = nullptr;
    MemberListItemMgr* m_pMemberListItemMgr = nullptr;
    NCStyleToast* m_pFuncToast = nullptr;
    bool m_bShowDebugInfo = true;
    bool m_bIsFullScreen = false;
    bool m_bClosedByFlow = false;
    std::unique_ptr<kelo::meetingwindow::PassMedia> m_pPassMedia;
    kelo::meetingwindow::VideoPass* m_pVideoPass = nullptr;
    kelo::meetingwindow::MemberEvents* m_pMemberEvents = nullptr;
    kelo::meetingwindow::HostRules* m_pHostRules = nullptr;
    MuteMgr* m_pMuteMgr = nullptr;
    SpeakerMgr* m_pSpeakerMgr = nullptr;
    BtnWidgetMgr* m_pBtnWidgetMgr = nullptr;
    GetHostPerMgr* m_pGetHostMgr = nullptr;
    // The device popups' actions over this window's adapter, installed while the window lives.
    std::unique_ptr<kelo::settings::IMediaDeviceActions> m_deviceActions;
};
