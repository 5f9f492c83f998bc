// NCAppMainWindow: the program's first window and the owner of its other top-level windows.
//
// As a window it is the login window: frameless and translucent, 376 x 460, a white rounded
// panel with a soft shadow around a stack of three login pages (account and password, SMS code,
// QR code) and the login-type button in the panel's corner. As an owner it keeps the home window
// (shown while a user is signed in), the meeting window (at most one), the about dialog and the
// system tray, and it answers the messages of a later start.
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
#include <QPointer>
#include <QString>

#include <functional>

#include "nc_meeting_widget.h"
#include "nc_user.h"
#include "nc_widget.h"

class KeloVerificationCodeLoginWidget;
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
class QStackedWidget;

class NCAppMainWindow : public NCMainWindow {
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
        // The version check run after every sign-in.
        std::function<void()> checkUpdateNow;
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
    NCAboutWidget* aboutWindow() const { return m_pAboutWidget; }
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

    // The home window's meeting actions and the meeting window's end.
    void onStartMeetingAction();
    void onJoinMeetingAction();
    void showMeetingWidget(int type);
    void onCloseJoinMeetingAction();
    void onMeetingClose();
    void onMainWndHide();
    void onCloseCurAndJoingNew(QString strInviteCode, QString strPwd);
    void onChangeVideoStatus(bool isOn);
    void onChangeAudioStatus(bool isOn);
    void showJoinWidget(QString code);
    // An invite code (from start-up, a later start or the crash recovery): kept in the adapter
    // and joined now when signed in, else after the next sign-in.
    void setInvideCodeFromUrl(QString code, QString verificationCode);
    // The message of a later start: an invite, a recording piece to join, or nothing.
    void onActiveApp(const QString& message);

signals:
    // A recording piece named by a later start (a checked path), for the recording manager.
    void recordingPieceReceived(QString path, bool inMeeting);

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void initUI();
    void initLoadingWidget();
    void initTitleBar();
    void initSystemTray();
    void connectHome();
    void showLoginPage(int page);
    NCMeetingWidget* pGetMeetingWidget();
    void wireCrashRecovery();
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
    NCAboutWidget* m_pAboutWidget = nullptr;
    NCSystemTray* m_pSystemTray = nullptr;
    NCWidget* m_pLoadingWidget = nullptr;
    NCRotateImageWidget* m_pLoadingSpinner = nullptr;
    NCButton* m_pLoginTypeButton = nullptr;
    QString m_loginTypeIcon;

    bool m_quitConfirmed = false;
    bool m_meetingAction = false;
    bool m_invitePending = false;
    bool m_cameraOn = true;
    bool m_micOn = false;
    int m_lastAuthType = 2;
    bool m_signedIn = false;
    int m_signInsBegun = 0;
    bool m_recoveryDone = false;
    bool m_shutDown = false;
};
