// The tile layout planner: page counts, the page slice with the speaker and share pages, the
// tiles to take and release after member changes, and the video asked for, over tables of
// rosters, pages, modes and tiles per page.
#include <QtTest>

#include <algorithm>

#include "meeting/window/layout_planner.h"

namespace mw = kelo::meetingwindow;

namespace layout_planner_test {

// Cut to 32 bits this would become 7000000000 - 4294967296 = 2705032704, so a planner that narrows
// a uid no longer recognises the own user.
constexpr uint64_t kOwn = 7000000000ULL;  // above 32 bits on purpose

// The defaults give a member with an open camera who is not the speaker, the plain case in most
// tables.
MeetingUser member(uint64_t uid, bool cameraOpen = true, bool speaker = false) {
    MeetingUser user(uid, 1, cameraOpen ? kMemberDeviceOpen : kMemberDeviceClosed, 0, 0, 0, QString());
    user.speaker = speaker ? kMemberSpeaker : 0;
    return user;
}

// Members 101.. in display order, cameras open; speakerFirst makes the first one the speaker.
QList<MeetingUser> roster(int count, bool speakerFirst = false) {
    // Uids follow the index, so index 4 is member 105. This lets the tables name a page's content
    // directly: four per page puts 101 to 104 on page 0.
    QList<MeetingUser> list;
    for (int i = 0; i < count; ++i) list.append(member(101 + static_cast<uint64_t>(i), true, speakerFirst && i == 0));
    return list;
}

// Reduces keys to uids, so that expected values can be written as plain numbers; the other parts
// of a key are not compared.
QList<uint64_t> uids(const std::vector<UserKey>& keys) {
    QList<uint64_t> out;
    for (const UserKey& key : keys) out.append(key.uid);
    return out;
}

QList<uint64_t> uids(const QList<MeetingUser>& users) {
    QList<uint64_t> out;
    for (const MeetingUser& user : users) out.append(user.uid);
    return out;
}

// Both ends are included: range(105, 105) is the single member 105.
QList<uint64_t> range(uint64_t first, uint64_t last) {
    QList<uint64_t> out;
    for (uint64_t uid = first; uid <= last; ++uid) out.append(uid);
    return out;
}

// The keys must equal those that member() yields for the same uid. Otherwise the planner would
// take each tile for a stranger's, release it and take it again.
std::vector<UserKey> tilesOf(const QList<uint64_t>& list) {
    std::vector<UserKey> keys;
    for (uint64_t uid : list) keys.push_back(UserKey(uid, 0, 1));
    return keys;
}

// Works on a copy, so the caller's list keeps its order.
QList<uint64_t> sorted(QList<uint64_t> list) {
    std::sort(list.begin(), list.end());
    return list;
}

// A sharer of 0 means that nobody shares; other values set the flag and the uid together, so the
// two cannot disagree. Fields not set here, such as noVideoFilter, keep their defaults.
mw::LayoutState state(int page, int split, int mode = mw::kVideoModeVideo, uint64_t sharer = 0) {
    mw::LayoutState st;
    st.currentPage = page;
    st.splitViewCount = split;
    st.videoMode = mode;
    st.isShareScreen = sharer != 0;
    st.shareUid = sharer;
    st.ownUid = kOwn;
    return st;
}

// Wraps one member in the map form in which the planner takes joined and left members, filed under
// the member's own key.
MeetingUserMap changeOf(const MeetingUser& user) {
    MeetingUserMap map;
    map.emplace(user.key(), user);
    return map;
}

} // namespace layout_planner_test

using namespace layout_planner_test;
using UidList = QList<uint64_t>;
// Registers the list type, so that it can be a column of a QTest table. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(UidList)

class LayoutPlannerTest : public QObject {
    Q_OBJECT
private slots:
    // Members x speaker x share x mode x filter x split: the page count and the current page
    // once repaired.
    void pageCounts_data() {
        // The pages column is the sum of one page for a remote share, one for a speaker in first
        // place, and the remaining members divided by the split and rounded up.
        QTest::addColumn<int>("members");
        QTest::addColumn<bool>("speakerFirst");
        QTest::addColumn<bool>("remoteShare");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("filterEmpty");
        QTest::addColumn<int>("split");
        QTest::addColumn<int>("pages");
        QTest::newRow("empty roster") << 0 << false << false << 0 << false << 4 << 0;
        QTest::newRow("one") << 1 << false << false << 0 << false << 4 << 1;
        QTest::newRow("four fill one page") << 4 << false << false << 0 << false << 4 << 1;
        QTest::newRow("five: last page partial") << 5 << false << false << 0 << false << 4 << 2;
        // The speaker takes a page alone and the other four fill one more: 1 + 4/4 = 2. With a
        // sixth member, in the next row, five remain and need two pages, which makes 3.
        QTest::newRow("five, speaker first") << 5 << true << false << 0 << false << 4 << 2;
        QTest::newRow("six, speaker first") << 6 << true << false << 0 << false << 4 << 3;
        QTest::newRow("five, remote share") << 5 << false << true << 0 << false << 4 << 3;
        // Both special pages count: 1 for the share, 1 for the speaker, and 2 for the remaining
        // five members.
        QTest::newRow("speaker and share") << 6 << true << true << 0 << false << 4 << 4;
        QTest::newRow("ten at nine") << 10 << false << false << 0 << false << 9 << 2;
        // 5000 / 9 is 555.6, rounded up to 556. At four per page the division is exact, so no
        // extra page may appear: 1250.
        QTest::newRow("5000 at nine") << 5000 << false << false << 0 << false << 9 << 556;
        QTest::newRow("5000 at four") << 5000 << false << false << 0 << false << 4 << 1250;
        QTest::newRow("quick speed") << 3 << false << false << 1 << false << 4 << 1;
        QTest::newRow("filter, nobody with video") << 3 << false << false << 0 << true << 4 << 0;
        // An empty roster under the filter still gives one page, while a roster whose members are
        // all hidden gives none. The planner tells the two apart by the roster head, since the
        // display list is empty in both.
        QTest::newRow("filter, empty roster") << 0 << false << false << 0 << true << 4 << 1;
        // All members are hidden, so the share's page is the only one left.
        QTest::newRow("filter, only the share") << 3 << false << true << 0 << true << 4 << 1;
    }
    void pageCounts() {
        QFETCH(int, members);
        QFETCH(bool, speakerFirst);
        QFETCH(bool, remoteShare);
        QFETCH(int, mode);
        QFETCH(bool, filterEmpty);
        QFETCH(int, split);
        QFETCH(int, pages);
        // filterEmpty: the no-video filter hides every member of the roster.
        const QList<MeetingUser> all = roster(members, speakerFirst);
        // The display list is what remains after filtering, here all or nothing; the head below
        // still describes the unfiltered roster.
        const QList<MeetingUser> display = filterEmpty ? QList<MeetingUser>() : all;
        mw::RosterHead head;
        head.empty = all.isEmpty();
        head.firstIsSpeaker = speakerFirst;
        // Uid 900 is a sharer other than the own user, which is what makes the share remote and
        // gives it a page.
        mw::LayoutState st = state(0, split, mode, remoteShare ? 900 : 0);
        // The flag goes with the emptied list: without it, an empty display would look like
        // members missing for another reason.
        st.noVideoFilter = filterEmpty;
        QCOMPARE(mw::pageCount(display, head, st), pages);
    }

    // The page is held within 0 and the last page, pages - 1.
    void repairedPages() {
        QCOMPARE(mw::repairedPage(0, 3), 0);
        QCOMPARE(mw::repairedPage(2, 3), 2);
        QCOMPARE(mw::repairedPage(5, 3), 2);  // members left: back to the last page
        // With no pages the last page would be -1; the result has to stay a valid index, so it is
        // 0.
        QCOMPARE(mw::repairedPage(3, 0), 0);
        QCOMPARE(mw::repairedPage(-1, 2), 0);
    }

    // Members x page x mode x split x share: what the page shows, the order and the video asked
    // for, starting from no tiles.
    void pages_data() {
        // In video mode a page starts at its number times the split. Share and speaker pages come
        // first and shift that start. The shown column is what gets tiles, the subscribed column
        // the part of it whose remote video is asked for.
        QTest::addColumn<QList<MeetingUser>>("display");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("split");
        QTest::addColumn<int>("mode");
        QTest::addColumn<uint64_t>("sharer");
        QTest::addColumn<UidList>("shown");
        QTest::addColumn<UidList>("subscribed");

        QTest::newRow("five, page 0") << roster(5) << 0 << 4 << 0 << uint64_t(0) << range(101, 104) << range(101, 104);
        // Page 1 starts at index 1 x 4 = 4, which leaves only the fifth member, 105.
        QTest::newRow("five, last partial page") << roster(5) << 1 << 4 << 0 << uint64_t(0) << range(105, 105)
                                                  << range(105, 105);
        // Page 2 would start at index 8 of five members. The planner returns an empty page and
        // does not correct the number; that is left to repairedPage().
        QTest::newRow("five, page past the end") << roster(5) << 2 << 4 << 0 << uint64_t(0) << UidList() << UidList();
        QTest::newRow("twelve at nine, page 1") << roster(12) << 1 << 9 << 0 << uint64_t(0) << range(110, 112)
                                                 << range(110, 112);
        // The speaker's page holds one tile even though the split would allow four.
        QTest::newRow("speaker alone on page 0") << roster(5, true) << 0 << 4 << 0 << uint64_t(0) << range(101, 101)
                                                  << range(101, 101);
        // After the speaker at index 0, page 1 starts at index 1 and runs from 102 to 105. In the
        // next row page 2 starts at 1 + 4 = 5, which is 106.
        QTest::newRow("after the speaker") << roster(6, true) << 1 << 4 << 0 << uint64_t(0) << range(102, 105)
                                            << range(102, 105);
        QTest::newRow("after the speaker, partial") << roster(6, true) << 2 << 4 << 0 << uint64_t(0)
                                                     << range(106, 106) << range(106, 106);
        // The share's page has no member tiles, and no member video is asked for while it is open.
        QTest::newRow("share page") << roster(5) << 0 << 4 << 0 << uint64_t(900) << UidList() << UidList();
        // Page 0 belongs to the share, so page 1 starts again at the first member.
        QTest::newRow("first page after the share") << roster(5) << 1 << 4 << 0 << uint64_t(900) << range(101, 104)
                                                     << range(101, 104);
        // The sharer is the own user here, so no page is reserved and page 0 shows members as
        // usual.
        QTest::newRow("own share is no share page") << roster(5) << 0 << 4 << 0 << kOwn << range(101, 104)
                                                     << range(101, 104);
        QTest::newRow("empty roster") << QList<MeetingUser>() << 0 << 4 << 0 << uint64_t(0) << UidList() << UidList();
        QTest::newRow("audio mode asks for nothing") << roster(5) << 0 << 4 << 2 << uint64_t(0) << UidList()
                                                      << UidList();

        // The own tile and the placeholder are shown, but never asked for as remote video.
        QList<MeetingUser> withOwn = roster(3);
        // Put in the middle, so the row also shows that the own tile keeps its place in the order
        // while it drops out of the subscription.
        withOwn.insert(1, member(kOwn));
        QTest::newRow("own key on the page") << withOwn << 0 << 4 << 0 << uint64_t(0)
                                              << (UidList{101, kOwn, 102, 103}) << (UidList{101, 102, 103});
        // The placeholder is shown as uid 1 beside the own tile. Neither has remote video, so the
        // subscription stays empty.
        QList<MeetingUser> speed{member(mw::kPlaceholderUid), member(kOwn)};
        QTest::newRow("quick speed, alone with camera") << speed << 0 << 4 << 1 << uint64_t(0)
                                                         << (UidList{1, kOwn}) << UidList();
        QList<MeetingUser> ownSpeaker = roster(3);
        // The own user as speaker fills page 0 alone, which leaves a page with a tile and nothing
        // to ask for.
        ownSpeaker.prepend(member(kOwn, true, true));
        QTest::newRow("own key as speaker") << ownSpeaker << 0 << 4 << 0 << uint64_t(0) << (UidList{kOwn})
                                             << UidList();
        // Two things differ from video mode here: the speaker shares the page with the own tile,
        // and is asked for although the camera is closed.
        QList<MeetingUser> speedSpeaker{member(101, false, true), member(kOwn)};
        QTest::newRow("quick speed, speaker camera closed") << speedSpeaker << 0 << 4 << 1 << uint64_t(0)
                                                             << (UidList{101, kOwn}) << (UidList{101});
        QList<MeetingUser> closed = roster(4);
        // Index 1 is member 102, who keeps a tile but is missing from the subscription.
        closed[1].camera = kMemberDeviceClosed;
        QTest::newRow("closed camera shown, not asked for") << closed << 0 << 4 << 0 << uint64_t(0)
                                                             << range(101, 104) << (UidList{101, 103, 104});
    }
    void pages() {
        QFETCH(QList<MeetingUser>, display);
        QFETCH(int, page);
        QFETCH(int, split);
        QFETCH(int, mode);
        QFETCH(uint64_t, sharer);
        QFETCH(UidList, shown);
        QFETCH(UidList, subscribed);
        // The empty tile list makes this a first pass, in which everything on the page is new.
        const mw::LayoutPlan plan = mw::LayoutPlanner::plan(display, state(page, split, mode, sharer), {});
        QCOMPARE(uids(plan.order), shown);
        QCOMPARE(uids(plan.subscription), subscribed);
        // For audio mode only the empty order and subscription are checked; the tile fields are
        // left out of the comparison.
        if (mode != mw::kVideoModeAudio) {
            QVERIFY(plan.rebuild);
            QVERIFY(plan.removeKeys.empty());
            // With no tiles in use there is nothing to keep, so the tiles to take are the whole
            // page in display order.
            QCOMPARE(uids(plan.addList), shown);
        }
    }

    // A member change on a page with tiles: what is released and taken, and whether the page is
    // rebuilt at all.
    void changes_data() {
        // Each row is a roster before and after one member joins or leaves. The added column says
        // which of the two happened to the changed member, who need not be on the page being
        // looked at.
        QTest::addColumn<QList<MeetingUser>>("before");
        QTest::addColumn<QList<MeetingUser>>("after");
        QTest::addColumn<MeetingUser>("changed");
        QTest::addColumn<bool>("added");
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("split");
        QTest::addColumn<bool>("rebuild");
        QTest::addColumn<UidList>("removed");
        QTest::addColumn<UidList>("taken");

        QList<MeetingUser> nine = roster(9);
        // A copy, so that nine stays the roster before the change. The new member comes last, at
        // index 9, which is on page 2 and leaves page 0 alone.
        QList<MeetingUser> nineLater = nine;
        nineLater.append(member(500));
        QTest::newRow("join on a later page") << nine << nineLater << member(500) << true << 0 << 4 << false
                                              << UidList() << UidList();
        QList<MeetingUser> nineEarly = nine;
        // Page 0 becomes 101, 500, 102, 103, so 104 is pushed off it.
        nineEarly.insert(1, member(500));
        QTest::newRow("join on the page") << nine << nineEarly << member(500) << true << 0 << 4 << true
                                          << (UidList{104}) << (UidList{500});
        // Page 1 held 105 to 108 and now holds 104 to 107: the joining member is not on it, yet
        // one tile goes and another comes.
        QTest::newRow("join before the page shifts it") << nine << nineEarly << member(500) << true << 1 << 4
                                                        << true << (UidList{108}) << (UidList{104});
        QList<MeetingUser> fiveLeft = roster(5);
        // With 101 gone the other four fit on page 0. Page 1 is left empty, so 105 loses the tile
        // there and nobody takes it.
        fiveLeft.removeAt(0);
        QTest::newRow("leave before a partial page") << roster(5) << fiveLeft << member(101) << false << 1 << 4
                                                     << true << (UidList{105}) << UidList();
        QList<MeetingUser> eightLeft = roster(8);
        // Index 2 is member 103. Page 0 becomes 101, 102, 104, 105, so the free tile goes to 105.
        eightLeft.removeAt(2);
        QTest::newRow("leave on the page pulls the next in") << roster(8) << eightLeft << member(103) << false << 0
                                                             << 4 << true << (UidList{103}) << (UidList{105});
        QList<MeetingUser> fifteen = roster(15);
        QList<MeetingUser> fifteenLeft = fifteen;
        // At nine per page member 115 sits on page 1, so page 0 has nothing to do.
        fifteenLeft.removeLast();
        QTest::newRow("leave on a later page") << fifteen << fifteenLeft << member(115) << false << 0 << 9 << false
                                               << UidList() << UidList();
        QList<MeetingUser> speaker = roster(6, true);
        QList<MeetingUser> speakerJoin = speaker;
        // Page 1 follows the speaker and held 102 to 105. With the new member at index 2 it is
        // 102, 500, 103, 104, so 105 is released.
        speakerJoin.insert(2, member(500));
        QTest::newRow("join after the speaker") << speaker << speakerJoin << member(500) << true << 1 << 4 << true
                                                << (UidList{105}) << (UidList{500});
        // The same join seen from page 0, which holds only the speaker and is not touched by
        // anyone behind.
        QTest::newRow("join behind the speaker page") << speaker << speakerJoin << member(500) << true << 0 << 4
                                                      << false << UidList() << UidList();
    }
    // Plans twice with the same state: first for the old roster with no tiles, to get the tiles in
    // use, then for the new roster with those tiles and the change.
    void changes() {
        QFETCH(QList<MeetingUser>, before);
        QFETCH(QList<MeetingUser>, after);
        QFETCH(MeetingUser, changed);
        QFETCH(bool, added);
        QFETCH(int, page);
        QFETCH(int, split);
        QFETCH(bool, rebuild);
        QFETCH(UidList, removed);
        QFETCH(UidList, taken);

        const mw::LayoutState st = state(page, split);
        const mw::LayoutPlan first = mw::LayoutPlanner::plan(before, st, {});
        const std::vector<UserKey> tiles = tilesOf(uids(first.addList));
        const MeetingUserMap change = changeOf(changed);
        // The member goes into either the joined or the left map, and the other one stays empty.
        const mw::LayoutPlan plan = mw::LayoutPlanner::plan(after, st, tiles, added ? change : MeetingUserMap(),
                                                            added ? MeetingUserMap() : change);
        QCOMPARE(plan.rebuild, rebuild);
        QCOMPARE(uids(plan.removeKeys), removed);
        QCOMPARE(uids(plan.addList), taken);

        // Applying the plan leaves exactly the page's members on tiles.
        QList<uint64_t> applied = uids(tiles);
        // Released tiles are taken out before the new ones are added. New members land at the end,
        // as in 101, 102, 103, 500, while the page order is 101, 500, 102, 103; this is why both
        // lists are sorted before comparing.
        for (uint64_t uid : uids(plan.removeKeys)) applied.removeAll(uid);
        applied += uids(plan.addList);
        const mw::LayoutPlan fresh = mw::LayoutPlanner::plan(after, st, {});
        QCOMPARE(sorted(applied), sorted(uids(fresh.order)));
        // The order and the subscription are those of a pass from scratch.
        QCOMPARE(uids(plan.order), uids(fresh.order));
        // Also holds in rows that expect no rebuild: the plan fills in the order and subscription
        // even when the tiles stay as they are.
        QCOMPARE(uids(plan.subscription), uids(fresh.subscription));
    }

    // A refresh that is not a member change rebuilds, but still takes no tile twice.
    void refreshKeepsTiles() {
        // Six members at four per page put 101 to 104 on page 0, the same four that already have
        // tiles. Both change maps are left out, which marks the call as a plain refresh.
        const QList<MeetingUser> display = roster(6);
        const mw::LayoutPlan plan =
            mw::LayoutPlanner::plan(display, state(0, 4), tilesOf(UidList{101, 102, 103, 104}));
        QVERIFY(plan.rebuild);
        QVERIFY(plan.removeKeys.empty());
        QVERIFY(plan.addList.isEmpty());
        // The subscription lists the whole page, not just new tiles, so it is complete although
        // nothing was added.
        QCOMPARE(uids(plan.subscription), range(101, 104));
    }

    // Members who leave until the current page no longer exists: the repaired page shows the
    // last members, and the stale tiles go.
    void pageBeyondTheEnd() {
        const QList<MeetingUser> display = roster(5);
        mw::RosterHead head{false, false};
        // Page 3 starts at index 12, where members 113 and 114 sat while the roster was longer;
        // the tiles used below are theirs.
        mw::LayoutState st = state(3, 4);
        const int pages = mw::pageCount(display, head, st);
        QCOMPARE(pages, 2);
        // Without the repair, page 3 lies past the five members, so the plan finds nobody to put
        // on a tile.
        QCOMPARE(mw::LayoutPlanner::plan(display, st, tilesOf(UidList{113, 114})).addList.size(), 0);
        // The repair must come before planning: it turns page 3 of 2 into page 1, the last that
        // exists.
        st.currentPage = mw::repairedPage(st.currentPage, pages);
        const mw::LayoutPlan plan = mw::LayoutPlanner::plan(display, st, tilesOf(UidList{113, 114}),
                                                            changeOf(member(113)), MeetingUserMap());
        QVERIFY(plan.rebuild);
        // Neither member is in the roster any more, so both tiles go. Page 1 starts at index 4 and
        // takes 105.
        QCOMPARE(uids(plan.removeKeys), (UidList{113, 114}));
        QCOMPARE(uids(plan.addList), (UidList{105}));
    }

    // The tiles in use, in order, against the roster's current page (the speaker rule; the share
    // page counted while a share shows, whoever shares).
    void pageOrder_data() {
        // The tiles column holds the uids on tiles in their present order. The changed column says
        // whether that order departs from the roster's page.
        QTest::addColumn<QList<MeetingUser>>("list");
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("share");
        QTest::addColumn<QList<uint64_t>>("tiles");
        QTest::addColumn<bool>("changed");
        QTest::newRow("in order") << roster(5) << 0 << false << QList<uint64_t>{101, 102, 103, 104} << false;
        QTest::newRow("two swapped") << roster(5) << 0 << false << QList<uint64_t>{101, 103, 102, 104} << true;
        // Only as many places as there are tiles are compared, so a shorter list that begins the
        // same is not a change.
        QTest::newRow("fewer tiles, same start") << roster(5) << 0 << false << QList<uint64_t>{101, 102} << false;
        QTest::newRow("second page") << roster(5) << 1 << false << QList<uint64_t>{105} << false;
        // The share takes page 0, so page 1 is compared with the roster from its first member.
        QTest::newRow("share page first") << roster(5) << 1 << true << QList<uint64_t>{101, 102, 103, 104} << false;
        QTest::newRow("speaker alone first") << roster(5, true) << 0 << false << QList<uint64_t>{101} << false;
        // The page belongs to 101 as the speaker, so a tile for 102 there is out of order.
        QTest::newRow("speaker page holds another") << roster(5, true) << 0 << false << QList<uint64_t>{102} << true;
        QTest::newRow("after the speaker") << roster(5, true) << 1 << false << QList<uint64_t>{102, 103, 104, 105}
                                           << false;
        // With no tiles there is nothing to compare, so no change is reported.
        QTest::newRow("no tiles") << roster(5) << 0 << false << QList<uint64_t>{} << false;
    }
    void pageOrder() {
        QFETCH(QList<MeetingUser>, list);
        QFETCH(int, page);
        QFETCH(bool, share);
        QFETCH(QList<uint64_t>, tiles);
        QFETCH(bool, changed);
        // Built by hand and not with state(), so the split keeps its default. The rows count on
        // four per page: the second page of five members starts at 105.
        mw::LayoutState st;
        st.currentPage = page;
        st.isShareScreen = share;
        st.shareUid = share ? 900 : 0;
        st.ownUid = kOwn;
        // This check takes plain uids rather than keys, so the list is copied into a vector of
        // them.
        QCOMPARE(mw::LayoutPlanner::pageOrderChanged(list, st, std::vector<uint64_t>(tiles.begin(), tiles.end())),
                 changed);
    }

    // Three keys are refused whatever the camera does: the own one, the placeholder's and the
    // empty one.
    void subscribable() {
        QVERIFY(!mw::isSubscribable(UserKey(kOwn, 0, 1), kOwn));
        QVERIFY(!mw::isSubscribable(UserKey(mw::kPlaceholderUid, 0, 1), kOwn));
        QVERIFY(!mw::isSubscribable(UserKey(), kOwn));
        // Adding 2^32 leaves the low 32 bits as they are, so a narrowed comparison would take this
        // uid for the own one and refuse it.
        QVERIFY(mw::isSubscribable(UserKey(kOwn + (1ULL << 32), 0, 1), kOwn));  // no 32-bit cut
    }
};

// Runs without a GUI application, since the planner works on plain lists and states and needs no
// window.
QTEST_GUILESS_MAIN(LayoutPlannerTest)
#include "layout_planner_test.moc"
