// The meeting window's video pass over a scripted roster and meeting: which members get tiles on
// the member grid for each roster, page, mode and tiles per page, which video is asked for and
// played, what a member change leaves playing, and how cameras, video errors and device errors
// are followed.
#include <QRegularExpression>
#include <QtTest>

#include <QLabel>
#include <QStackedWidget>
#include <QTextBrowser>

#include <norvicore/proto_my_info.h>
#include <support/manual_clock.h>

#include "media/layout/nc_video_layout_widget.h"
#include "media/video/nc_video_top_widget.h"
#include "media/video/nc_video_widget.h"
#include "tile_test_support.h"
#include "widget_test_support.h"
#include "meeting/window/video_pass.h"

using kelo::meetingwindow::PassMedia;
using kelo::meetingwindow::PassWidgets;
using kelo::meetingwindow::VideoPass;

namespace meeting_video_pass_test {

constexpr uint64_t kOwn = 500;
constexpr int kOwnDt = 4;

// The meeting as the pass sees it: a roster the test writes and every call as one line.
class ScriptedMedia : public PassMedia {
public:
    QList<MeetingUser> members() const override { return roster; }
    MeetingUser member(uint64_t uid) const override {
        for (const MeetingUser& u : roster)
            if (u.uid == uid) return u;
        return MeetingUser();
    }
    int memberCount() const override { return roster.size(); }
    int micOpenCount() const override {
        return int(std::count_if(roster.begin(), roster.end(), [](const MeetingUser& u) { return u.mic == 0; }));
    }
    bool isCustomName() const override { return false; }
    QString ownMeetingName() const override { return ownName; }
    void startPlay(const UserKey& key, kelo::video::IVideoWidget*, bool share) override {
        calls << QString("%1 %2").arg(share ? "startShare" : "start").arg(key.uid);
    }
    void stopPlay(const UserKey& key, bool share) override {
        calls << QString("%1 %2").arg(share ? "stopShare" : "stop").arg(key.uid);
    }
    void subscribe(const std::vector<UserKey>& keys, bool share) override {
        QStringList uids;
        for (const UserKey& k : keys) uids << QString::number(k.uid);
        calls << QString("subscribe%1 [%2]").arg(share ? "Share" : "").arg(uids.join(","));
    }
    void removeSubscribe(uint64_t uid) override { calls << QString("unsubscribe %1").arg(uid); }
    void returnFreeMemoryAfterStops() override { calls << "return free memory"; }
    void startCamera() override { calls << "camera on"; }
    void stopCamera() override { calls << "camera off"; }
    bool startMic() override {
        calls << "mic on";
        return micOpens;
    }
    void stopMic() override { calls << "mic off"; }

    QStringList take(const QString& prefix = QString()) {
        QStringList out;
        for (const QString& c : calls)
            if (c.startsWith(prefix)) out << c;
        calls.clear();
        return out;
    }
    QStringList named(const QString& prefix) const {
        QStringList out;
        for (const QString& c : calls)
            if (c.startsWith(prefix + " ")) out << c;
        return out;
    }

    QList<MeetingUser> roster;
    QStringList calls;
    QString ownName = "Me in meeting";
    bool micOpens = true;
};

// A roster written as "500 11s 12c 13": uid, then s for the speaker, c for a closed camera,
// m for a closed microphone. Uid 500 is the local user.
QList<MeetingUser> roster(const QString& text) {
    QList<MeetingUser> out;
    for (const QString& token : text.split(' ', Qt::SkipEmptyParts)) {
        QString digits = token;
        while (!digits.isEmpty() && !digits.back().isDigit()) digits.chop(1);
        const QString flags = token.mid(digits.size());
        MeetingUser u;
        u.uid = digits.toULongLong();
        u.dt = u.uid == kOwn ? kOwnDt : 1;
        u.speaker = flags.contains('s') ? 1 : 0;
        u.camera = flags.contains('c') ? 1 : 0;
        u.mic = flags.contains('m') ? 1 : 0;
        u.name = u.uid == kOwn ? QString() : QString("M%1").arg(u.uid);
        out << u;
    }
    return out;
}

// The window's widgets, the way the meeting window stacks them.
struct Rig {
    kelo::test::ManualClock clock;
    ScriptedMedia media;
    QWidget window;
    QStackedWidget* stack = new QStackedWidget(&window);
    NCVideoLayoutWidget* grid = new NCVideoLayoutWidget(nullptr, kelo::test::standInFactory());
    NCVideoLayoutWidget* shareView = new NCVideoLayoutWidget(nullptr, kelo::test::standInFactory());
    QWidget* previous = new QWidget(stack);
    QWidget* next = new QWidget(stack);
    QLabel* label = new QLabel(stack);
    QWidget* speedTip = new QWidget(&window);
    QWidget* audioPage = new QWidget;
    QWidget* speedPage = new QWidget;
    QWidget* noVideoPage = new QWidget;
    bool connected = true;
    bool cameraWanted = true;
    bool micWanted = true;
    bool cameraButton = true;
    std::unique_ptr<VideoPass> pass;

    Rig() {
        window.resize(1000, 700);
        stack->setGeometry(20, 50, 960, 560);
        for (QWidget* page : {static_cast<QWidget*>(grid), static_cast<QWidget*>(shareView), audioPage, new QWidget,
                              new QWidget, speedPage, noVideoPage})
            stack->addWidget(page);
        previous->resize(42, 51);
        next->resize(42, 51);
        if (NCShareVideoWidget* tile = shareView->addSharePlayer(UserKey()))
            tile->setShareStatus(false);
        PassWidgets w;
        w.window = &window;
        w.stack = stack;
        w.videoLayout = grid;
        w.screenLayout = shareView;
        w.previous = previous;
        w.next = next;
        w.pageLabel = label;
        w.speedTip = speedTip;
        w.audioPage = audioPage;
        w.speedPage = speedPage;
        w.noVideoPage = noVideoPage;
        VideoPass::Seams seams;
        seams.connected = [this] { return connected; };
        seams.cameraWanted = [this] { return cameraWanted; };
        seams.micWanted = [this] { return micWanted; };
        seams.setMicWanted = [this](bool on) { micWanted = on; };
        seams.cameraButtonOn = [this] { return cameraButton; };
        seams.setCameraButton = [this](bool on) { cameraButton = on; };
        seams.bottomBarHeight = [] { return 64; };
        pass = std::make_unique<VideoPass>(&media, w, seams);
    }

    // The uids of the member grid's tiles in their order.
    QString tiles() const {
        QStringList uids;
        for (NCVideoWidget* tile : grid->getUseWidgetQueue()) uids << QString::number(tile->getUserKey().uid);
        return uids.join(",");
    }
    NCVideoWidget* tile(uint64_t uid) const {
        for (NCVideoWidget* t : grid->getUseWidgetQueue())
            if (t->getUserKey().uid == uid) return t;
        return nullptr;
    }
    // Goes to page: the pass runs once per step, as the arrows make it.
    void goToPage(int page) {
        pass->updateUserLayout();
        while (pass->currentPage() < page) pass->onPageNext();
    }
};

MeetingUserMap changeOf(const QList<MeetingUser>& users) {
    MeetingUserMap map;
    for (const MeetingUser& u : users) map[u.key()] = u;
    return map;
}

} // namespace meeting_video_pass_test

namespace meeting_video_pass_test {

class MeetingVideoPassTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        ProtoMyInfo* info = ProtoMyInfo::instance();
        info->setUid(kOwn);
        info->setDeviceType(kOwnDt);
        info->setAppid(1);
        info->setDeviceId("dev-500");
    }

    // Members × page × mode × tiles per page: the tiles of the grid, the video played and asked
    // for, the stack page and the page label.
    void pages_data() {
        QTest::addColumn<QString>("members");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("split");
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("filter");
        QTest::addColumn<qulonglong>("sharer");
        QTest::addColumn<QString>("tiles");
        QTest::addColumn<QString>("played");
        QTest::addColumn<QString>("subscription");
        QTest::addColumn<int>("stackIndex");
        QTest::addColumn<QString>("label");

        const QString five = "500 11 12 13 14";
        QTest::newRow("alone") << "500" << 0 << 4 << 0 << false << 0ull << "500" << "500" << "subscribe []" << 0 << "1/1";
        QTest::newRow("five, page 1 of 2") << five << 0 << 4 << 0 << false << 0ull << "500,11,12,13"
                                           << "500,11,12,13" << "subscribe [11,12,13]" << 0 << "1/2";
        QTest::newRow("five, page 2 of 2") << five << 0 << 4 << 1 << false << 0ull << "14" << "14"
                                           << "subscribe [14]" << 0 << "2/2";
        QTest::newRow("five, 9 per page") << five << 0 << 9 << 0 << false << 0ull << "500,11,12,13,14"
                                          << "500,11,12,13,14" << "subscribe [11,12,13,14]" << 0 << "1/1";
        QTest::newRow("ten, 9 per page, page 2") << "500 11 12 13 14 15 16 17 18 19" << 0 << 9 << 1 << false << 0ull
                                                 << "19" << "19" << "subscribe [19]" << 0 << "2/2";
        QTest::newRow("closed cameras get tiles, no video")
            << "500 11c 12 13c" << 0 << 4 << 0 << false << 0ull << "500,11,12,13" << "500,12" << "subscribe [12]" << 0
            << "1/1";
        QTest::newRow("speaker alone on page 1") << "11s 500 12 13 14" << 0 << 4 << 0 << false << 0ull << "11" << "11"
                                                 << "subscribe [11]" << 0 << "1/2";
        QTest::newRow("after the speaker's page") << "11s 500 12 13 14" << 0 << 4 << 1 << false << 0ull
                                                  << "500,12,13,14" << "500,12,13,14" << "subscribe [12,13,14]" << 0
                                                  << "2/2";
        QTest::newRow("filter hides closed cameras") << "500 11c 12 13c 14" << 0 << 4 << 0 << true << 0ull
                                                     << "500,12,14" << "500,12,14" << "subscribe [12,14]" << 0 << "1/1";
        QTest::newRow("filter keeps the closed speaker") << "11sc 500c 12c" << 0 << 4 << 0 << true << 0ull << "11"
                                                         << "" << "subscribe [11]" << 0 << "1/1";
        QTest::newRow("filter, nobody with video") << "500c 11c" << 0 << 4 << 0 << true << 0ull << "" << ""
                                                   << "subscribe []" << 6 << "1/0";
        QTest::newRow("remote share on page 1") << five << 0 << 4 << 0 << false << 12ull << "" << "Share 12"
                                                << "subscribeShare []" << 1 << "1/3";
        QTest::newRow("remote share, members next") << five << 0 << 4 << 1 << false << 12ull << "500,11,12,13"
                                                     << "500,11,12,13" << "subscribe [11,12,13]" << 0 << "2/3";
        QTest::newRow("own share is no share page") << five << 0 << 4 << 0 << false << 500ull << "500,11,12,13"
                                                    << "500,11,12,13" << "subscribe [11,12,13]" << 0 << "1/2";
        // Quick speed: the placeholder stands before the local user; neither is asked for.
        QTest::newRow("quick speed, alone with camera") << five << 1 << 4 << 0 << false << 0ull << "1,500" << "500"
                                                        << "subscribe []" << 0 << "1/1";
        QTest::newRow("quick speed, speaker and me") << "11s 500 12 13" << 1 << 4 << 0 << false << 0ull << "11,500"
                                                     << "11,500" << "subscribe [11]" << 0 << "1/1";
        QTest::newRow("quick speed, nobody to show") << "500c 11 12" << 1 << 4 << 0 << false << 0ull << "" << ""
                                                     << "subscribe []" << 5 << "1/0";
        QTest::newRow("quick speed, remote share") << "500c 11 12" << 1 << 4 << 0 << false << 12ull << "" << "Share 12"
                                                   << "subscribeShare []" << 1 << "1/1";
    }

    void pages() {
        QFETCH(QString, members);
        QFETCH(int, mode);
        QFETCH(int, split);
        QFETCH(int, page);
        QFETCH(bool, filter);
        QFETCH(qulonglong, sharer);
        QFETCH(QString, tiles);
        QFETCH(QString, played);
        QFETCH(QString, subscription);
        QFETCH(int, stackIndex);
        QFETCH(QString, label);

        Rig rig;
        rig.media.roster = roster(members);
        if (sharer != 0) rig.pass->setShare(true, UserKey(sharer, 0, 1));
        rig.pass->setSplitViewCount(split);
        rig.pass->setNoVideoFilter(filter);
        rig.pass->setVideoMode(mode);
        rig.goToPage(page);
        rig.media.calls.clear();
        // One more pass on the same page: what it shows, plays and asks for.
        rig.grid->removeMemberPlayers();
        for (NCVideoWidget* t : rig.shareView->getUseWidgetQueue())
            if (t->isPlaying()) t->onPlayStop();
        rig.pass->updateUserLayout();

        QCOMPARE(rig.tiles(), tiles);
        QStringList starts;
        for (const QString& c : rig.media.calls) {
            if (c.startsWith("start ")) starts << c.mid(6);
            if (c.startsWith("startShare ")) starts << "Share " + c.mid(11);
        }
        QCOMPARE(starts.join(","), played);
        QStringList subs;
        for (const QString& c : rig.media.calls)
            if (c.startsWith("subscribe")) subs << c;
        QCOMPARE(subs, QStringList{subscription});
        QCOMPARE(rig.stack->currentIndex(), stackIndex);
        QCOMPARE(rig.label->text(), label);
        // Nobody is ever asked for as remote video who is the local user or the placeholder.
        QVERIFY(!subscription.contains("500") && !subscription.contains("[1,") && !subscription.contains(",1]"));
        QVERIFY(!rig.media.calls.contains("start 1"));
    }

    // The member grid's background, as a meeting starts (fewer than two members to show) and
    // later: a style Qt reads without a "Could not parse stylesheet" warning, in the dark grey the
    // grid always showed behind its tiles.
    void gridBackground_data() {
        QTest::addColumn<QString>("members");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("filter");
        QTest::addColumn<QString>("colour");
        QTest::newRow("alone at the start") << "500" << 0 << false << "#111111";
        QTest::newRow("quick speed, nobody to show") << "500c 11 12" << 1 << false << "#111111";
        QTest::newRow("filter, nobody with video") << "500c 11c" << 0 << true << "#111111";
        QTest::newRow("two members") << "500 11" << 0 << false << "#111111";
        QTest::newRow("quick speed, speaker and me") << "11s 500 12 13" << 1 << false << "#222222";
    }

    void gridBackground() {
        QFETCH(QString, members);
        QFETCH(int, mode);
        QFETCH(bool, filter);
        QFETCH(QString, colour);

        Rig rig;
        rig.grid->setObjectName("meetingWidget_VideoLayout"); // the meeting window's name, its style's selector
        rig.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&rig.window));
        kelo::test::QtWarnings warnings(QStringLiteral("stylesheet"));
        rig.media.roster = roster(members);
        rig.pass->setNoVideoFilter(filter);
        rig.pass->setVideoMode(mode);
        rig.pass->updateUserLayout();
        rig.grid->removeMemberPlayers(); // what is behind the tiles
        const QImage shot = kelo::test::grabImage(rig.grid);
        QCOMPARE(QColor(shot.pixel(shot.width() / 2, shot.height() / 2)).name(), colour);
        QVERIFY2(warnings.seen().isEmpty(), qPrintable(warnings.seen().join("\n")));
    }

    // Each arrow (and the return to the first page) asks for the allocator's free memory back
    // only after the calls of its pass: the stops of the members who left the page and the new
    // subscription come first, so what their players and decoders free is given back too.
    void pageChangeReturnsFreeMemoryAfterItsStops() {
        Rig rig;
        rig.media.roster = roster("500 11 12 13 14 15 16 17 18");
        rig.pass->setSplitViewCount(4);
        rig.goToPage(0);
        rig.media.calls.clear();
        const auto afterStops = [&rig](const QString& step) {
            const QStringList calls = rig.media.take();
            QVERIFY2(calls.count("return free memory") == 1, qPrintable(step + ": " + calls.join("; ")));
            QCOMPARE(calls.last(), QString("return free memory"));
            QVERIFY2(calls.filter(QRegularExpression("^stop ")).size() >= 1, qPrintable(step + ": " + calls.join("; ")));
        };
        rig.pass->onPageNext();
        afterStops("next");
        rig.pass->onPagePrevious();
        afterStops("previous");
        rig.pass->onPageNext();
        rig.media.calls.clear();
        rig.pass->turnToFirstPage();
        afterStops("first page");
        // A pass without a page change asks for nothing.
        rig.pass->updateUserLayout();
        QVERIFY(!rig.media.take().contains("return free memory"));
    }

    // A member change touches the tiles only when the current page changes: the tiles that stay
    // keep playing; the departed member's tile is released and his video stopped.
    void memberChanges() {
        Rig rig;
        rig.media.roster = roster("500 11 12 13 14 15");
        rig.pass->updateUserLayout();
        QCOMPARE(rig.tiles(), QString("500,11,12,13"));
        rig.media.calls.clear();

        // Somebody lands on page 2: nothing stops or starts; the page's video is asked for again.
        const QList<MeetingUser> newcomer = roster("16");
        rig.media.roster << newcomer;
        rig.pass->applyMemberChange(changeOf(newcomer), {});
        QCOMPARE(rig.tiles(), QString("500,11,12,13"));
        QCOMPARE(rig.media.take(), QStringList{"subscribe [11,12,13]"});
        QCOMPARE(rig.pass->pageCount(), 2);

        // A member of page 1 leaves: his tile goes, the next member moves up and plays.
        const QList<MeetingUser> leaver = roster("12");
        rig.media.roster.removeAt(2);
        rig.pass->applyMemberChange({}, changeOf(leaver));
        QCOMPARE(rig.tiles(), QString("500,11,13,14"));
        const QStringList calls = rig.media.take();
        QVERIFY2(calls.contains("stop 12") && calls.contains("start 14"), qPrintable(calls.join(";")));
        QVERIFY2(!calls.contains("stop 11") && !calls.contains("start 11"), qPrintable(calls.join(";")));
        QCOMPARE(calls.last(), QString("subscribe [11,13,14]"));

        // The last member of page 2 leaves: the page no longer exists and the window is back on page 1.
        rig.pass->onPageNext();
        QCOMPARE(rig.tiles(), QString("15,16"));
        for (uint64_t gone : {15, 16}) {
            for (int i = 0; i < rig.media.roster.size(); ++i)
                if (rig.media.roster[i].uid == gone) rig.media.roster.removeAt(i);
            rig.pass->applyMemberChange({}, changeOf(roster(QString::number(gone))));
        }
        QCOMPARE(rig.pass->pageCount(), 1);
        QCOMPARE(rig.pass->currentPage(), 0);
        QCOMPARE(rig.tiles(), QString("500,11,13,14"));
        QCOMPARE(rig.label->text(), QString("1/1"));
        QVERIFY(rig.label->isHidden());

        // Before media are connected tiles are laid out and played but nothing is asked for.
        Rig early;
        early.connected = false;
        early.media.roster = roster("500 11");
        early.pass->updateUserLayout();
        QCOMPARE(early.tiles(), QString("500,11"));
        QCOMPARE(early.media.take(), (QStringList{"start 500", "start 11"}));
    }

    // The own preview after a join plays in the own tile when its page is on show. Joined again
    // while another page is on show, the own tile is not added to that page (nor a tile made for
    // it); it plays when the user goes back to its page.
    void ownPreviewAfterAJoin() {
        Rig rig;
        rig.media.roster = roster("500 11 12 13 14 15 16 17 18");
        rig.goToPage(1);
        QCOMPARE(rig.tiles(), QString("14,15,16,17"));
        const int tiles = rig.grid->getUseWidgetQueue().size() + rig.grid->freeTileCount();
        rig.media.calls.clear();
        rig.pass->startOwnPreview();
        QCOMPARE(rig.tiles(), QString("14,15,16,17"));
        QCOMPARE(rig.grid->getUseWidgetQueue().size() + rig.grid->freeTileCount(), tiles);
        QCOMPARE(rig.media.take("start"), QStringList());

        rig.pass->onPagePrevious();
        QCOMPARE(rig.tiles(), QString("500,11,12,13"));
        QVERIFY(rig.media.take("start").contains("start 500"));
        rig.pass->startOwnPreview();
        QCOMPARE(rig.tiles(), QString("500,11,12,13"));
        QCOMPARE(rig.media.take("start"), QStringList{"start 500"});
        QCOMPARE(rig.grid->getUseWidgetQueue().size() + rig.grid->freeTileCount(), tiles);

        // The first join: nothing laid out yet, the own tile is made and played.
        Rig first;
        first.media.roster = roster("500");
        first.pass->startOwnPreview();
        QCOMPARE(first.tiles(), QString("500"));
        QCOMPARE(first.media.take("start"), QStringList{"start 500"});
    }

    // A sharer who leaves while his tile is released takes the share view back to its
    // placeholder and the window to the member grid.
    void sharerLeaves() {
        Rig rig;
        rig.media.roster = roster("500 11 12");
        // The share view holds the sharer's tile in place of its placeholder.
        rig.shareView->removeSharePlayer(UserKey());
        QVERIFY(rig.shareView->addSharePlayer(UserKey(12, 0, 1)) != nullptr);
        rig.pass->setShare(true, UserKey(12, 0, 1));
        rig.pass->updateUserLayout();
        QCOMPARE(rig.stack->currentIndex(), 1);
        QVERIFY(rig.media.calls.contains("startShare 12"));
        rig.pass->onPageNext();
        QCOMPARE(rig.tiles(), QString("500,11,12"));
        QSignalSpy reset(rig.pass.get(), &VideoPass::shareViewReset);
        rig.media.calls.clear();
        rig.media.roster.removeLast();
        rig.pass->applyMemberChange({}, changeOf(roster("12")));
        QCOMPARE(reset.count(), 1);
        QVERIFY(rig.media.calls.contains("stop 12"));
        QVERIFY(rig.media.calls.contains("stopShare 12"));
        QVERIFY(!rig.pass->state().isShareScreen);
        QCOMPARE(rig.stack->currentIndex(), 0);
        QCOMPARE(rig.tiles(), QString("500,11"));
        QCOMPARE(rig.pass->pageCount(), 1);
        NCShareVideoWidget* placeholder = rig.shareView->getSharePlayer();
        QVERIFY(placeholder != nullptr);
        QCOMPARE(placeholder->getUserKey().uid, uint64_t(0));
    }

    // Cameras: a closed camera is a tile with its avatar and no video; opening and closing it
    // starts and stops the video; the own camera reported closed turns the button off.
    void cameras() {
        Rig rig;
        rig.media.roster = roster("500 11c 12");
        rig.window.show();
        rig.pass->updateUserLayout();
        QCOMPARE(rig.tiles(), QString("500,11,12"));
        QVERIFY(!rig.media.calls.contains("start 11"));
        NCVideoWidget* tile11 = rig.tile(11);
        QVERIFY(!tile11->isPlaying());
        QTRY_VERIFY(!tile11->overlay()->avatarText()->isHidden());
        QCOMPARE(tile11->overlay()->getMeetingName(), QString("M11"));
        QCOMPARE(rig.tile(kOwn)->overlay()->getMeetingName(), QString("Me in meeting"));

        rig.media.calls.clear();
        rig.media.roster[1].camera = 0;
        rig.pass->onUserCameraStatusChange(UserKey(11, 0, 1), false);
        QVERIFY2(rig.media.calls.contains("start 11"), qPrintable(rig.media.calls.join(";")));
        QVERIFY(tile11->isPlaying());
        QCOMPARE(rig.pass->lastSubscription().size(), size_t(2));

        rig.media.calls.clear();
        rig.media.roster[1].camera = 1;
        rig.pass->onUserCameraStatusChange(UserKey(11, 0, 1), true);
        QVERIFY(rig.media.calls.contains("stop 11"));
        QVERIFY(rig.media.calls.contains("unsubscribe 11"));
        // The tile stays his, at its place, and opens again on his next camera.
        QCOMPARE(rig.tile(11), tile11);
        QCOMPARE(rig.tiles(), QString("500,11,12"));
        QTRY_VERIFY(!tile11->overlay()->avatarText()->isHidden());

        rig.media.calls.clear();
        rig.media.roster[1].camera = 0;
        rig.pass->onUserCameraStatusChange(UserKey(11, 0, 1), false);
        QVERIFY(rig.media.calls.contains("start 11"));

        // A member on another page opens his camera: no tile of his, nothing started for him.
        rig.media.roster << roster("13 14 15c");
        rig.pass->updateUserLayout();
        rig.media.calls.clear();
        rig.media.roster.last().camera = 0;
        rig.pass->onUserCameraStatusChange(UserKey(15, 0, 1), false);
        QVERIFY(!rig.media.calls.contains("start 15"));
        QVERIFY(rig.tile(15) == nullptr);

        // The own camera reported closed while its button is on: the button goes off.
        QVERIFY(rig.cameraButton);
        rig.media.roster[0].camera = 1;
        rig.pass->onUserCameraStatusChange(UserKey::myUserKey(), true);
        QVERIFY(!rig.cameraButton);
        rig.media.roster[0].camera = 0;
        rig.pass->onUserCameraStatusChange(UserKey::myUserKey(), false);
        QVERIFY(rig.cameraButton);
    }

    // Stream errors: a member's failed camera shows the error state unless his camera is closed;
    // a share's on the share tile.
    void videoErrors_data() {
        QTest::addColumn<QString>("members");
        QTest::addColumn<int>("type");
        QTest::addColumn<qulonglong>("uid");
        QTest::addColumn<bool>("errorShown");
        QTest::newRow("camera stream, camera open") << "500 11" << 109 << 11ull << true;
        QTest::newRow("camera stream, camera closed") << "500 11c" << 109 << 11ull << false;
        QTest::newRow("other error types ignored") << "500 11" << 111 << 11ull << false;
    }

    void videoErrors() {
        QFETCH(QString, members);
        QFETCH(int, type);
        QFETCH(qulonglong, uid);
        QFETCH(bool, errorShown);
        Rig rig;
        rig.media.roster = roster(members);
        rig.window.show();
        rig.pass->updateUserLayout();
        NCVideoWidget* tile = rig.tile(uid);
        QVERIFY(tile != nullptr);
        tile->overlay()->loadingVideo(false);
        auto* renderer = kelo::test::standIn(tile->renderer());
        const int blanks = renderer->blanks;
        rig.pass->onVideoError(UserKey(uid, 0, 1), 77, type);
        QCOMPARE(tile->overlay()->loadingBox()->isVisibleTo(tile->overlay()), errorShown);
        QCOMPARE(renderer->blanks > blanks, type == 109);
    }

    // Device errors 301 and 302 put the devices back as the user wants them once per change:
    // a device that keeps failing is not restarted in a loop.
    void deviceErrors_data() {
        QTest::addColumn<bool>("cameraWanted");
        QTest::addColumn<bool>("micWanted");
        QTest::addColumn<bool>("micOpens");
        QTest::addColumn<QString>("script");  // c camera error, m mic error, d device change, b camera button
        QTest::addColumn<QString>("calls");
        QTest::addColumn<bool>("micWantedAfter");
        QTest::newRow("camera wanted, fails three times") << true << true << true << "ccc" << "camera on" << true;
        QTest::newRow("camera not wanted") << false << true << true << "cc" << "camera off" << true;
        QTest::newRow("again after a device change") << true << true << true << "ccdcc" << "camera on;camera on" << true;
        QTest::newRow("again after the camera button") << true << true << true << "cbc" << "camera on;camera on" << true;
        QTest::newRow("mic wanted, opens") << true << true << true << "mmm" << "mic on" << true;
        QTest::newRow("mic wanted, fails to open") << true << true << false << "mm" << "mic on" << false;
        QTest::newRow("mic not wanted") << true << false << true << "mdm" << "mic off;mic off" << false;
        QTest::newRow("each device once") << true << true << true << "cmcm" << "camera on;mic on" << true;
    }

    void deviceErrors() {
        QFETCH(bool, cameraWanted);
        QFETCH(bool, micWanted);
        QFETCH(bool, micOpens);
        QFETCH(QString, script);
        QFETCH(QString, calls);
        QFETCH(bool, micWantedAfter);
        Rig rig;
        rig.media.roster = roster("500 11");
        rig.cameraWanted = cameraWanted;
        rig.micWanted = micWanted;
        rig.media.micOpens = micOpens;
        for (QChar step : script) {
            if (step == 'c') rig.pass->onSetCameraError();
            if (step == 'm') rig.pass->onSetMicError();
            if (step == 'd') rig.pass->onDevicesChanged();
            if (step == 'b') rig.pass->onChangeVideoStatus(cameraWanted);
        }
        QStringList devices;
        for (const QString& c : rig.media.calls)
            if (c.startsWith("camera ") || c.startsWith("mic ")) devices << c;
        QCOMPARE(devices.join(";"), calls);
        QCOMPARE(rig.micWanted, micWantedAfter);
    }

    // The device popup's choices: 4 or 9 tiles per page; from the second page on the window goes
    // back to the first page of members.
    void splitChoices_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("tilesPerPage");
        QTest::addColumn<QString>("tiles");
        QTest::addColumn<int>("toastsClosed");
        QTest::newRow("4split") << 0 << 4 << "500,11,12,13" << 0;
        QTest::newRow("9split") << 1 << 9 << "500,11,12,13,14,15" << 0;
        QTest::newRow("back to 4 after the proposal") << 4 << 4 << "500,11,12,13" << 0;
        QTest::newRow("unknown index") << 7 << 4 << "500,11,12,13" << 0;
    }

    void splitChoices() {
        QFETCH(int, index);
        QFETCH(int, tilesPerPage);
        QFETCH(QString, tiles);
        QFETCH(int, toastsClosed);
        Rig rig;
        rig.media.roster = roster("500 11 12 13 14 15");
        rig.pass->updateUserLayout();
        QSignalSpy toasts(rig.pass.get(), &VideoPass::funcToastHidden);
        rig.pass->changeSplitViewCount(index);
        QCOMPARE(rig.pass->splitViewCount(), tilesPerPage);
        QCOMPARE(rig.tiles(), tiles);
        QCOMPARE(toasts.count(), toastsClosed);
        // From 9 back to 4 on page 2: page 1 with 4 tiles, the proposal's toast closed. One change
        // per second: a second change within the same second is dropped.
        rig.clock.advance(1000);
        rig.pass->changeSplitViewCount(1);
        rig.clock.advance(1000);
        rig.pass->changeSplitViewCount(4);
        QCOMPARE(rig.pass->splitViewCount(), 4);
        QVERIFY(toasts.count() >= 1);
        rig.pass->changeSplitViewCount(1);
        QCOMPARE(rig.pass->splitViewCount(), 4);
        rig.pass->onPageNext();
        QCOMPARE(rig.tiles(), QString("14,15"));
        rig.clock.advance(999);
        rig.pass->changeSplitViewCount(1);
        QCOMPARE(rig.pass->splitViewCount(), 4);
        rig.clock.advance(1);
        rig.pass->changeSplitViewCount(1);
        QCOMPARE(rig.pass->currentPage(), 0);
        QCOMPARE(rig.tiles(), QString("500,11,12,13,14,15"));
    }

    // Leaving: every tile's video stops and the tiles go back to the pool.
    void stopAll() {
        Rig rig;
        rig.media.roster = roster("500 11 12");
        rig.pass->updateUserLayout();
        QList<UserKey> keys;
        for (NCVideoWidget* t : rig.grid->getUseWidgetQueue()) keys << UserKey(t->getUserKey());
        rig.media.calls.clear();
        rig.pass->pStopPlays(keys);
        QCOMPARE(rig.media.take("stop"), (QStringList{"stop 500", "stop 11", "stop 12"}));
        QCOMPARE(rig.tiles(), QString());
        QCOMPARE(rig.grid->freeTileCount(), 3);
    }

    // After a join the roster may no longer hold members who still have tiles: those stop and
    // are released, the others (and the quick speed placeholder) keep theirs and play on.
    void absentMembersLoseTheirTiles() {
        Rig rig;
        rig.media.roster = roster("500 11 12 13");
        rig.pass->updateUserLayout();
        rig.grid->addPlayer(UserKey(kelo::meetingwindow::kPlaceholderUid, 0, 1));
        QCOMPARE(rig.tiles(), QString("500,11,12,13,1"));
        rig.media.roster = roster("500 12");
        rig.media.calls.clear();
        rig.pass->removeAbsentPlayers();
        QCOMPARE(rig.media.take("stop"), (QStringList{"stop 11", "stop 13"}));
        QCOMPARE(rig.tiles(), QString("500,12,1"));
        rig.pass->removeAbsentPlayers();
        QCOMPARE(rig.media.take(), QStringList());
    }
};

} // namespace meeting_video_pass_test

QTEST_MAIN(meeting_video_pass_test::MeetingVideoPassTest)
#include "meeting_video_pass_test.moc"
