// NCAppMainWindow: the program's first window and the owner of its other top-level windows.
//
// As a window it is the login window: frameless and translucent, 376 x 460, a white rounded
// panel with a soft shadow around a stack of three login pages (account and password, SMS code,
// QR code) and the login-type button in the panel's corner. As an owner it keeps the home window
// (shown while a user is signed in), the meeting window (at most one), the update and about
// dialogs and the system tray, and it answers the messages of a later start. Where meetings,
// invites and updates go is decided by its routing (kelo::routing::MainRouting), for which it is
// the host that shows, hides, creates and deletes the windows.
//
// Sign-in: any page's finished login stores the user in the meeting adapter, starts the update
// check, hides this window and shows the home window; the first successful sign-in of a run also
// runs the crash-recovery decision. Sign-out tells the account service, forgets the session
// cookie and the remembered password (secret store) and the user id, and shows the login page of
// the last sign-in type again. Closing this window quits the program (after a confirmation while
// a meeting runs); shutdown() then removes the windows and stops the meeting library's engines
// and threads. GUI thread only.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

#include "doors/web/nc_user.h"
#include "home/cast/kelo_cast_screen_widget.h"
#include "meeting/window/nc_meeting_widget.h"
#include "program/routing/main_routing.h"
#include "shell/recovery/crashed_deal.h"
#include "shell/widgets/nc_widget.h"

class KeloVerificationCodeLoginWidget;
class CrashRecovery;
class KeloCastScreenWidget;
class CrashRecoveryWindows;
class NCAboutWidget;
class NCButton;
class NCConfig;
class NCDownloadManager;
class NCHomePagesWidget;
class NCHttpManager;
class NCLabel;
class NCLoginQrCodeWidget;
class NCLoginWidget;
class NCRotateImageWidget;
class NCSDKAdapter;
class NCSystemTray;
class NCTitleBar;
class NCUpdateDownloadWidget;
class TranslucentWindow;
class NCUpdaterTool;
class NCUpdaterWidget;
class QStackedWidget;

// The crash decision's meeting lookup over the adapter's code query: the answer (the meeting id,
// or 0 when the query failed or named no meeting) comes on the GUI thread once the adapter has
// it. Nothing is asked, and 0 answered, once the adapter or the context is gone.
CrashedDeal::MeetingCodeQuery adapterMeetingCodeQuery(NCSDKAdapter* adapter, QObject* context);

class NCAppMainWindow : public NCMainWindow, public kelo::routing::IRoutingHost {
    Q_OBJECT
public:
    static constexpr int kWidth = 376;
    static constexpr int kHeight = 460;
    // The band around the painted panel that holds its shadow.
    static constexpr int kShadow = 20;

    // What the window works with; each empty member takes the program's own.
    struct Options {
        NCHttpManager* http = nullptr;          // NCHttpManager::instance()
        NCConfig* config = nullptr;             // NCConfig::getInstance()
        NCSDKAdapter* adapter = nullptr;        // NCSDKAdapter::getAdapter()
        NCDownloadManager* downloads = nullptr; // the home window's own
        // The modal questions: true when the user confirmed. Quitting during a meeting, and
        // signing out while a local recording runs.
        std::function<bool(QWidget* parent)> confirmQuit;
        std::function<bool(QWidget* parent)> confirmSignOutWhileRecording;
        // The local recording: its status (1 recording) and its stop when a meeting is left.
        std::function<int()> recordingStatus;
        std::function<void()> recordingLeave;
        // The routing's services: the meeting adapter above, the update checker and the
        // recording manager by default. updaterTool answers the update dialog and the routing's
        // update results (null with `updates` given: no results arrive).
        kelo::routing::IRoutingMeeting* routingMeeting = nullptr;
        kelo::routing::IRoutingUpdates* updates = nullptr;
        kelo::routing::IRoutingRecording* recording = nullptr;
        NCUpdaterTool* updaterTool = nullptr;
        // The crash-recovery decision, given the signed-in user's id as decimal text.
        std::function<void(const QString& userId)> dealCrashed;
        // Makes the meeting window (on the adapter above by default).
        std::function<NCMeetingWidget*()> makeMeetingWindow;
        // Ends the event loop.
        std::function<void()> quitApplication;
        // Stops the meeting library's engines and joins its threads (the adapter's shutdown).
        std::function<void()> stopEngines;
    };

    explicit NCAppMainWindow(QWidget* parent = nullptr);
    explicit NCAppMainWindow(Options options, QWidget* parent = nullptr);
    ~NCAppMainWindow() override;

    // Removes the meeting, home and dialog windows and stops the meeting library (leaving a
    // meeting first); once, after the event loop has ended. Later calls do nothing.
    void shutdown();

    // The quit of a termination signal (a session's logout): as closing this window, without the
    // question during a meeting; the meeting is left and the event loop ends.
    void quitWithoutAsking();

    int getHomeCurrentIndex() const;

    // Parts, for tests and the end-to-end driver.
    QStackedWidget* pageStack() const { return m_pContentWidget; }
    NCLoginWidget* accountPage() const { return m_pLoginWidget; }
    KeloVerificationCodeLoginWidget* smsCodePage() const { return m_pVerificationCodeWidget; }
    NCLoginQrCodeWidget* qrCodePage() const { return m_pQrCodeWidget; }
    NCButton* loginTypeButton() const { return m_pLoginTypeButton; }
    QString loginTypeIcon() const { return m_loginTypeIcon; }
    NCTitleBar* titleBar() const { return m_pTitleBar; }
    NCWidget* loggingInOverlay() const { return m_pLoadingWidget; }
    NCSystemTray* systemTray() const { return m_pSystemTray; }
    NCHomePagesWidget* homeWindow() const { return m_pHomeWidget; }
    NCMeetingWidget* meetingWindow() const { return m_pMeetingWidget; }
    KeloCastScreenWidget* castWindow() const { return m_pCastWidget; }
    NCAboutWidget* aboutWindow() const { return m_pAboutWidget; }
    NCUpdaterWidget* updateDialog() const { return m_pUpdaterWidget; }
    kelo::routing::MainRouting* routing() const { return m_routing; }
    CrashRecoveryWindows* recoveryWindows() const { return m_recoveryWindows; }
    bool isSignedIn() const { return m_signedIn; }
    bool isShutDown() const { return m_shutDown; }

public slots:
    void onLoginActionBegin();
    void onLoginTypeChangeAction();
    void onAuthCookieLoginEnd(int rescode, QJsonObject result);
    void onNotifyNetworkStatus(bool isOnline);
    void onLoginFinish(int rescode, NCUser user);
    void onLoginByVerificationCode();
    void onLoginByAccount();
    void onMenuBarAboutAction();
    void onMenuBarLogoutAction();
    void onTrayActiveTrayAction();

    // An invite code (from start-up, a later start or the crash recovery): kept in the adapter
    // and joined now when signed in, else after the next sign-in.
    void setInvideCodeFromUrl(QString code, QString verificationCode);
    // The message of a later start: an invite, a recording piece to join, or nothing.
    void onActiveApp(const QString& message);

public:
    // QWidget's own, beside the routing's questions of the same names.
    using QWidget::isMinimized;
    using QWidget::isVisible;

    // kelo::routing::IRoutingHost: the windows as the routing moves them.
    void present(kelo::routing::Window window, kelo::routing::Present how) override;
    bool isVisible(kelo::routing::Window window) const override;
    bool isMinimized(kelo::routing::Window window) const override;
    bool hasMeetingWindow() const override;
    void ensureMeetingWindow() override;
    void meetingCreateInstant(bool cameraOn, bool microphoneOn) override;
    void meetingSetCameraAndMic(bool cameraOn, bool microphoneOn) override;
    void meetingSetPage(int page) override;
    void meetingJoinFromUrlInvite(const QString& code, const QString& verificationCode) override;
    void deleteMeetingWindow(bool markClosed) override;
    bool hasCastWindow() const override;
    void ensureCastWindow() override;
    void castSetInputFocus() override;
    void castStop() override;
    void deleteCastWindow() override;
    void homeFillJoin(const QString& code, const QString& verificationCode) override;
    void homeJoinMeeting(quint64 meetingId, const QString& verificationCode, const QString& code) override;
    void homeShowJoinError(const QString& code, const QString& errorText) override;
    void homeClearListSelection() override;
    void homeShowTipWidget(int index) override;
    void homeShowJoinWidget() override;
    void homeShowJoinWidgetWithInfo(const QString& code) override;
    void homeShowNormalWithTip() override;
    void homeSetUpdateTipHidden(bool hidden) override;
    void showToast(const QString& text) override;
    bool updateDialogIsForce() const override;
    void updateDialogStartCheck() override;
    void updateDialogSetManualCheck(bool manual) override;
    void updateDialogSetVersion(const NCVersion& version) override;
    void downloadDialogStart(const NCVersion& version) override;
    void traySetUpdateForced(bool forced) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    TranslucentWindow* m_translucency = nullptr;
    void initUI();
    void initLoadingWidget();
    void initTitleBar();
    void initSystemTray();
    // The automatic sign-in by the stored session failed: a session the service refused is
    // forgotten; the QR page says why.
    void onSessionSignInFailed(int rescode);
    void connectHome();
    void showLoginPage(int page);
    void initRouting();
    NCMeetingWidget* pGetMeetingWidget();
    KeloCastScreenWidget* pGetCastScreenWidget();
    NCUpdaterWidget* updaterWidget();
    NCUpdateDownloadWidget* downloadWidget();
    QWidget* windowOf(kelo::routing::Window window) const;
    void decideCrashRecovery(const QString& userId);
    static void bringToFront(QWidget* window);

    Options m_options;
    NCHttpManager* m_http;
    NCConfig* m_config;
    NCSDKAdapter* m_adapter;

    NCTitleBar* m_pTitleBar = nullptr;
    NCWidget* m_pCentralWidget = nullptr;
    QStackedWidget* m_pContentWidget = nullptr;
    NCLoginWidget* m_pLoginWidget = nullptr;
    KeloVerificationCodeLoginWidget* m_pVerificationCodeWidget = nullptr;
    NCLoginQrCodeWidget* m_pQrCodeWidget = nullptr;
    NCHomePagesWidget* m_pHomeWidget = nullptr;
    QPointer<NCMeetingWidget> m_pMeetingWidget;
    // Meeting windows that ended and wait to be freed at the event loop's top level.
    QList<QPointer<NCMeetingWidget>> m_endingMeetingWindows;
    QPointer<KeloCastScreenWidget> m_pCastWidget;
    NCAboutWidget* m_pAboutWidget = nullptr;
    NCUpdaterWidget* m_pUpdaterWidget = nullptr;
    NCUpdateDownloadWidget* m_pDownloadWidget = nullptr;
    // The routing and the services it was given by default.
    std::unique_ptr<kelo::routing::IRoutingMeeting> m_ownRoutingMeeting;
    std::unique_ptr<kelo::routing::IRoutingUpdates> m_ownUpdates;
    std::unique_ptr<kelo::routing::IRoutingRecording> m_ownRecording;
    kelo::routing::MainRouting* m_routing = nullptr;
    kelo::routing::IRoutingUpdates* m_updates = nullptr;
    CrashRecovery* m_recovery = nullptr;
    CrashRecoveryWindows* m_recoveryWindows = nullptr;
    NCSystemTray* m_pSystemTray = nullptr;
    NCWidget* m_pLoadingWidget = nullptr;
    NCRotateImageWidget* m_pLoadingSpinner = nullptr;
    NCButton* m_pLoginTypeButton = nullptr;
    QString m_loginTypeIcon;

    bool m_quitConfirmed = false;
    int m_lastAuthType = 2;
    bool m_signedIn = false;
    int m_signInsBegun = 0;
    bool m_recoveryDone = false;
    // The automatic sign-in by the stored session, sent at start, has not finished yet.
    bool m_sessionSignInPending = false;
    bool m_shutDown = false;
};
