// Member events, user information, host rules, roles and speaker in the meeting window.
//
// First the plain rules as tables (retry delays, head-image file names, rule uid lists, the join
// toast, the display list, reply items, guest batches), then the window for real: a meeting
// created through the real adapter and meeting library against the fake room server, whose
// websocket sends the members, rules, roles and speakers, and the fake web API the user
// information with head images served over loopback HTTP.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStackedWidget>
#include <QtTest>

#include <confkit/confkit.h>
#include <norvicore/proto_my_info.h>
#include <support/fake_room_server.h>
#include <support/fake_room_ws.h>
#include <support/fake_web_api.h>
#include <support/http_server.h>

#include "fake_services_env.h"
#include "doors/adapter/nc_sdk_adapter.h"
#include "doors/web/nc_http_manager.h"
#include "media/layout/nc_video_layout_widget.h"
#include "media/video/nc_video_top_widget.h"
#include "media/video/nc_video_widget.h"
#include "meeting/bottombar/mic_camera_control.h"
#include "meeting/bottombar/nc_meeting_bottom_bar.h"
#include "meeting/info/nc_meeting_rtt_widget.h"
#include "meeting/members/member_list_model.h"
#include "meeting/window/host_rules.h"
#include "meeting/window/member_events.h"
#include "meeting/window/nc_meeting_widget.h"
#include "meeting/window/system_events.h"
#include "shell/config/nc_config.h"
#include "shell/widgets/nc_image_widget.h"
#include "shell/widgets/nc_name_widget.h"
#include "shell/widgets/nc_style_toast.h"
#include "tile_test_support.h"
#include "meeting/toolbar/toolbar_managers.h"
#include "widget_test_support.h"
#include "meeting_window_seams.h"

using kelo::test::FakeRoomServer;
using namespace kelo::meetingwindow;

namespace meeting_member_events_test {

constexpr uint64_t kOwn = 5150;
constexpr int kWait = 60000;

QString tid(const char* id) {
    return QCoreApplication::translate("NCMeetingWidget", id);
}

MeetingUser member(uint64_t uid, int camera, int speaker) {
    MeetingUser user(uid, 4, 0);
    user.camera = camera;
    user.speaker = speaker;
    return user;
}

QList<uint64_t> uidsOf(const QList<MeetingUser>& users) {
    QList<uint64_t> out;
    for (const MeetingUser& user : users)
        out << user.uid;
    return out;
}

// A one-pixel PNG, the head image the fake avatar host serves.
std::string pngBytes() {
    QImage image(1, 1, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

class MeetingMemberEventsTest : public QObject {
    Q_OBJECT
private slots:
    // ---- plain rules

    void retryDelaysGrowAndAreCapped() {
        const struct {
            int failures, r, rCapped, delay, after;
        } cases[] = {
            {0, 0, 0, 200, 1},      {0, 99, 0, 299, 1},    {1, 0, 0, 400, 2},       {1, 99, 0, 598, 2},
            {2, 0, 0, 600, 3},      {2, 99, 0, 897, 3},    {16, 99, 500, 5000 + 500, 15},
            {24, 0, 7, 5000, 25},   {25, 0, 0, 5000, 15},  {25, 0, 999, 5999, 15},  {15, 0, 0, 3200, 16},
            {15, 99, 0, 4784, 16},  {1073741824, 0, 3, 5003, 15},
        };
        for (const auto& c : cases) {
            int failures = c.failures;
            QCOMPARE(userInfoRetryDelayMs(failures, c.r, c.rCapped), c.delay);
            QCOMPARE(failures, c.after);
        }
    }

    void headImageFileNames() {
        const QString prefix = "https://avatar.kelo.example/mmopen";
        const struct {
            const char* url;
            const char* name;
        } cases[] = {
            {"https://avatar.kelo.example/mmopen/vi_32/Q3auHgzwzM/132", "Q3auHgzwzM"},
            {"http://127.0.0.1:80/img/bo.png", "bo.png"},
            {"https://cdn.example/a/b/c.jpg", "c.jpg"},
            {"plain", "plain"},
        };
        for (const auto& c : cases)
            QCOMPARE(headImageFileName(c.url, prefix), QString(c.name));
    }

    void ruleUidLists() {
        const struct {
            const char* value;
            QList<uint64_t> uids;
        } cases[] = {
            {"[123,456]", {123, 456}},
            {"456", {456}},
            {"[1,,2]", {1, 0, 2}},
            {"[abc,7]", {0, 7}},
            {"[-5]", {0}},
            {"[18446744073709551615]", {18446744073709551615ULL}},
            {"[18446744073709551616]", {0}},  // beyond 64 bits: no uid
            {"", {0}},
        };
        for (const auto& c : cases)
            QCOMPARE(readRuleUids(c.value), c.uids);
        QVERIFY(ruleNamesUid("[123,456]", 456));
        QVERIFY(!ruleNamesUid("[123,456]", 789));
        QVERIFY(ruleNamesUid("[9007199254740993]", 9007199254740993ULL));
        QVERIFY(!ruleNamesUid("[9007199254740993]", 9007199254740992ULL));
        // A part that is no number reads as 0 and matches nobody, not even uid 0.
        QVERIFY(!ruleNamesUid("[x]", 0));
    }

    void joinToastConditions() {
        JoinToastFacts base;
        base.uid = 9001;
        base.ownUid = kOwn;
        base.countedMembers = 3;
        base.joinUids = QStringList{"7"};
        base.addTime = 1000000;
        base.now = 1000100;
        QVERIFY(joinToastDue(base));
        const struct {
            const char* why;
            std::function<void(JoinToastFacts&)> change;
        } cases[] = {
            {"own uid", [](JoinToastFacts& f) { f.uid = kOwn; }},
            {"six counted members", [](JoinToastFacts& f) { f.countedMembers = 6; }},
            {"member of the join result", [](JoinToastFacts& f) { f.joinUids << "9001"; }},
            {"a cast window", [](JoinToastFacts& f) { f.castScreen = true; }},
            {"a guest", [](JoinToastFacts& f) { f.flag = kMemberFlagGuest; }},
            {"a desktop cast", [](JoinToastFacts& f) { f.flag = kMemberFlagCastEntry; }},
            {"added 700 ms before", [](JoinToastFacts& f) { f.now = f.addTime + 700; }},
            {"added exactly 600 ms before", [](JoinToastFacts& f) { f.now = f.addTime + 600; }},
            {"added after now", [](JoinToastFacts& f) { f.now = f.addTime - 1; }},
        };
        for (const auto& c : cases) {
            JoinToastFacts f = base;
            c.change(f);
            QVERIFY2(!joinToastDue(f), c.why);
        }
        JoinToastFacts five = base;
        five.countedMembers = 5;
        QVERIFY(joinToastDue(five));
    }

    void displayLists() {
        const MeetingUser own = member(kOwn, 0, 0);
        const MeetingUser bo = member(9001, 1, 0);
        const MeetingUser cy = member(9002, 0, 0);
        const MeetingUser speaker = member(9003, 1, 1);
        const struct {
            const char* why;
            QList<MeetingUser> roster;
            DisplayFacts facts;
            QList<uint64_t> uids;
        } cases[] = {
            {"grid: the roster", {own, bo, cy}, {0, false, kOwn, 0, false}, {kOwn, 9001, 9002}},
            {"grid without video: closed cameras go, a speaker stays",
             {own, bo, speaker}, {0, true, kOwn, 0, false}, {kOwn, 9003}},
            {"quick speed, own open camera alone: placeholder first", {own, bo}, {1, false, kOwn, 0, false}, {1, kOwn}},
            {"quick speed, a sharing member alone: placeholder first",
             {member(kOwn, 1, 0), cy}, {1, false, kOwn, 9002, true}, {1, 9002}},
            {"quick speed, the speaker alone: no placeholder", {member(kOwn, 1, 0), speaker}, {1, false, kOwn, 0, false}, {9003}},
            {"quick speed, speaker and own camera", {own, speaker, bo}, {1, false, kOwn, 0, false}, {kOwn, 9003}},
            {"quick speed, own share is no member's share", {member(kOwn, 1, 0), cy}, {1, false, kOwn, kOwn, true}, {}},
        };
        for (const auto& c : cases)
            QVERIFY2(uidsOf(displayList(c.roster, c.facts)) == c.uids, c.why);
        const MeetingUser placeholder = displayPlaceholder();
        QCOMPARE(placeholder.dt, 1);
        QCOMPARE(placeholder.reserved, 1);
    }

    void userInfoReplyItems() {
        const QByteArray body = R"({"code":0,"data":{"uinfos":[)"
                                R"({"uid":9007199254740993,"name":"Big","avarter":"http://x/big.png"},)"
                                R"("text",{"name":"no uid"},{"uid":-4,"name":"negative"},{"uid":42}]}})";
        const QList<UserInfoItem> items = userInfoItems(NCHttpManager::parseReply(body));
        QCOMPARE(items.size(), 2);
        QCOMPARE(items[0].uid, 9007199254740993ULL);
        QCOMPARE(items[0].name, QString("Big"));
        QCOMPARE(items[0].headImage, QString("http://x/big.png"));
        QCOMPARE(items[1].uid, uint64_t(42));
        QVERIFY(items[1].name.isEmpty() && items[1].headImage.isEmpty());
        QVERIFY(userInfoItems(QJsonObject()).isEmpty());
        QVERIFY(userInfoItems(NCHttpManager::parseReply(R"({"data":{"uinfos":{}}})")).isEmpty());
    }

    void guestBatches() {
        QList<uint64_t> uids;
        for (uint64_t i = 1; i <= 250; ++i)
            uids << (1ULL << 40) + i;
        GuestPager pager;
        pager.reset(uids);
        QCOMPARE(pager.batchCount(), 2);
        std::list<uint64_t> first = pager.nextBatch();
        QCOMPARE(first.size(), size_t(100));
        QCOMPARE(first.front(), (1ULL << 40) + 1);
        std::list<uint64_t> second = pager.nextBatch();
        QCOMPARE(second.size(), size_t(100));
        QCOMPARE(second.back(), (1ULL << 40) + 200);
        QCOMPARE(pager.priIndex(), 100);
        QCOMPARE(pager.lastIndex(), 200);
        // The 50 after the last full batch are never asked, and asking again reads nothing
        // beyond the list.
        QVERIFY(pager.nextBatch().empty());
        QVERIFY(pager.nextBatch().empty());
        pager.resetCounters();
        QCOMPARE(pager.nextBatch().front(), (1ULL << 40) + 1);
        // Fewer than 100 guests: nothing to ask; no list yet: nothing either.
        pager.reset(uids.mid(0, 99));
        pager.resetCounters();
        QVERIFY(pager.nextBatch().empty());
        GuestPager fresh;
        QCOMPARE(fresh.batchCount(), 0);
        QVERIFY(fresh.nextBatch().empty());
    }

    // ---- the window over the real adapter and the fake room server

    void initTestCase() {
        server.setMeetingServer(server.host(FakeRoomServer::kAddress));
        kelo::test::useRoomServer(server.host(FakeRoomServer::kDomain), ws.hostPort());
        kelo::test::useWebApi(api.base());
        images.on("GET", "/img/bo.png", kelo::test::HttpReply(200, pngBytes()));
        kelo::test::setOwnIdentity(kOwn);

        adapter = std::make_unique<NCSDKAdapter>(confkit::ConfkitFactory::getMeetingInterface(), nullptr, true);
        adapter->setAppInfo(1, 4, 2, 0, "dev-5150", "desk");
        NCUser login;
        login.userId = kOwn;
        login.cookie = "cookie-5150";
        login.tenantId = 3;
        adapter->setLoginInfo(login);

        NCMeetingWidget::Options options;
        options.adapter = adapter.get();
        options.ask = [](const Question&) { return 1; };
        options.askAllMute = [this](bool ticked) {
            askedTicked << ticked;
            return allMuteAnswer;
        };
        options.rendererFactory = kelo::test::standInFactory();
        options.recordingStatus = [] { return 0; };
        options.recordingLeave = [] {};
        options.systemEvents = &events;
        options.isOnline = [this] { return online; };
        window = std::make_unique<NCMeetingWidget>(options);

        // What the window shows and asks is recorded on the way (toasts also stay on screen).
        WindowHooks& hooks = window->memberEvents()->hooks();
        auto toast = hooks.toast;
        hooks.toast = [this, toast](const QString& text) {
            toasts << text;
            toast(text);
        };
        auto buttons = hooks.updateBtnWidget;
        hooks.updateBtnWidget = [this, buttons] {
            ++buttonRefreshes;
            buttons();
        };
        // The newest member's arrival was memberAgeMs ago; a member not in the roster arrived long ago.
        hooks.now = [this] {
            const MeetingUser user = adapter->getMeetingUserInfo(newestUid);
            return user.uid == 0 ? uint64_t(1) << 62 : user.addTime + memberAgeMs;
        };

        window->setCurStackedWidget(NCMeetingWidget::PageCreating);
        window->show();
        window->pCreateMeeting(false);
        QTRY_VERIFY_WITH_TIMEOUT(!window->flow()->isJoinFirst(), kWait);
        mid = adapter->getCurrentMeetingId();
        QVERIFY(QTest::qWaitFor([&] { return ws.connected(); }, kWait));
        QCOMPARE(adapter->getMeetingUserInfo(kOwn).role, kMemberRoleHost);
        QTRY_VERIFY_WITH_TIMEOUT(bar()->isAdmin(), kWait);
        // The create result's own user information is asked before the tests script the replies.
        QTRY_VERIFY_WITH_TIMEOUT(!api.requests("/api/v1/udb/uinfo/query").empty(), kWait);
    }

    void cleanupTestCase() {
        if (window)
            window->close();
        window.reset();
        adapter.reset();
    }

    // A member arrives: the join toast with the name of its user information, its head image
    // downloaded and shown on its tile and rows, and its roster name set.
    void memberJoinToastAndHeadImage() {
        const QString url = QString::fromStdString(images.url("/img/bo.png"));
        api.reply("/api/v1/udb/uinfo/query",
                  kelo::test::HttpReply(200, QString(R"({"code":0,"data":{"uinfos":[{"uid":9001,"name":"Bo","avarter":"%1"}]}})")
                                                 .arg(url).toStdString()));
        // The layout pass puts a tile up for the member (its own part of the window).
        NCUserVideoWidget* tile = window->videoLayoutWidget()->addPlayer(UserKey(9001, 0, 4));
        QVERIFY(tile != nullptr);
        QSignalSpy heads(window.get(), &NCMeetingWidget::sigUpdateUserHeadImage);
        newestUid = 9001;
        memberAgeMs = 100;
        toasts.clear();
        QVERIFY(join(9001, ""));

        const QString toast = tid("attend_meeting").arg("Bo");
        QTRY_COMPARE_WITH_TIMEOUT(adapter->getMeetingUserInfo(9001).name, QString("Bo"), kWait);
        QCOMPARE(toasts, QStringList{toast});
        QVERIFY(shownToast(toast));
        QCOMPARE(adapter->getMeetingUserInfo(9001).name, QString("Bo"));
        QCOMPARE(adapter->getMeetingUserInfo(9001).headImage, url);
        QCOMPARE(tile->getMeetingName(), QString("Bo"));
        QVERIFY(window->memberListItemMgr()->isListed(9001));
        QVERIFY(QString::fromStdString(api.requests("/api/v1/udb/uinfo/query").back().body).contains("9001"));

        QTRY_VERIFY_WITH_TIMEOUT(window->memberEvents()->headImages().contains(9001), kWait);
        const QString path = window->memberEvents()->headImages().value(9001);
        QCOMPARE(QFileInfo(path).fileName(), QString("bo.png"));
        QCOMPARE(QFileInfo(path).absoluteDir().absolutePath(), QDir(NCPathManager::getImagePath()).absolutePath());
        QVERIFY(QImage(path).pixelColor(0, 0) == QColor(Qt::red));
        QCOMPARE(heads.size(), 1);
        QCOMPARE(heads.at(0).at(0).toString(), url);
        QCOMPARE(heads.at(0).at(1).toString(), path);
        QCOMPARE(images.requests("GET", "/img/bo.png").size(), size_t(1));
    }

    // A member whose user information comes 700 ms after its arrival is not toasted; a failed
    // reply asks again for the whole roster.
    void lateUserInfoAndRetry() {
        api.reply("/api/v1/udb/uinfo/query",
                  kelo::test::HttpReply(200, R"({"code":0,"data":{"uinfos":[{"uid":9002,"name":"Cy"}]}})"));
        newestUid = 9002;
        memberAgeMs = 700;
        toasts.clear();
        QVERIFY(join(9002, ""));
        QTRY_VERIFY_WITH_TIMEOUT(adapter->getMeetingUserInfo(9002).name == "Cy", kWait);
        QVERIFY(!toasts.contains(tid("attend_meeting").arg("Cy")));

        api.replyCode("/api/v1/udb/uinfo/query", 1004);
        userInfoFailures() = 0;
        const size_t before = api.requests("/api/v1/udb/uinfo/query").size();
        NCHttpManager::instance()->queryListUserInfo({9002});
        // One failure: a retry 200 to 299 ms later asks for every member, then the failures go on.
        QTRY_VERIFY_WITH_TIMEOUT(api.requests("/api/v1/udb/uinfo/query").size() >= before + 2, kWait);
        const std::string retry = api.requests("/api/v1/udb/uinfo/query").at(before + 1).body;
        for (const char* uid : {"5150", "9001", "9002"})
            QVERIFY2(retry.find(uid) != std::string::npos, retry.c_str());
        QVERIFY(userInfoFailures() >= 1);
        api.reply("/api/v1/udb/uinfo/query", kelo::test::HttpReply(200, R"({"code":0,"data":{"uinfos":[]}})"));
        QTRY_COMPARE_WITH_TIMEOUT(userInfoFailures(), 0, kWait);
    }

    // The host's rules as the room announces them, each with its toast and its effect on the
    // bottom bar, the information panel and the adapter's devices.
    void hostRulesReachTheBar() {
        auto* b = bar();
        b->setMicStatus(false, true);
        b->setCaptureVideoStatus(true);
        QTRY_VERIFY_WITH_TIMEOUT(adapter->isAudioCapturing() && adapter->isVideoCapturing(), kWait);
        const struct {
            const char* why;
            int rule;
            const char* value;
            const char* toast;  // null: none
            std::function<bool()> done;
        } steps[] = {
            {"another member's microphone", 9001, "[123,789]", nullptr, [] { return true; }},
            {"own microphone closed", 9001, "[123,5150]", "admin_close_mic",
             [&] { return !adapter->isAudioCapturing(); }},
            {"own microphone released", 9002, "[5150]", "admin_open_mic", [&] { return b->micCamera()->unmuteAllowed(); }},
            {"own camera closed", 2011, "[5150]", "admin_close_video",
             [&] { return !b->getCameraBtnStatus() && !adapter->isVideoCapturing(); }},
            {"camera released, nothing opens", 2012, "[7,5150]", "admin_open_Camera",
             [&] { return !b->getCameraBtnStatus(); }},
            {"host: all muted", 1001, "1", "thoast_all_mute",
             [&] { return window->infoStrip()->hasStatusText() && b->getMeetingRule() == 1; }},
            {"host: all-mute off", 1001, "0", "thoast_all_nMute",
             [&] { return !window->infoStrip()->hasStatusText() && b->getMeetingRule() == 0; }},
            {"host: an unknown all-mute value", 1001, "7", nullptr,
             [&] { return !window->infoStrip()->hasStatusText() && b->getMeetingRule() == 7; }},
            {"an unknown rule", 4242, "[5150]", nullptr, [] { return true; }},
        };
        for (const auto& step : steps) {
            toasts.clear();
            const int refreshes = buttonRefreshes;
            QVERIFY(rule(step.rule, step.value));
            // Every rule ends with the member panel's buttons refreshed.
            QTRY_VERIFY2_WITH_TIMEOUT(buttonRefreshes == refreshes + 1, step.why, kWait);
            QTRY_VERIFY2_WITH_TIMEOUT(step.done(), step.why, kWait);
            const QStringList expected = step.toast != nullptr ? QStringList{tid(step.toast)} : QStringList();
            QVERIFY2(toasts == expected, qPrintable(QString("%1: %2").arg(step.why, toasts.join("|"))));
        }
        QCOMPARE(window->muteMgr()->getStatus(), 7);
        bar()->setMeetingRule(0);
    }

    // The host role moves to another member and back: toasts, the bar's host state, the tiles'
    // host marks, the host signal; then, not host, the all-mute closes the own microphone.
    void rolesReachButtonsAndTiles() {
        NCUserVideoWidget* own = window->videoLayoutWidget()->getPlayer(UserKey::myUserKey());
        NCUserVideoWidget* bo = window->videoLayoutWidget()->getPlayer(UserKey(9001, 0, 4));
        QVERIFY(own != nullptr && bo != nullptr);
        QSignalSpy created(window.get(), &NCMeetingWidget::createSuccess);

        toasts.clear();
        QVERIFY(role(9001, 4));
        QTRY_VERIFY_WITH_TIMEOUT(!bar()->isAdmin(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(bo->getRole(), 4, kWait);
        QCOMPARE(own->getRole(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(toasts, QStringList{tid("remove_user_admin")}, kWait);
        QCOMPARE(created.size(), 0);

        // Not host: the locked all-mute closes the own microphone, with the title and the toast.
        bar()->setMicStatus(false, true);
        QTRY_VERIFY_WITH_TIMEOUT(adapter->isAudioCapturing(), kWait);
        toasts.clear();
        QVERIFY(rule(1001, "1"));
        QTRY_VERIFY_WITH_TIMEOUT(window->infoStrip()->hasStatusText(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!adapter->isAudioCapturing(), kWait);
        QCOMPARE(bar()->getMeetingRule(), 1);
        QCOMPARE(toasts, QStringList{tid("thoast_myself_mute")});

        // The role comes back: the host signal, the toast, the all-mute title kept.
        toasts.clear();
        QVERIFY(role(kOwn, 4));
        QTRY_VERIFY_WITH_TIMEOUT(bar()->isAdmin(), kWait);
        // The room may announce the own role more than once; each says the user is host.
        QTRY_VERIFY_WITH_TIMEOUT(created.size() >= 1, kWait);
        QCOMPARE(own->getRole(), 4);
        QTRY_COMPARE_WITH_TIMEOUT(bo->getRole(), 0, kWait);
        QVERIFY(toasts.contains(tid("set_user_admin")));
        QVERIFY(window->infoStrip()->hasStatusText());

        // The room takes the role from the user: it goes back to the member who held it before,
        // and the user is told he lost it while the window still sees him as host.
        toasts.clear();
        QVERIFY(role(kOwn, 0));
        QTRY_VERIFY_WITH_TIMEOUT(!bar()->isAdmin(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(bo->getRole(), 4, kWait);
        QCOMPARE(own->getRole(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(toasts.contains(tid("remove_user_admin")), kWait);
        QVERIFY(role(kOwn, 4));
        QTRY_VERIFY_WITH_TIMEOUT(bar()->isAdmin(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(bo->getRole(), 0, kWait);

        // Host again: all-mute off clears the title.
        toasts.clear();
        QVERIFY(rule(1001, "0"));
        QTRY_VERIFY_WITH_TIMEOUT(!window->infoStrip()->hasStatusText(), kWait);
        QCOMPARE(toasts, QStringList{tid("thoast_all_nMute")});
    }

    // Speakers: the mark on the tiles, the speaker manager behind the speaker button, the own
    // role's toasts, and a departing speaker whose role ends before its tile goes.
    void speakersReachButtonsAndTiles() {
        NCUserVideoWidget* own = window->videoLayoutWidget()->getPlayer(UserKey::myUserKey());
        NCUserVideoWidget* bo = window->videoLayoutWidget()->getPlayer(UserKey(9001, 0, 4));
        SpeakerMgr* speakers = window->speakerMgr();

        toasts.clear();
        QVERIFY(speaker(9001, 1));
        QTRY_COMPARE_WITH_TIMEOUT(speakers->curSpeaker(), uint64_t(9001), kWait);
        // The toolbar tells the speaker button on a queued call of its own: the host rules may
        // take the speaker after it.
        QTRY_COMPARE_WITH_TIMEOUT(window->hostRules()->speakerUid(), uint64_t(9001), kWait);
        QVERIFY(!bo->overlay()->nameBar()->speakerMark()->isHidden());
        QVERIFY(own->overlay()->nameBar()->speakerMark()->isHidden());
        QVERIFY(toasts.isEmpty());  // no own share to stop

        const struct {
            const char* why;
            int value;
            bool cancelledByMyself;
            const char* toast;
        } own_steps[] = {
            {"made speaker", 1, false, "thoast_set_speaker"},
            {"ended by the host", 0, false, nullptr},  // the own entry is host: no toast
            {"made speaker again", 1, false, "thoast_set_speaker"},
            {"ended by the user", 0, true, "thoast_cancel_speaker"},
        };
        for (const auto& step : own_steps) {
            toasts.clear();
            window->hostRules()->setSpeakerCancelRequested(step.cancelledByMyself);
            QVERIFY(speaker(kOwn, step.value));
            QTRY_COMPARE_WITH_TIMEOUT(speakers->curSpeaker(), step.value == 1 ? kOwn : uint64_t(0), kWait);
            const QStringList expected = step.toast != nullptr ? QStringList{tid(step.toast)} : QStringList();
            QVERIFY2(toasts == expected, qPrintable(QString("%1: %2").arg(step.why, toasts.join("|"))));
        }
        QCOMPARE(own->overlay()->nameBar()->speakerMark()->isHidden(), true);

        // Not host any more: the host ends the own speaker role.
        QVERIFY(role(9001, 4));
        QTRY_VERIFY_WITH_TIMEOUT(!bar()->isAdmin(), kWait);
        QVERIFY(speaker(kOwn, 1));
        QTRY_COMPARE_WITH_TIMEOUT(speakers->curSpeaker(), kOwn, kWait);
        toasts.clear();
        window->hostRules()->setSpeakerCancelRequested(false);
        QVERIFY(speaker(kOwn, 0));
        QTRY_COMPARE_WITH_TIMEOUT(toasts, QStringList{tid("thoast_cancel_speaker_byHost")}, kWait);
        QVERIFY(role(kOwn, 4));
        QTRY_VERIFY_WITH_TIMEOUT(bar()->isAdmin(), kWait);

        // The speaker leaves: the role ends (nobody speaks) and its tile is given back.
        QVERIFY(speaker(9002, 1));
        QTRY_COMPARE_WITH_TIMEOUT(speakers->curSpeaker(), uint64_t(9002), kWait);
        QVERIFY(window->videoLayoutWidget()->addPlayer(UserKey(9002, 0, 4)) != nullptr);
        QVERIFY(leave(9002));
        QTRY_VERIFY_WITH_TIMEOUT(window->videoLayoutWidget()->getPlayer(UserKey(9002, 0, 4)) == nullptr, kWait);
        QCOMPARE(speakers->curSpeaker(), uint64_t(0));
        QCOMPARE(window->hostRules()->speakerUid(), uint64_t(0));
        QVERIFY(!window->memberListItemMgr()->isListed(9002));
    }

    // Offline, a member change and a host rule are applied as they arrive, with the network
    // toast as well.
    void offlineEventsAreAppliedWithTheToast() {
        api.reply("/api/v1/udb/uinfo/query", kelo::test::HttpReply(200, R"({"code":0,"data":{"uinfos":[]}})"));
        bar()->setCameraBtnStatus(true);
        online = false;
        toasts.clear();
        QVERIFY(join(9003, "Di"));
        QTRY_VERIFY_WITH_TIMEOUT(window->memberListItemMgr()->isListed(9003), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(toasts.contains(tid("error_net")), kWait);

        toasts.clear();
        QVERIFY(rule(2011, "[5150]"));
        QTRY_VERIFY_WITH_TIMEOUT(!bar()->getCameraBtnStatus(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(toasts.contains(tid("error_net")), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(toasts.contains(tid("admin_close_video")), kWait);

        toasts.clear();
        QVERIFY(role(9003, 4));
        QTRY_VERIFY_WITH_TIMEOUT(!bar()->isAdmin(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(toasts.contains(tid("error_net")), kWait);
        // The own tile is looked up again, and never used when it is not there.
        NCUserVideoWidget* ownTile = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((ownTile = window->videoLayoutWidget()->getPlayer(UserKey::myUserKey())) != nullptr,
                                 kWait);
        QCOMPARE(ownTile->getRole(), 0);
        online = true;
        QVERIFY(role(kOwn, 4));
        QTRY_VERIFY_WITH_TIMEOUT(bar()->isAdmin(), kWait);
        // The create result's own user information is asked before the tests script the replies.
        QTRY_VERIFY_WITH_TIMEOUT(!api.requests("/api/v1/udb/uinfo/query").empty(), kWait);
    }

    // The creator's meeting reaches five members: the member list opens by itself, once.
    void memberListOpensOnceAtFiveMembers() {
        QCOMPARE(adapter->getMeetingMembers().size(), 3);  // own, 9001, 9003
        window->memberListWidget()->hide();
        QVERIFY(join(9004, "Ed"));
        QTRY_VERIFY_WITH_TIMEOUT(window->memberListItemMgr()->isListed(9004), kWait);
        QVERIFY(!window->memberListWidget()->isVisible());
        QVERIFY(window->memberEvents()->autoShowMemberList());
        QVERIFY(join(9005, "Flo"));
        QTRY_VERIFY_WITH_TIMEOUT(window->memberListWidget()->isVisible(), kWait);
        QVERIFY(!window->memberEvents()->autoShowMemberList());
        window->memberListWidget()->hide();
        QVERIFY(leave(9005));
        QTRY_VERIFY_WITH_TIMEOUT(!window->memberListItemMgr()->isListed(9005), kWait);
        QVERIFY(join(9005, "Flo"));
        QTRY_VERIFY_WITH_TIMEOUT(window->memberListItemMgr()->isListed(9005), kWait);
        QVERIFY(!window->memberListWidget()->isVisible());
    }

    // The host's all-mute button asks first; the answer decides what is sent and what the box
    // shows next time.
    void allMuteQuestion() {
        const struct {
            int answer;
            bool tickedNext;
            int sent;  // all-mute value sent, -1 none
        } cases[] = {{0, true, -1}, {1, false, 1}, {0, false, -1}, {100, true, 2}};
        for (const auto& c : cases) {
            askedTicked.clear();
            allMuteAnswer = c.answer;
            const size_t before = server.requests("/admin/rule/set").size();
            emit window->muteMgr()->sigMuteBtnClick();
            QCOMPARE(askedTicked.size(), 1);
            QCOMPARE(window->hostRules()->allowSelfUnmute(), c.tickedNext);
            if (c.sent >= 0)
                QTRY_VERIFY_WITH_TIMEOUT(server.requests("/admin/rule/set").size() == before + 1, kWait);
            else
                QCOMPARE(server.requests("/admin/rule/set").size(), before);
        }
    }

private:
    NCMeetingBottomBar* bar() const { return window->bottomBar(); }

    bool shownToast(const QString& text) const {
        for (NCStyleToast* toast : window->findChildren<NCStyleToast*>()) {
            if (toast->text() == text)
                return true;
        }
        return false;
    }

    bool push(uint32_t event, uint64_t uid, const QString& data) {
        return ws.pushEvent({++eventId, uid, 4, mid, event, data.toStdString(), "", 0});
    }
    // The room server's model holds the member too, so the roster's sync with it keeps it.
    bool join(uint64_t uid, const QString& name) {
        kelo::test::FakeRoomMember m;
        m.uid = uid;
        m.dt = 4;
        m.device = "d-" + std::to_string(uid);
        m.name = name.toStdString();
        m.mic = 0;
        m.camera = 1;
        server.addMember(mid, m);
        return push(2, uid,
                    QString(R"({"uid":%1,"dt":4,"device":"d-%1","flag":0,"mic":0,"camera":1,"name":"%2"})").arg(uid).arg(name));
    }
    bool leave(uint64_t uid) {
        // The member's own leave request takes it out of the model, then the room says so.
        QNetworkAccessManager http;
        QNetworkRequest request(QUrl(QString::fromStdString(server.url(FakeRoomServer::kDomain, "/leave"))));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply* reply = http.post(request, QString(R"({"mid":%1,"uid":%2})").arg(mid).arg(uid).toUtf8());
        if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, kWait))
            return false;
        reply->deleteLater();
        return push(3, uid, QString(R"({"uid":%1,"dt":4,"device":"d-%1"})").arg(uid));
    }
    bool rule(int code, const QString& value) {
        // Sent by the host, a member the room knows (events of unknown members wait for them).
        return push(23, kOwn, QString(R"({"uid":%1,"mid":%2,"rule":%3,"value":"%4"})").arg(kOwn).arg(mid).arg(code).arg(value));
    }
    bool role(uint64_t uid, int value) {
        return push(6, uid, QString(R"({"uid":%1,"dt":4,"role":%2})").arg(uid).arg(value));
    }
    bool speaker(uint64_t uid, int value) {
        return push(25, uid, QString(R"({"uid":%1,"dt":4,"speaker":%2})").arg(uid).arg(value));
    }

    FakeRoomServer server;
    kelo::test::FakeRoomWs ws;
    kelo::test::FakeWebApi api;
    kelo::test::HttpServer images;
    SystemEvents events;
    std::unique_ptr<NCSDKAdapter> adapter;
    std::unique_ptr<NCMeetingWidget> window;
    uint64_t mid = 0;
    uint64_t eventId = 1000;
    bool online = true;
    QStringList toasts;
    int buttonRefreshes = 0;
    uint64_t newestUid = 0;
    uint64_t memberAgeMs = 0;
    QList<bool> askedTicked;
    int allMuteAnswer = 0;
};

} // namespace meeting_member_events_test

KELO_WIDGET_TEST_MAIN_IN_TEMP_HOME(meeting_member_events_test::MeetingMemberEventsTest)
#include "meeting_member_events_test.moc"
