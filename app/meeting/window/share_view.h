// ShareView: how the meeting window follows the one screen share a meeting shows at a time.
//
// It keeps the share state (whose share is shown, the own share, the cast flag, the kick
// notice), the single share tile of the share view (page 1), the three-second countdown before
// the own share, the sharing titles on the tiles and the screen tools shown while the own screen
// is shared. The window builds it over its widgets and wires the adapter, the bottom bar and the
// screen tools to it; what belongs to the window itself (page turns, the layout pass, showing or
// minimising the window, toasts) comes in as seams.
//
// A stop notification resets the share view only when it names the member whose share is
// shown (or the own share); a repeated start for the member on show keeps the share on show;
// a cancelled countdown shares nothing, and a count that arrives after its countdown ended is
// dropped. GUI thread only.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

#include "doors/adapter/meeting_user.h"

class NCLabel;
class NCMeetingBottomBar;
class NCNCTimerWorker;
class NCScreenWhiteboardWidget;
class NCSDKAdapter;
class NCShareVideoWidget;
class NCTitleBar;
class NCVideoLayoutWidget;
class QStackedWidget;
class QWidget;

namespace kelo {
namespace meetingwindow {

// Texts of the share handling, translated in the window's context.
QString shareText(const char* id);
// "name-word": the sharing title of a tile.
QString sharingTitle(const QString& name, const QString& word);

class ShareView : public QObject {
    Q_OBJECT
public:
    struct Parts {
        NCSDKAdapter* adapter = nullptr;
        NCVideoLayoutWidget* shareView = nullptr;  // page 1, holding the one share tile
        NCVideoLayoutWidget* grid = nullptr;       // page 0, the members' tiles
        NCMeetingBottomBar* bar = nullptr;
        QWidget* countDownPanel = nullptr;         // filled with the number and its caption
        NCTitleBar* titleBar = nullptr;
        QStackedWidget* stack = nullptr;
    };
    struct Seams {
        // The window turns to a page as its tab change does (nothing in audio mode).
        std::function<void(int page)> turnPage;
        // The page arrows and the layout pass of the tiles.
        std::function<void()> layoutPass;
        std::function<bool()> audioMode;
        // Shows the audio page again (the own share started in audio mode).
        std::function<void()> showAudioPage;
        // A minimised window shown normal.
        std::function<void()> showNormal;
        // Shown normal, activated and raised.
        std::function<void()> bringToFront;
        std::function<void(const QString& text)> toast;
        // 1 while recording.
        std::function<int()> recordingStatus;
        // The process-wide screen tools (made on first use).
        std::function<NCScreenWhiteboardWidget*()> screenTools;
        // The web API's user information of these uids.
        std::function<void(const QList<quint64>& uids)> queryUserInfo;
        std::function<void()> hideCodePanel;
        // The own tile's microphone and camera marks (closed = true).
        std::function<void(const UserKey& key, bool closed)> ownMicShown;
        std::function<void(const UserKey& key, bool closed)> ownCameraShown;
        // The member list's row of the local user, refreshed with this record.
        std::function<void(const MeetingUser& own)> ownRowRefresh;
        // Escape on the annotation layer gave the focus back (the full-screen window takes it).
        std::function<void()> toolsFocusCleared;
    };

    ShareView(Parts parts, Seams seams, QObject* parent = nullptr);
    ~ShareView() override;

    // The member whose share is shown, or the own key while the local user shares; uid 0 none.
    UserKey curShareKey() const { return m_stCurShareKey; }
    // Another member's share is on show.
    bool isShareScreen() const { return m_bIsShareScreen; }
    bool isCastScreen() const { return m_bIsCastScreen; }
    bool shareKickTip() const { return m_bSharekickTip; }
    // The member whose share video plays in the share tile; uid 0 when none.
    UserKey playingKey() const { return m_playingKey; }
    bool countingDown() const { return m_countingDown; }
    // The screen tools are shown for the own share.
    bool toolsVisible() const { return m_toolsVisible; }
    NCLabel* countDownNumber() const { return m_pCountDownNumLabel; }
    // The not-sharing text over the share view.
    NCLabel* idleText() const { return m_pIdleLabel; }
    // Microphone state the floating toolbar shows.
    bool audioCaptureOn() const { return m_bIsAudioCaptureOn; }
    // The own microphone and camera as they are now (the bottom bar's buttons show them): the
    // floating toolbar of the own share shows the same at once.
    void setAudioCaptureOn(bool on);
    void setCameraShown(bool on);

    // Puts the first share tile into the share view (window construction).
    void installFirstTile();
    // Connects the screen tools (window construction; again whenever the layer was made anew).
    NCScreenWhiteboardWidget* connectScreenTools() { return tools(); }
    // Applies the minimise rule: while recording, minimising is allowed only while the screen
    // tools show.
    void applyMinimiseRule();

signals:
    void shareDesktopStatusChanged(bool bIsShare);
    // With true at the end of the countdown: the bottom bar starts the own share.
    void shareCountDown(bool isStart);
    void hideMainWidget();
    void closeWindow();

public slots:
    void onShareStatusChange(UserKey user, bool isStart, int nFlag);
    void onDesktopShareKicked(UserKey user, uint64_t mid);
    void onScreenStatusChanged(bool bIsShare);
    void onShareCountDown(bool bIsStart);
    void onThreadTimeOut(int nSec);
    // The bottom bar cancelled the countdown it asked for.
    void onShareCountDownCancelled();
    // The bottom bar's own share state. A stop it reports while the local user shares nothing
    // (the first step of every share click) leaves another member's share on show.
    void onBarShareStatusChanged(bool bIsShare);
    void onStopCastBtnClick();
    void onScreenToolOperateAudio(bool bIsOpen);
    void onScreenToolOperateVideo(bool bIsOpen);
    void onScreenToolOperateShareFuncSelect(QString str);
    void onNotifyCastScreenStatus(bool isCastingScreen);
    void resetShareWidget(UserKey user);
    void refreshOwnName();
    // The meeting clock's text after each tick: the floating toolbar of the own share shows it.
    void onMeetingTime(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void startShare(const UserKey& user);
    void stopShareStatus(const UserKey& user);
    void commonEnd(bool ownStopped, bool otherStarted);
    // Takes the share tile out; stops the share video it played. Returns whether one came out.
    bool takeTileOut(const char* logName);
    NCShareVideoWidget* putTileIn();
    void showIdle(bool idle);
    void showScreenTools(bool visible);
    NCScreenWhiteboardWidget* tools();
    void connectTools(NCScreenWhiteboardWidget* tools);
    QString sharerName(const MeetingUser& member) const;
    void endCountDown();
    void buildCountDownPanel();
    void placeIdleText();

    Parts m_parts;
    Seams m_seams;
    UserKey m_stCurShareKey;
    UserKey m_playingKey;
    bool m_bIsShareScreen = false;
    bool m_bIsCastScreen = false;
    bool m_bSharekickTip = false;
    bool m_bIsAudioCaptureOn = false;
    bool m_toolsVisible = false;
    int m_nShareTimeDown = 3;
    bool m_countingDown = false;
    // Each countdown has its own worker, so a restart counts three full seconds and a count of
    // an ended countdown is told apart by its number.
    std::unique_ptr<NCNCTimerWorker> m_shareCountDownWorker;
    int m_countDownRound = 0;
    NCLabel* m_pCountDownNumLabel = nullptr;
    NCLabel* m_pCountDownTextLabel = nullptr;
    NCLabel* m_pIdleLabel = nullptr;
    QPointer<NCScreenWhiteboardWidget> m_connectedTools;
    QString m_meetingTime;
};

} // namespace meetingwindow
} // namespace kelo
