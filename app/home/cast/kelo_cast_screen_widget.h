// KeloCastScreenWidget: the window that casts this computer's screen into a running meeting by
// the meeting's code (and password), without camera or microphone. It shows the code input and
// the start button while idle, then "casting" with the stop button while the cast runs; the
// floating share toolbar shows the meeting's code and elapsed time.
//
// The decisions live in kelo::cast::CastStateMachine; this window wires the meeting adapter's
// signals to it and draws its states.
//
// Use from the main window:
//   - create it once with the main window as parent; call showForCode(code) (or setInputFocus
//     after showing it) and connect the home page's share tile: shareInputChanged ->
//     onMeetingCodeInputChanged, sharePwdChanged -> onMeetingPwdInputChanged, shareBntClick ->
//     onStartCastBtnClick, and the home tip's end button to onStopCastBtnClick;
//   - shareDesktopStatusChanged(true) and castSuccess say a cast started, and
//     shareDesktopStatusChanged(false) that it ended, once per cast; castStopSuccess(0) follows a
//     stop asked for here, kickSuccess an end that came from the meeting; setShareErrTip carries
//     a failed start's text; closeWindow asks the main window to hide this window.
//
// GUI thread only.
#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>

#include "doors/adapter/meeting_user.h"
#include "home/cast/cast_state_machine.h"
#include "shell/widgets/nc_widget.h"

class NCButton;
class NCImageWidget;
class NCInputWidget;
class NCLabel;
class NCSDKAdapter;
class NCScreenWhiteboardWidget;

class KeloCastScreenWidget : public NCWidget {
    Q_OBJECT
public:
    static constexpr int kNetworkCheckMs = 5000;

    struct Options {
        // The meeting adapter (the process-wide one by default).
        NCSDKAdapter* adapter = nullptr;
        // Holds the display awake (true) or lets it sleep (false); NCScreenTool by default.
        std::function<void(bool)> keepAwake;
    };

    explicit KeloCastScreenWidget(QWidget* parent = nullptr);
    KeloCastScreenWidget(const Options& options, QWidget* parent = nullptr);
    ~KeloCastScreenWidget() override;

    // Puts code into the input, shows the window and gives the input the focus.
    void showForCode(const QString& code);
    // Gives the code input the keyboard focus.
    void setInputFocus();

    kelo::cast::CastStateMachine* stateMachine() const { return m_machine; }
    NCInputWidget* codeInput() const { return m_pCodeInput; }
    NCLabel* tipLabel() const { return m_pTipLabel; }
    NCLabel* castingLabel() const { return m_pCastingLabel; }
    NCButton* startButton() const { return m_pStartBtn; }
    NCButton* stopButton() const { return m_pStopBtn; }
    NCButton* backButton() const { return m_pBackBtn; }

signals:
    void closeWindow();
    void shareDesktopStatusChanged(bool bIsShare);
    void castSuccess();
    void kickSuccess();
    void castStopSuccess(int nIndex);
    void setShareErrTip(QString str);

public slots:
    void onStartCastBtnClick();
    void onStopCastBtnClick();
    void onGoBackBtnClick();
    void onMeetingCodeInputChanged(QString str);
    void onMeetingPwdInputChanged(QString str);
    void onMeetingCodeInputEnterAction();
    void onMeetingIdByCodeRes(quint64 requestId, QString code, MeetingCodeResult result);
    void onCastJoinMeetingRes(uint32_t resCode, uint64_t meetingId, double dwTimeStamp, uint32_t nLockStatus,
                              QList<MeetingUser> lstUid);
    void onShareKicked(UserKey user, uint64_t mid);
    void onUserKicked(bool bIsSame, int nReason);
    void onShareStatusChange(UserKey user, bool isStart, int nFlag);
    void onLeaveMeetingNotify();
    void onNotifyNetworkStatus(bool bIsOnline);
    // The network check (every 5 s).
    void onTimeout();
    // The elapsed-time step (every second while casting).
    void onMeetingTimeOut();

private:
    void buildWidgets();
    void connectAdapter();
    void idleLook();
    void castingLook();
    void showTip(const QString& text, const QString& color);
    void onCastStarted();
    void onCastEnded(kelo::cast::CastEnd reason);
    void onStopped();
    void onElapsed(const QString& text);
    void stopScreenTool();
    bool isOwnUid(uint64_t uid) const;

    NCSDKAdapter* m_pAdapter = nullptr;
    kelo::cast::CastStateMachine* m_machine = nullptr;
    QPointer<NCScreenWhiteboardWidget> m_pScreenTool;
    QTimer m_networkTimer;

    NCLabel* m_pTipLabel = nullptr;
    NCInputWidget* m_pCodeInput = nullptr;
    NCLabel* m_pCastingLabel = nullptr;
    NCButton* m_pStartBtn = nullptr;
    NCButton* m_pStopBtn = nullptr;
    NCButton* m_pBackBtn = nullptr;
    NCImageWidget* m_pBottomImage = nullptr;
};
