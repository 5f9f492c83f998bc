// Screen sharing in the meeting window, on the offscreen platform over the scripted meeting
// library and a clock the test moves: the own share through the bottom bar's 3-2-1 countdown,
// its cancel, the state after members' share starts, stops and kicks (a table), the own share
// ended by another member's share, the floating toolbar's buttons and the minimise rule while
// recording.
#include <QtTest>
#include <QPushButton>

#include <QStackedWidget>

#include <functional>
#include <string>
#include <vector>

#include <norvicore/proto_my_info.h>
#include <support/fake_meeting.h>
#include <support/fake_web_api.h>
#include <support/manual_clock.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "media/annotation/nc_screen_floating_widget.h"
#include "media/annotation/nc_screen_whiteboard_widget.h"
#include "media/layout/nc_video_layout_widget.h"
#include "media/video/nc_video_widget.h"
#include "meeting/bottombar/bar_devices.h"
#include "meeting/bottombar/nc_meeting_bottom_bar.h"
#include "meeting/info/nc_meeting_rtt_widget.h"
#include "meeting/toolbar/toolbar_buttons.h"
#include "meeting/window/nc_meeting_widget.h"
#include "meeting/window/share_view.h"
#include "meeting/window/video_pass.h"
#include "shell/config/nc_config.h"
#include "shell/widgets/nc_button.h"
#include "shell/widgets/nc_icon_title_button.h"
#include "shell/widgets/nc_label.h"
#include "shell/widgets/nc_radio_button.h"
#include "shell/widgets/nc_style_toast.h"
#include "shell/widgets/nc_title_bar.h"
#include "meeting_window_seams.h"
#include "meeting/window/system_events.h"
#include "tile_test_support.h"
#include "widget_test_support.h"

using kelo::meetingwindow::ShareView;
using kelo::test::FakeMeeting;

namespace meeting_share_test {

constexpr uint64_t kMid = 77;
constexpr uint64_t kOwn = 5150;
constexpr uint64_t kBo = 9001;
constexpr uint64_t kCy = 9002;
constexpr uint64_t kCast = 9100;      // a desktop cast by code (flag 2)
constexpr uint64_t kStranger = 7777;  // not in the roster

// The meeting behind the process-wide adapter, which the screen tools read.
FakeMeeting* processMeeting() {
    static auto* meeting = new FakeMeeting();  // lives as long as that adapter
    return meeting;
}

std::string member(uint64_t uid, const char* name, int flag = 0, int mic = 1) {
    return QString(R"({"uid":%1,"dt":4,"mic":%2,"camera":1,"role":0,"speaker":0,"flag":%3,"device":"d-%1","name":"%4"})")
        .arg(uid).arg(mic).arg(flag).arg(name).toStdString();
}

std::string shareDetail(uint64_t uid, int flag = 0) {
    return QString(R"({"uid":%1,"dt":4,"flag":%2})").arg(uid).arg(flag).toStdString();
}

struct Rig {
    kelo::test::ManualClock clock;
    FakeMeeting meeting;
    NCSDKAdapter adapter{&meeting, nullptr};
    kelo::meetingwindow::SystemEvents events;
    int recording = 0;
    // The window's questions and the answer each gets (1: the main button).
    QStringList asked;
    int answer = 1;
    std::unique_ptr<NCMeetingWidget> window;

    Rig() {
        NCMeetingWidget::Options options =
            kelo::test::quietWindowOptions(&adapter, &events, [this] { return recording; });
        options.ask = [this](const kelo::meetingwindow::Question& q) {
            asked << q.content;
            return answer;
        };
        window = std::make_unique<NCMeetingWidget>(options);
        window->bottomBar()->permissionTimer()->stop();
    }
    ~Rig() {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    NCMeetingWidget& w() const { return *window; }
    ShareView* share() const { return window->shareView(); }
    NCShareVideoWidget* tile() const { return window->screenLayoutWidget()->getSharePlayer(); }

    // In meeting kMid with Bo, Cy and a cast entry.
    bool join() {
        meeting.setStatus(7);
        window->onJoinAction(kMid, QString(), "777");
        meeting.fire(kMid, confkit::MEETING_EVENT_JOIN_RES,
                     R"({"rescode":0,"creator":9001,"start":1700000000000,"locked":0,"avd":1,"code":"777","users":[)" +
                         member(kOwn, "me", 0, 0) + "," + member(kBo, "Bo") + "," + member(kCy, "Cy") + "," +
                         member(kCast, "Cast", 2) + R"(],"rules":[]})");
        return QTest::qWaitFor([this] { return !window->flow()->isJoinFirst(); });
    }
    // A library event, delivered to the window before this returns, and the library calls it
    // caused made (a play start handed over before it ran would be dropped).
    void fire(int type, const std::string& detail) {
        meeting.fire(kMid, type, detail);
        QCoreApplication::sendPostedEvents();
        adapter.waitForPoolTasks();
    }
    void start(uint64_t uid, int flag = 0) { fire(confkit::MEETING_EVENT_START_SHARING, shareDetail(uid, flag)); }
    void stop(uint64_t uid) { fire(confkit::MEETING_EVENT_STOP_SHARING, shareDetail(uid)); }
    void kick(uint64_t uid) {
        fire(confkit::MEETING_EVENT_KICK_SHARING,
             QString(R"({"uid":%1,"dt":4,"mid":77,"device":"%2"})")
                 .arg(uid)
                 .arg(uid == kOwn ? QString("dev-5150") : QString("d-%1").arg(uid))
                 .toStdString());
    }
    size_t calls(const std::string& prefix) {
        adapter.waitForPoolTasks();
        return meeting.count(prefix);
    }
    // The share button's click: one per wall second at most, so each comes in a second of its own.
    void clickShare() {
        clock.advance(1000);
        window->bottomBar()->onShareButtonAction();
    }
    // Moves the clock a tenth of a second at a time until done() holds: each count of the
    // countdown needs a full second after the one before, so none is passed over unseen.
    bool advanceUntil(const std::function<bool()>& done) {
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            QCoreApplication::processEvents();
            if (done())
                return true;
            clock.advance(100);
            QTest::qWait(5);
        }
        return false;
    }
    bool countReaches(const char* shown) {
        return advanceUntil([this, shown] { return countShown() == QLatin1String(shown); });
    }
    QString countShown() const { return share()->countDownNumber()->text(); }
};

QList<bool> bools(const QSignalSpy& spy) {
    QList<bool> out;
    for (const QList<QVariant>& args : spy) out << args.at(0).toBool();
    return out;
}

QStringList toastTexts(QWidget* window) {
    QStringList out;
    for (NCStyleToast* toast : window->findChildren<NCStyleToast*>()) {
        if (!toast->text().isEmpty())
            out << toast->text();
    }
    return out;
}

using Steps = std::function<void(Rig&)>;

} // namespace meeting_share_test

Q_DECLARE_METATYPE(meeting_share_test::Steps)

namespace meeting_share_test {

class MeetingShareTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        kelo::test::setOwnIdentity(kOwn);
        NCSDKAdapter::installMeeting(processMeeting());
        for (const char* name : {"KELO_WEB_ACCOUNT_URL", "KELO_WEB_UPDATE_URL", "KELO_WEB_ROOM_URL",
                                 "KELO_WEB_DEV_URL", "KELO_WEB_TEST_URL", "KELO_WEB_PROD_URL"})
            qputenv(name, QByteArray::fromStdString(api.base()));
    }

    // 3 at once, then 2 and 1 a second apart with the bar disabled; at 0 the bar starts the own
    // share, the panel hides, the main window is told to hide and the window minimises; the
    // screen tools show with the own sharing title on the share tile. The adapter's confirmation
    // keeps that state, and the floating toolbar's stop ends it.
    void countdownStartsOwnShare() {
        Rig rig;
        QVERIFY(rig.join());
        NCMeetingWidget& w = rig.w();
        QSignalSpy hideMain(&w, &NCMeetingWidget::hideMainWidget);
        QSignalSpy status(&w, &NCMeetingWidget::shareDesktopStatusChanged);
        QSignalSpy minInvalid(w.titleBar(), &NCTitleBar::minBtnInvalid);
        rig.meeting.clearCalls();

        rig.clickShare();
        QVERIFY(w.shareCountDownPanel()->isVisibleTo(&w));
        QCOMPARE(rig.countShown(), QString("3"));
        QVERIFY(rig.share()->countingDown());
        QVERIFY(w.bottomBar()->isEnabled());
        QVERIFY(rig.countReaches("2"));
        QVERIFY(!w.bottomBar()->isEnabled());
        QCOMPARE(rig.calls("startShare"), size_t(0));
        QVERIFY(rig.countReaches("1"));
        QCOMPARE(rig.calls("startShare"), size_t(0));
        QVERIFY(rig.advanceUntil([&rig] { return !rig.share()->countingDown(); }));
        QVERIFY(rig.meeting.waitForCall("startShare 77 2 "));
        QVERIFY(!w.shareCountDownPanel()->isVisibleTo(&w));
        QVERIFY(w.bottomBar()->isEnabled());
        QCOMPARE(hideMain.count(), 1);
        QCOMPARE(minInvalid.count(), 0);
        QCOMPARE(bools(status).last(), true);
        QCOMPARE(rig.share()->curShareKey().uid, kOwn);
        QVERIFY(!rig.share()->isShareScreen());
        QVERIFY(rig.share()->toolsVisible());
        QVERIFY(NCScreenWhiteboardWidget::instance()->isVisible());
        QCOMPARE(w.stackedWidget()->currentIndex(), int(NCMeetingWidget::MEETING_TAB_ALL));
        QCOMPARE(rig.tile()->getMeetingName(), QString("me-屏幕共享中"));
        QVERIFY(!rig.share()->idleText()->isVisibleTo(w.screenLayoutWidget()));

        // The library confirms the own share: nothing turns, the own share stays the one shown.
        rig.fire(confkit::MEETING_EVENT_START_SHARING_RES, R"({"rescode":0})");
        QCOMPARE(rig.share()->curShareKey().uid, kOwn);
        QVERIFY(!rig.share()->isShareScreen());
        QCOMPARE(w.stackedWidget()->currentIndex(), int(NCMeetingWidget::MEETING_TAB_ALL));
        QCOMPARE(rig.tile()->getMeetingName(), QString("me-屏幕共享中"));
        QCOMPARE(rig.calls("startPlayVideo 5150-4 share=1"), size_t(0));

        // The floating toolbar's stop.
        emit NCScreenWhiteboardWidget::instance()->screenToolStopSharing();
        QVERIFY(rig.meeting.waitForCall("stopShare"));
        QCOMPARE(rig.share()->curShareKey().uid, uint64_t(0));
        QVERIFY(!rig.share()->toolsVisible());
        QVERIFY(rig.share()->idleText()->isVisibleTo(w.screenLayoutWidget()));
        QCOMPARE(bools(status).last(), false);
        QVERIFY(!w.bottomBar()->shareButton()->getStatus());
    }

    // The meeting clock runs on the floating toolbar of the own share: each tick of the
    // information strip's clock reaches it, and a share that starts later shows the time at once.
    void toolbarShowsTheMeetingClock() {
        Rig rig;
        QVERIFY(rig.join());
        NCMeetingWidget& w = rig.w();
        NCMeetingRttWidget* strip = w.infoStrip();
        QVERIFY(strip->isClockRunning());
        rig.clock.advance(65 * 1000);
        strip->onTimeout();
        const QString before = strip->getMeetingTime();
        QVERIFY(before != QLatin1String("00:00:00"));

        rig.share()->onScreenStatusChanged(true);
        QVERIFY(rig.share()->toolsVisible());
        NCScreenWhiteboardWidget* layer = NCScreenWhiteboardWidget::instance();
        auto* time = layer->toolbar()->findChild<NCLabel*>(QStringLiteral("m_pTimeLabel"));
        QVERIFY(time != nullptr);
        QCOMPARE(time->text(), before);

        rig.clock.advance(3600 * 1000);
        strip->onTimeout();
        QCOMPARE(time->text(), strip->getMeetingTime());
        QVERIFY(time->text().startsWith(QLatin1String("01:")));

        // After the share the clock no longer reaches the (destroyed) tools.
        rig.share()->onStopCastBtnClick();
        QVERIFY(!rig.share()->toolsVisible());
        rig.clock.advance(1000);
        strip->onTimeout();
    }

    // A second click during the countdown cancels it: whatever counts come later, nothing is
    // shared, the main window stays and the next countdown starts again at 3.
    // The share view's placeholder offers its start button while nothing is shared in it; a
    // click starts the own share's countdown as the bar's share button does, and the button
    // goes while the own share runs.
    void placeholderButtonStartsOwnShare() {
        Rig rig;
        QVERIFY(rig.join());
        NCMeetingWidget& w = rig.w();
        auto* tile = w.screenLayoutWidget()->getSharePlayer();
        QVERIFY(tile != nullptr);
        QPushButton* start = tile->findChild<QPushButton*>(QStringLiteral("shareTileStartButton"));
        QVERIFY(start != nullptr);
        QVERIFY(start->isVisibleTo(tile));
        QCOMPARE(start->text(), QStringLiteral("共享屏幕"));
        rig.meeting.clearCalls();
        rig.clock.advance(1000);
        QTest::mouseClick(start, Qt::LeftButton);
        QVERIFY(w.shareCountDownPanel()->isVisibleTo(&w));
        QVERIFY(rig.share()->countingDown());
        QVERIFY(rig.advanceUntil([&rig] { return !rig.share()->countingDown(); }));
        QVERIFY(rig.meeting.waitForCall("startShare 77 2 "));
        QCOMPARE(rig.share()->curShareKey().uid, kOwn);
    }

    void cancelledCountdownSharesNothing() {
        Rig rig;
        QVERIFY(rig.join());
        NCMeetingWidget& w = rig.w();
        QSignalSpy hideMain(&w, &NCMeetingWidget::hideMainWidget);
        QSignalSpy status(&w, &NCMeetingWidget::shareDesktopStatusChanged);
        rig.meeting.clearCalls();

        rig.clickShare();
        QVERIFY(rig.countReaches("2"));
        rig.clickShare();
        QVERIFY(!rig.share()->countingDown());
        QVERIFY(!w.shareCountDownPanel()->isVisibleTo(&w));
        QVERIFY(w.bottomBar()->isEnabled());
        // Four more seconds: the ended countdown reports nothing.
        int rounds = 0;
        rig.advanceUntil([&rounds] { return ++rounds > 40; });
        // A count of the ended countdown arriving late is dropped.
        rig.share()->onThreadTimeOut(0);
        QCoreApplication::processEvents();
        QCOMPARE(rig.calls("startShare"), size_t(0));
        QCOMPARE(hideMain.count(), 0);
        QVERIFY(!bools(status).contains(true));
        QVERIFY(!rig.share()->toolsVisible());
        QCOMPARE(rig.share()->curShareKey().uid, uint64_t(0));
        QVERIFY(!w.shareCountDownPanel()->isVisibleTo(&w));

        rig.clickShare();
        QCOMPARE(rig.countShown(), QString("3"));
        QVERIFY(rig.share()->countingDown());
    }

    // The share state after members' share events, from no share in meeting kMid.
    void shareStates_data() {
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<qulonglong>("current");
        QTest::addColumn<bool>("onShow");
        QTest::addColumn<int>("page");
        QTest::addColumn<qulonglong>("playing");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("playStarts");
        QTest::addColumn<QStringList>("playStops");

        const QString boTitle = "Bo-屏幕共享中";
        QTest::newRow("remote start") << Steps([](Rig& r) { r.start(kBo); }) << qulonglong(kBo) << true << 1 << qulonglong(kBo) << boTitle
                                      << QStringList{"9001-4"} << QStringList{};
        QTest::newRow("remote start, stop") << Steps([](Rig& r) {
            r.start(kBo);
            r.stop(kBo);
        }) << qulonglong(0) << false << 0 << qulonglong(0) << QString()
                                            << QStringList{"9001-4"} << QStringList{"9001-4"};
        QTest::newRow("stop naming another member") << Steps([](Rig& r) {
            r.start(kBo);
            r.stop(kCy);
        }) << qulonglong(kBo) << true << 1 << qulonglong(kBo) << boTitle << QStringList{"9001-4"} << QStringList{};
        QTest::newRow("stop without a share") << Steps([](Rig& r) { r.stop(kCy); }) << qulonglong(0) << false << 0
                                              << qulonglong(0) << QString() << QStringList{} << QStringList{};
        QTest::newRow("repeated start") << Steps([](Rig& r) {
            r.start(kBo);
            r.start(kBo);
        }) << qulonglong(kBo) << true << 1 << qulonglong(kBo) << boTitle << QStringList{"9001-4"} << QStringList{};
        QTest::newRow("another member takes over") << Steps([](Rig& r) {
            r.start(kBo);
            r.start(kCy);
        }) << qulonglong(kCy) << true << 1 << qulonglong(kCy) << QString("Cy-屏幕共享中") << QStringList{"9001-4", "9002-4"}
                                                   << QStringList{"9001-4"};
        QTest::newRow("old sharer's stop after a take-over") << Steps([](Rig& r) {
            r.start(kBo);
            r.start(kCy);
            r.stop(kBo);
        }) << qulonglong(kCy) << true << 1 << qulonglong(kCy) << QString("Cy-屏幕共享中") << QStringList{"9001-4", "9002-4"}
                                                             << QStringList{"9001-4"};
        QTest::newRow("cast by code") << Steps([](Rig& r) { r.start(kCast, 2); }) << qulonglong(kCast) << true << 1 << qulonglong(kCast)
                                      << QString("Cast-投屏中") << QStringList{"9100-4"} << QStringList{};
        QTest::newRow("server ends the cast on show") << Steps([](Rig& r) {
            r.start(kCast, 2);
            r.kick(kCast);
        }) << qulonglong(0) << false << 0 << qulonglong(0) << QString() << QStringList{"9100-4"}
                                                      << QStringList{"9100-4"};
        QTest::newRow("server ends a cast not on show") << Steps([](Rig& r) {
            r.start(kBo);
            r.kick(kCast);
        }) << qulonglong(kBo) << true << 1 << qulonglong(kBo) << boTitle << QStringList{"9001-4"} << QStringList{};
        QTest::newRow("sharer not in the roster") << Steps([](Rig& r) { r.start(kStranger); }) << qulonglong(kStranger) << false
                                                  << 0 << qulonglong(0) << QString() << QStringList{} << QStringList{};
    }

    void shareStates() {
        QFETCH(Steps, steps);
        QFETCH(qulonglong, current);
        QFETCH(bool, onShow);
        QFETCH(int, page);
        QFETCH(qulonglong, playing);
        QFETCH(QString, title);
        QFETCH(QStringList, playStarts);
        QFETCH(QStringList, playStops);

        Rig rig;
        QVERIFY(rig.join());
        rig.meeting.clearCalls();
        steps(rig);
        QCOMPARE(qulonglong(rig.share()->curShareKey().uid), current);
        QCOMPARE(rig.share()->isShareScreen(), onShow);
        QCOMPARE(rig.w().stackedWidget()->currentIndex(), page);
        QCOMPARE(qulonglong(rig.share()->playingKey().uid), playing);
        QVERIFY(rig.tile() != nullptr);
        QCOMPARE(rig.tile()->getMeetingName(), title);
        QCOMPARE(rig.share()->idleText()->isVisibleTo(rig.w().screenLayoutWidget()), playing == 0);
        QStringList starts;
        QStringList stops;
        rig.adapter.waitForPoolTasks();
        for (const std::string& c : rig.meeting.calls("startPlayVideo")) {
            if (c.find("share=1") != std::string::npos)
                starts << QString::fromStdString(c).section(' ', 1, 1);
        }
        for (const std::string& c : rig.meeting.calls("stopPlayVideo")) {
            if (c.find("share=1") != std::string::npos)
                stops << QString::fromStdString(c).section(' ', 1, 1);
        }
        QCOMPARE(starts, playStarts);
        QCOMPARE(stops, playStops);
        // The bar never shows an own share the window does not have.
        QVERIFY(!rig.w().bottomBar()->shareButton()->getStatus());
    }

    // Another member starts sharing while the local user shares: the own share stops, the
    // screen tools hide, the kick notice names the new sharer once, and the share page shows
    // the new share. A cast by code ending the own share leaves the notice for later.
    void ownShareEndedByAnotherShare() {
        Rig rig;
        QVERIFY(rig.join());
        NCMeetingWidget& w = rig.w();
        rig.meeting.setAnswer("isSharing", true);
        rig.share()->onScreenStatusChanged(true);
        QVERIFY(rig.share()->toolsVisible());
        rig.meeting.clearCalls();

        rig.start(kCast, 2);
        QVERIFY(rig.meeting.waitForCall("stopShare"));
        QVERIFY(!rig.share()->toolsVisible());
        QVERIFY(rig.share()->shareKickTip());
        QVERIFY(toastTexts(&w).isEmpty());
        QCOMPARE(rig.share()->playingKey().uid, kCast);

        rig.start(kBo);
        QVERIFY(!rig.share()->shareKickTip());
        QCOMPARE(toastTexts(&w), QStringList{"当前【Bo】开始屏幕共享，您的屏幕共享已结束"});
        QCOMPARE(rig.share()->curShareKey().uid, kBo);
        QVERIFY(rig.share()->isShareScreen());
        QCOMPARE(w.stackedWidget()->currentIndex(), int(NCMeetingWidget::MEETING_TAB_SCREEN));
        QCOMPARE(rig.tile()->getMeetingName(), QString("Bo-屏幕共享中"));
    }

    // Switching to audio while the local user shares asks first: the main button stops the share
    // and switches, cancel keeps the share and puts the mode button back, another answer switches
    // and keeps the share. Audio mode disables the share button; back to video enables it.
    void audioModeWhileSharing_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("shareStopped");
        QTest::newRow("stop the share") << 1 << 2 << true;
        QTest::newRow("cancelled") << 0 << 0 << false;
        QTest::newRow("closed otherwise") << 2 << 2 << false;
    }

    void audioModeWhileSharing() {
        QFETCH(int, answer);
        QFETCH(int, mode);
        QFETCH(bool, shareStopped);
        Rig rig;
        QVERIFY(rig.join());
        NCMeetingWidget& w = rig.w();
        rig.meeting.setAnswer("isSharing", true);
        rig.share()->onScreenStatusChanged(true);
        QCOMPARE(rig.share()->curShareKey().uid, kOwn);
        rig.meeting.clearCalls();
        rig.answer = answer;

        w.bottomBar()->modeButton()->onModeChange(2);
        w.onChangeVideoModel(2);
        QCOMPARE(rig.asked, QStringList{"切换为语音模式将结束屏幕共享，是否确认切换？"});
        QCOMPARE(w.videoPass()->state().videoMode, mode);
        QCOMPARE(w.bottomBar()->modeButton()->getMode(), mode);
        QCOMPARE(rig.calls("stopShare") > 0, shareStopped);
        if (mode == 2)
            QVERIFY(w.bottomBar()->shareButton()->getMoreButton()->isHidden());
        if (mode == 2) {
            w.bottomBar()->modeButton()->onModeChange(0);
            w.onChangeVideoModel(0);
            QCOMPARE(w.videoPass()->state().videoMode, 0);
            if (shareStopped)
                QVERIFY(!w.bottomBar()->shareButton()->getMoreButton()->isHidden());
            QCOMPARE(rig.asked.size(), 1);
        }
    }

    // Without an own share nothing is asked; quick speed asks only the speaker who shares with
    // his camera on.
    void modeSwitchWithoutOwnShareAsksNothing() {
        Rig rig;
        QVERIFY(rig.join());
        NCMeetingWidget& w = rig.w();
        rig.answer = 0;
        w.onChangeVideoModel(1);
        QCOMPARE(w.videoPass()->state().videoMode, 1);
        w.onChangeVideoModel(2);
        QCOMPARE(w.videoPass()->state().videoMode, 2);
        w.onChangeVideoModel(0);
        QCOMPARE(w.videoPass()->state().videoMode, 0);
        QVERIFY(rig.asked.isEmpty());
    }

    // A share click while another member's share is on show, then its cancel: the share view
    // goes on showing that share.
    void cancelledClickKeepsRemoteShare() {
        Rig rig;
        QVERIFY(rig.join());
        rig.start(kBo);
        rig.meeting.clearCalls();
        rig.clickShare();
        QVERIFY(rig.share()->countingDown());
        rig.clickShare();
        QVERIFY(!rig.share()->countingDown());
        QCOMPARE(rig.share()->playingKey().uid, kBo);
        QCOMPARE(rig.tile()->getMeetingName(), QString("Bo-屏幕共享中"));
        QCOMPARE(rig.calls("stopPlayVideo 9001-4 share=1"), size_t(0));
        QCOMPARE(rig.calls("startShare"), size_t(0));
    }

    // The floating toolbar's buttons: HD share only for the exact "高清", the camera through
    // the bar and the library, the microphone through the bar.
    void floatingToolbarButtons() {
        Rig rig;
        QVERIFY(rig.join());
        ShareView* share = rig.share();
        NCRadioButton* hd = rig.w().bottomBar()->shareHdRadio();
        share->onScreenToolOperateShareFuncSelect("高清");
        QVERIFY(hd->isChecked());
        share->onScreenToolOperateShareFuncSelect("高清 ");
        QVERIFY(!hd->isChecked());
        share->onScreenToolOperateShareFuncSelect("高清");
        share->onScreenToolOperateShareFuncSelect("标清");
        QVERIFY(!hd->isChecked());

        rig.meeting.clearCalls();
        share->onScreenToolOperateVideo(false);
        QVERIFY(rig.meeting.waitForCall("stopCaptureVideo"));
        share->onScreenToolOperateVideo(true);
        QVERIFY(rig.meeting.waitForCall("startCaptureVideo"));

        rig.meeting.setAnswer("isAudioCapturing", true);
        share->onScreenToolOperateAudio(false);
        QVERIFY(!share->audioCaptureOn());
        QVERIFY(rig.meeting.waitForCall("stopAudioCapture"));
    }

    // While the own share shows, the floating toolbar's microphone and camera marks follow the
    // own devices however they change: the bottom bar's buttons, the toolbar's own, the host's
    // request and a failing device all end at the bar's buttons.
    void toolbarMarksFollowOwnDevices() {
        Rig rig;
        QVERIFY(rig.join());
        ShareView* share = rig.share();
        NCMeetingBottomBar* bar = rig.w().bottomBar();
        bar->setCameraBtnStatus(true);
        bar->setMicBtnStatus(false);
        share->onScreenStatusChanged(true);
        QVERIFY(share->toolsVisible());
        NCScreenFloatingWidget* toolbar = share->connectScreenTools()->toolbar();
        auto* mic = toolbar->findChild<NCIconToolButton*>(QStringLiteral("m_pAudioTool"));
        auto* camera = toolbar->findChild<NCIconToolButton*>(QStringLiteral("m_pVideoTool"));
        QVERIFY(mic != nullptr && camera != nullptr);
        QVERIFY(mic->getStatus() && camera->getStatus());
        struct Case {
            const char* what;
            std::function<void()> act;
            bool micOn;
            bool cameraOn;
        };
        const Case cases[] = {
            {"camera closed by the bottom bar", [bar] { bar->setCaptureVideoStatus(false); }, true, false},
            {"camera opened by the bottom bar", [bar] { bar->setCaptureVideoStatus(true); }, true, true},
            {"camera failed or closed by the host", [bar] { bar->setCameraBtnStatus(false); }, true, false},
            {"camera shown open again", [bar] { bar->setCameraBtnStatus(true); }, true, true},
            {"microphone closed by the host", [bar] { bar->setMicBtnStatus(true); }, false, true},
            {"microphone opened", [bar] { bar->setMicBtnStatus(false); }, true, true},
            {"camera closed on the toolbar", [share] { share->onScreenToolOperateVideo(false); }, true, false},
        };
        for (const Case& c : cases) {
            c.act();
            QVERIFY2(mic->getStatus() == c.micOn, c.what);
            QVERIFY2(camera->getStatus() == c.cameraOn, c.what);
        }
    }

    // While recording, the window may minimise exactly while the screen tools are visible.
    void minimiseRuleWhileRecording() {
        Rig rig;
        QVERIFY(rig.join());
        NCTitleBar* title = rig.w().titleBar();
        QSignalSpy invalid(title, &NCTitleBar::minBtnInvalid);
        rig.recording = 1;
        rig.share()->onScreenStatusChanged(true);
        title->onMinButtonClick();
        QCOMPARE(invalid.count(), 0);
        rig.kick(kOwn);
        QVERIFY(!rig.share()->toolsVisible());
        QCOMPARE(rig.share()->curShareKey().uid, uint64_t(0));
        QVERIFY(rig.share()->shareKickTip());
        rig.w().showNormal();
        title->onMinButtonClick();
        QCOMPARE(invalid.count(), 1);
        // A kick naming a member neither sharing nor the local user only applies the rule again.
        rig.recording = 0;
        rig.kick(kCast);
        title->onMinButtonClick();
        QCOMPARE(invalid.count(), 1);
    }

    void cleanupTestCase() {
        NCScreenWhiteboardWidget::instance()->stopScreenTool();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private:
    kelo::test::FakeWebApi api;
};

} // namespace meeting_share_test

KELO_WIDGET_TEST_MAIN_IN_TEMP_HOME(meeting_share_test::MeetingShareTest)
#include "meeting_share_test.moc"
