/*
 * Works out page numbers and tile changes as plain calculations on the lists passed in; nothing is
 * remembered between calls. pageCount and repairedPage settle which pages exist, pageSlice turns a
 * member page into a run of the display list, and LayoutPlanner::plan compares that run with the
 * tiles in use to fill the release, take, order and subscription lists. Tiles and members are
 * matched by uid alone.
 */
#include "meeting/window/layout_planner.h"

#include <algorithm>
#include <cmath>

namespace kelo::meetingwindow {

namespace {

// Only the first entry is looked at: a speaker further down the list gets no page of their own.
bool firstIsSpeaker(const QList<MeetingUser>& list) {
    return !list.isEmpty() && list.first().speaker == kMemberSpeaker;
}

// The uids of a page or of the tiles in use, sorted, for lookups (a page holds at most a few
// members, so this stays cheap).
std::vector<uint64_t> sortedUids(const QList<MeetingUser>& users) {
    std::vector<uint64_t> uids;
    uids.reserve(static_cast<size_t>(users.size()));
    for (const MeetingUser& user : users) uids.push_back(user.uid);
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    return uids;
}

std::vector<uint64_t> sortedUids(const std::vector<UserKey>& keys) {
    std::vector<uint64_t> uids;
    uids.reserve(keys.size());
    for (const UserKey& key : keys) uids.push_back(key.uid);
    std::sort(uids.begin(), uids.end());
    uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
    return uids;
}

bool holds(const std::vector<uint64_t>& sorted, uint64_t uid) {
    return std::binary_search(sorted.begin(), sorted.end(), uid);
}

// Entries [from, to) of list, clipped to its end.
QList<MeetingUser> range(const QList<MeetingUser>& list, long long from, long long to) {
    // from must not be negative; pageSlice sees to that by refusing negative pages. A from past
    // the end gives an empty list.
    QList<MeetingUser> out;
    const long long end = std::min<long long>(to, list.size());
    for (long long i = from; i < end; ++i) out.append(list.at(static_cast<int>(i)));
    return out;
}

// needCamera is false for the speaker page and for quick speed, so a member shown there is asked
// for even with the camera closed.
void addSubscription(LayoutPlan& plan, const MeetingUser& user, uint64_t ownUid, bool needCamera) {
    const UserKey key = user.key();
    if (!isSubscribable(key, ownUid)) return;
    if (needCamera && user.camera != kMemberDeviceOpen) return;
    plan.subscription.push_back(key);
}

} // namespace

int pageCount(const QList<MeetingUser>& display, const RosterHead& roster, const LayoutState& state) {
    // The fallback of 4 is the same in pageSlice and plan; if they differed, the page count would
    // not fit the slices.
    const int split = state.splitViewCount > 0 ? state.splitViewCount : 4;
    int n = display.size();
    int extra = 0;
    if (n > 0) {
        if (state.videoMode == kVideoModeQuickSpeed) {
            n = 0;
            extra = 1;
        } else {
            // Example: 10 entries with the speaker first, split 4 and a remote share. The speaker
            // leaves n at 9, the share brings extra to 2, and (9 + 3) / 4 = 3 ordinary pages make
            // 5 in all.
            if (!roster.empty && roster.firstIsSpeaker) {
                extra = 1;
                n -= 1;
            }
            if (state.remoteShare()) extra += 1;
        }
    }
    // n is 0 here when the display list is empty or held only the speaker, so extra is counted
    // afresh instead of added to. The n of -1 yields no ordinary pages, just as 0 does.
    if (state.noVideoFilter && n == 0 && state.videoMode != kVideoModeQuickSpeed) {
        extra = 0;
        if (!roster.empty && roster.firstIsSpeaker) {
            extra = 1;
            n = -1;
        }
        if (state.remoteShare()) extra += 1;
        if (roster.empty && !state.isShareScreen && state.shareUid == 0) {
            n = 0;
            extra = 1;
        }
    }
    const int pages = n > 0 ? (n + split - 1) / split : 0;
    return pages + extra;
}

int repairedPage(int currentPage, int pageCount) {
    if (currentPage < 0) return 0;
    if (currentPage < pageCount) return currentPage;
    // Page 5 of 3 becomes page 2, the last one.
    return pageCount > 0 ? pageCount - 1 : 0;
}

QList<MeetingUser> pageSlice(const QList<MeetingUser>& list, int page, int splitViewCount, int videoMode) {
    if (list.isEmpty() || page < 0) return {};
    const long long split = splitViewCount > 0 ? splitViewCount : 4;
    // With split 4 and the speaker at entry 0, page 1 takes entries 1 to 4 and page 2 entries 5 to
    // 8. Without a leading speaker, page 1 takes entries 4 to 7.
    if (firstIsSpeaker(list)) {
        if (page == 0) {
            if (videoMode == kVideoModeQuickSpeed) return list;
            return {list.first()};
        }
        // The ordinary pages count the members after the speaker.
        return range(list, 1 + split * (page - 1), 1 + split * page);
    }
    return range(list, split * page, split * (page + 1));
}

bool isSubscribable(const UserKey& key, uint64_t ownUid) {
    return key.uid != 0 && key.uid != kPlaceholderUid && key.uid != ownUid;
}

bool LayoutPlanner::pageOrderChanged(const QList<MeetingUser>& roster, const LayoutState& state,
                                     const std::vector<uint64_t>& tileUidsInOrder) {
    const int page = state.isShareScreen ? state.currentPage - 1 : state.currentPage;
    const QList<MeetingUser> slice = pageSlice(roster, page, state.splitViewCount, kVideoModeVideo);
    // Only positions that both lists have are compared. A member more or less at the end is
    // therefore no order change, and neither is the share page, whose slice is empty.
    const std::size_t both = std::min<std::size_t>(static_cast<std::size_t>(slice.size()), tileUidsInOrder.size());
    for (std::size_t i = 0; i < both; ++i) {
        if (slice.at(static_cast<int>(i)).uid != tileUidsInOrder[i]) return true;
    }
    return false;
}

bool LayoutPlanner::pageChanged(const QList<MeetingUser>& display, const LayoutState& state,
                                const std::vector<UserKey>& tiles, const MeetingUserMap& adds,
                                const MeetingUserMap& dels) {
    if (adds.empty() && dels.empty()) return true;  // not a member change: always rebuilt
    if (tiles.empty()) return true;
    const QList<MeetingUser> model = pageSlice(display, state.memberPage(), state.splitViewCount, state.videoMode);
    // Sorted lists without duplicates are compared, so tiles in another order, or a uid listed
    // twice, do not cause a rebuild.
    return sortedUids(model) != sortedUids(tiles);
}

LayoutPlan LayoutPlanner::plan(const QList<MeetingUser>& display, const LayoutState& state,
                               const std::vector<UserKey>& tiles, const MeetingUserMap& adds,
                               const MeetingUserMap& dels) {
    LayoutPlan plan;
    if (state.videoMode == kVideoModeAudio) return plan;  // no tiles change, no video is asked for

    const int page = state.memberPage();
    const int split = state.splitViewCount > 0 ? state.splitViewCount : 4;
    const QList<MeetingUser> model = pageSlice(display, page, split, state.videoMode);

    // Without a rebuild removeKeys and addList stay empty, but order and subscription are still
    // filled below, so a camera opened on an unchanged page reaches the subscription.
    plan.rebuild = pageChanged(display, state, tiles, adds, dels);
    if (plan.rebuild) {
        const std::vector<uint64_t> modelUids = sortedUids(model);
        const std::vector<uint64_t> tileUids = sortedUids(tiles);
        // On the share page the member page is -1 and the model empty, so each tile in use ends up
        // in removeKeys.
        for (const UserKey& tile : tiles) {
            if (!holds(modelUids, tile.uid)) plan.removeKeys.push_back(tile);
        }
        // Keeps a uid that occurs twice in the model from taking two tiles.
        std::vector<uint64_t> taken;
        for (const MeetingUser& user : model) {
            if (holds(tileUids, user.uid)) continue;
            if (std::find(taken.begin(), taken.end(), user.uid) != taken.end()) continue;
            taken.push_back(user.uid);
            plan.addList.append(user);
        }
    }

    if (state.videoMode == kVideoModeQuickSpeed) {
        // Quick speed shows only the few members of its own list, all of them on one page.
        for (const MeetingUser& user : display) {
            plan.order.push_back(user.key());
            addSubscription(plan, user, state.ownUid, false);
        }
        return plan;
    }
    // page counts member pages, so this is the speaker's page with or without a share page before
    // it.
    if (firstIsSpeaker(display) && page == 0) {
        plan.order.push_back(display.first().key());
        addSubscription(plan, display.first(), state.ownUid, false);
        return plan;
    }
    for (const MeetingUser& user : model) {
        plan.order.push_back(user.key());
        addSubscription(plan, user, state.ownUid, true);
    }
    return plan;
}

} // namespace kelo::meetingwindow
