// VideoPass: the meeting window's video tiles. It applies what the layout planner works out for
// the current page to the window's two tile containers (the member grid and the share view),
// starts and stops the members' video in the tiles, sends the subscription of the page's video,
// keeps the page arrows, label and mode pages in step, and follows the cameras, microphones and
// video and device errors the meeting reports.
//
// The window owns it, hands it its widgets and wires the adapter's signals (queued) to its slots;
// the pass speaks to the meeting only through PassMedia (the adapter in the program, a scripted
// one in tests). It keeps the page state of the window (mode, tiles per page, current page, the
// share on show); the decisions themselves are the planner's plain functions.
//
// GUI thread only.
#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "doors/adapter/meeting_user.h"
#include "meeting/window/layout_planner.h"

class NCSDKAdapter;
class NCVideoLayoutWidget;
class NCVideoWidget;
class QLabel;
class QStackedWidget;
class QWidget;

namespace kelo {
namespace video {
class IVideoWidget;
}
namespace tiles {
class IMemberDirectory;
}
namespace meetingwindow {

// What the pass asks of the meeting.
class PassMedia {
public:
    virtual ~PassMedia() = default;
    // The listed members in display order (the speaker first when there is one).
    virtual QList<MeetingUser> members() const = 0;
    // The member's record; an empty record (uid 0, camera 0) when it is not in the roster.
    virtual MeetingUser member(uint64_t uid) const = 0;
    virtual int memberCount() const = 0;
    virtual int micOpenCount() const = 0;
    // Whether the local user chose a name of his own for this meeting, and the own in-meeting name.
    virtual bool isCustomName() const = 0;
    virtual QString ownMeetingName() const = 0;
    // Plays the member's camera (share: his screen) into the tile; stops it. Neither waits.
    virtual void startPlay(const UserKey& key, kelo::video::IVideoWidget* tile, bool share) = 0;
    virtual void stopPlay(const UserKey& key, bool share) = 0;
    // The video to receive (replaces the previous list) and the removal of one member from it.
    virtual void subscribe(const std::vector<UserKey>& keys, bool share) = 0;
    virtual void removeSubscribe(uint64_t uid) = 0;
    // Gives the allocator's free memory back to the system once the starts and stops asked so far
    // have run: the players, decoders and buffers of the members who left the page free theirs
    // there, after the page is built.
    virtual void returnFreeMemoryAfterStops() = 0;
    // The local camera and microphone; the microphone's start answers whether it opened.
    virtual void startCamera() = 0;
    virtual void stopCamera() = 0;
    virtual bool startMic() = 0;
    virtual void stopMic() = 0;
};

// The adapter's side of PassMedia.
std::unique_ptr<PassMedia> adapterMedia(NCSDKAdapter* adapter);

// The members the window shows, from the roster (display order): the roster in video and audio
// mode, less the closed cameras that are not the speaker while the no-video filter is on; in
// quick speed mode the speaker, another member who shares and the local user with his camera
// open, with the placeholder (uid 1) put first where the one member taken would otherwise stand
// alone beside a remote share, or is the local user who is not the speaker.
QList<MeetingUser> displayList(const QList<MeetingUser>& roster, const LayoutState& state);

// The placeholder record of quick speed mode.
MeetingUser placeholderMember();

// The name a tile shows: the roster name; for the local user the in-meeting name unless he chose
// his own; the decimal uid when empty.
QString tileName(const MeetingUser& user, uint64_t ownUid, bool customName, const QString& ownMeetingName);

// The widgets of the window the pass lays out. The page stack holds the pages in the window's
// order (0 member grid, 1 share view, then the mode pages named here).
struct PassWidgets {
    QWidget* window = nullptr;
    QStackedWidget* stack = nullptr;
    NCVideoLayoutWidget* videoLayout = nullptr;
    NCVideoLayoutWidget* screenLayout = nullptr;
    QWidget* previous = nullptr;
    QWidget* next = nullptr;
    QLabel* pageLabel = nullptr;
    QWidget* speedTip = nullptr;
    QWidget* audioPage = nullptr;
    QWidget* speedPage = nullptr;
    QWidget* noVideoPage = nullptr;
};

// The share on show: another member's, or the own key while the local user shares (uid 0: none).
struct ShareState {
    bool isShareScreen = false;
    UserKey key;
};

class VideoPass : public QObject {
    Q_OBJECT
public:
    struct Seams {
        // The share on show, read before every pass; without it the pass keeps what setShare said.
        std::function<ShareState()> share;
        // Media are connected (the meeting reached status 7): no subscription and no share play
        // before. Default: connected.
        std::function<bool()> connected;
        // The camera and microphone the user wants open, and the microphone's wish after a
        // failed start.
        std::function<bool()> cameraWanted;
        std::function<bool()> micWanted;
        std::function<void(bool)> setMicWanted;
        // The bottom bar's camera button.
        std::function<bool()> cameraButtonOn;
        std::function<void(bool)> setCameraButton;
        // Height of the bottom bar (the speed card is placed above it).
        std::function<int()> bottomBarHeight;
        // The local uid (default: the process-wide identity).
        std::function<uint64_t()> ownUid;
        // The own name on the tiles and the share titles, refreshed by every pass.
        std::function<void()> refreshOwnName;
    };

    // Re-applying the wanted device after a device error happens once until the wish or the
    // devices change.
    static constexpr int kMicError = 301;
    static constexpr int kCameraError = 302;
    static constexpr int kCameraStreamError = 109;
    static constexpr int kShareStreamError = 110;

    VideoPass(PassMedia* media, const PassWidgets& widgets, Seams seams, QObject* parent = nullptr);
    ~VideoPass() override;

    // ---- page state
    const LayoutState& state() const { return m_state; }
    int pageCount() const { return m_nPageCount; }
    int currentPage() const { return m_state.currentPage; }
    int videoMode() const { return m_state.videoMode; }
    int splitViewCount() const { return m_state.splitViewCount; }
    bool isAudioMode() const { return m_bIsAudioMode; }
    UserKey curShareKey() const { return m_stCurShareKey; }
    // The share on show (another member's, or the own key while the local user shares); key uid
    // 0: nobody. Does not lay out.
    void setShare(bool isShareScreen, const UserKey& key);
    void setNoVideoFilter(bool filter);
    // 4 or 9 tiles per page; a page that no longer exists is pulled back.
    void setSplitViewCount(int count);
    // The device popup's choice: index 0 ("4split") 4 tiles per page, 1 ("9split") 9, 4 (the
    // accepted proposal to go back to 4) 4; other indexes change nothing.
    void changeSplitViewCount(int index);
    // Video (0), quick speed (1) or audio (2): the pages, the share button aside, as the mode
    // wants them; audio drops every subscription.
    void setVideoMode(int mode);
    // The head image of a member's tile.
    void setHeadImage(uint64_t uid, const QString& path);
    // The last display list built.
    QList<MeetingUser> lastDisplay() const { return m_lastDisplay; }
    // Whether the tiles in use no longer follow the current page of the roster.
    bool isPageOrderChanged() const;
    // The last subscription sent (share flag aside).
    std::vector<UserKey> lastSubscription() const { return m_lastSubscription; }

public slots:
    // ---- the pass
    void updateUserLayout();
    // Page count, arrows and label; a page that no longer exists is pulled back.
    void updatePageManageWidget();
    void onPageNext();
    void onPagePrevious();
    void turnToFirstPage();
    void onTabBarIndexChanged(int index);
    // A member change: the pass compares the current page with the tiles in use and rebuilds
    // only when they differ. Applied whenever it arrives, online or not.
    void applyMemberChange(const MeetingUserMap& adds, const MeetingUserMap& dels);

    // ---- playing
    void pStartPlay(const UserKey& key, bool clearFirst);
    // The user's own preview after a join: played in his tile when the page on show holds it. On
    // another page (the meeting joined again while the user looks at page 2) nothing changes; the
    // pass plays it when its page is shown.
    void startOwnPreview();
    void pStopPlay(const UserKey& key, bool checkSharer);
    void pStopPlays(const QList<UserKey>& keys);
    // The tiles of members the roster no longer holds (the placeholder aside) stop and are
    // released, e.g. after the meeting was joined again.
    void removeAbsentPlayers();

    // ---- devices
    void onUserCameraStatusChange(UserKey user, bool closed);
    void onUserMicStatusChange(UserKey user, bool closed);
    void onCameraStatusChange(UserKey user, bool open);
    // The user's camera button: the wish changes and the own tile follows.
    void onChangeVideoStatus(bool on);
    void onVideoError(UserKey user, uint64_t meetingId, int errorType);
    void onSetCameraError();
    void onSetMicError();
    // The devices or the user's wishes changed: a later device error is re-applied again.
    void onDevicesChanged();

signals:
    // The member's record changed (the member list refreshes its row).
    void memberChanged(MeetingUser user);
    // Members with an open microphone.
    void micOpenCountChanged(int count);
    // A sharer left the meeting while his tile was released: the share view goes back to its
    // placeholder (done here when no share seam is given; else the share view's owner does it).
    void shareViewReset(UserKey sharer);
    // The speed card and the split change ask the function toast to close.
    void funcToastHidden(int type);

private:
    uint64_t ownUid() const;
    void syncShare();
    bool connected() const;
    QList<MeetingUser> buildDisplay();
    RosterHead rosterHead() const;
    std::vector<UserKey> tilesInUse() const;
    NCVideoWidget* tileOf(uint64_t uid) const;
    void dressTile(NCVideoWidget* tile, const MeetingUser& user);
    void placeArrows();
    void setPageLabelText();
    void placeSpeedTip();
    void runPass();
    void applyMedia(const LayoutPlan& plan);
    void ownTileOnSharePage();
    void setCameraButtonFromEvent(const UserKey& user, bool closed);

    PassMedia* m_media;
    PassWidgets m_w;
    Seams m_seams;
    LayoutState m_state;
    int m_nPageCount = 1;
    bool m_bIsAudioMode = false;
    UserKey m_stCurShareKey;
    MeetingUserMap m_mapAddUsers;
    MeetingUserMap m_mapDelUsers;
    QMap<uint64_t, QString> m_mapHeadImages;
    QList<MeetingUser> m_lastDisplay;
    std::vector<UserKey> m_lastSubscription;
    // Second of the last change of tiles per page (0: none yet).
    uint32_t m_lastSplitChangeTime = 0;
    bool m_bCameraErrorApplied = false;
    bool m_bMicErrorApplied = false;
    bool m_bInPass = false;
    bool m_bPassAgain = false;
    std::unique_ptr<kelo::tiles::IMemberDirectory> m_directory;
};

} // namespace meetingwindow
} // namespace kelo
