// The tile layout planner of the meeting window: from the display list (the roster as the window
// shows it, in display order) and the page state it works out how many pages there are, which
// members the current page shows, which tiles to release and which to take, the order of the
// tiles and the members whose video to ask for. Plain code without widgets: the window applies
// what a plan says and keeps no layout decisions of its own.
//
// Pages: page 0 is the share page while somebody else shares; the next page (page 0 without a
// remote share) holds the speaker alone when the first member is the speaker; the ordinary pages
// follow with splitViewCount members each. Quick speed mode has exactly one page.
//
// Work per plan is in proportion to the page (and to the change being handled), never to the
// roster: the display list is only indexed, the speaker is known to stand first (the roster has
// one speaker at most and puts it first), and the tiles in use are at most one page.
#pragma once

#include <QList>

#include <cstdint>
#include <vector>

#include "doors/adapter/meeting_user.h"

namespace kelo::meetingwindow {

// Display modes.
constexpr int kVideoModeVideo = 0;
constexpr int kVideoModeQuickSpeed = 1;
constexpr int kVideoModeAudio = 2;

// The placeholder record put first in quick speed mode: never a real member's video.
constexpr uint64_t kPlaceholderUid = 1;

struct LayoutState {
    int videoMode = kVideoModeVideo;
    int splitViewCount = 4;  // 4 or 9 tiles per page
    int currentPage = 0;     // 0-based, as the window holds it (share page included)
    bool noVideoFilter = false;
    // A screen share is on show (whoever shares) and who shares (uid 0: nobody).
    bool isShareScreen = false;
    uint64_t shareUid = 0;
    uint64_t ownUid = 0;

    // Somebody other than the local user shares: page 0 is then the share page.
    bool remoteShare() const { return isShareScreen && shareUid != 0 && shareUid != ownUid; }
    // The index of the current page among the member pages (-1: the share page).
    int memberPage() const { return remoteShare() ? currentPage - 1 : currentPage; }
};

// What the roster (not the display list) says about its first entry, for the page count.
struct RosterHead {
    bool empty = true;
    bool firstIsSpeaker = false;
};

struct LayoutPlan {
    // The current page differs from the tiles in use (or the refresh was not caused by a member
    // change): the window releases removeKeys' tiles and takes tiles for addList, in order.
    bool rebuild = false;
    std::vector<UserKey> removeKeys;
    QList<MeetingUser> addList;
    // Every member of the current page in page order: the tiles are sorted by it.
    std::vector<UserKey> order;
    // The members whose video to ask for; never the local user nor the placeholder.
    std::vector<UserKey> subscription;
};

// The pages for a display list (see the header comment); 0 only with the no-video filter on,
// nobody with video, no speaker and no remote share.
int pageCount(const QList<MeetingUser>& display, const RosterHead& roster, const LayoutState& state);

// The current page once the page count changed: a page past the end goes back to the last one
// (page 0 when there are none); a page that exists is kept.
int repairedPage(int currentPage, int pageCount);

// The members on member page p (LayoutState::memberPage) of list, in display order; empty for a
// negative page or a page past the end.
QList<MeetingUser> pageSlice(const QList<MeetingUser>& list, int page, int splitViewCount, int videoMode);

// Whether the key may be asked for as a remote video: not the local user, not the placeholder,
// not nobody.
bool isSubscribable(const UserKey& key, uint64_t ownUid);

class LayoutPlanner {
public:
    // Plans the pass for the current page. tiles: the keys of the tiles in use on the member tile
    // container (any order); adds and dels: the members added and removed by the member change
    // being handled, both empty for a refresh that is not caused by a member change.
    static LayoutPlan plan(const QList<MeetingUser>& display, const LayoutState& state,
                           const std::vector<UserKey>& tiles, const MeetingUserMap& adds = MeetingUserMap(),
                           const MeetingUserMap& dels = MeetingUserMap());

    // Whether a member change alters what the current page shows: the page's members differ from
    // the tiles in use, or there is no tile yet, or it is not a member change at all.
    static bool pageChanged(const QList<MeetingUser>& display, const LayoutState& state,
                            const std::vector<UserKey>& tiles, const MeetingUserMap& adds,
                            const MeetingUserMap& dels);

    // Whether the tiles in use, in their order, no longer follow the current page of the roster
    // (sliced with the speaker rule; the page counted without the share page while a share
    // shows, whoever shares): some position both hold has different members.
    static bool pageOrderChanged(const QList<MeetingUser>& roster, const LayoutState& state,
                                 const std::vector<uint64_t>& tileUidsInOrder);
};

} // namespace kelo::meetingwindow
