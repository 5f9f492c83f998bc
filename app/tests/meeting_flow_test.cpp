// The meeting window's join and leave flow over the real adapter and the scripted meeting
// library: the join result table, the first-join time-out on a manual clock, the device rule of
// large meetings, the leave and removal questions, the network notices and the alias chain.
#include <QtTest>

#include <norvicore/proto_my_info.h>
#include <support/fake_meeting.h>
#include <support/manual_clock.h>

#include "doors/adapter/nc_sdk_adapter.h"
#include "meeting/window/meeting_flow.h"
#include "shell/config/nc_config.h"
#include "widget_test_support.h"
#include "meeting_window_seams.h"

using kelo::meetingwindow::MediaConfig;
using kelo::meetingwindow::MeetingFlow;
using kelo::meetingwindow::Question;
using kelo::test::FakeMeeting;

namespace meeting_flow_test {

constexpr uint64_t kMid = 77;
constexpr uint64_t kOwn = 5150;

std::string user(uint64_t uid, int role = 0, int flag = 0) {
    return QString(R"({"uid":%1,"dt":4,"mic":1,"camera":1,"role":%2,"speaker":0,"flag":%3,"device":"d-%1","name":"n%1"})")
        .arg(uid).arg(role).arg(flag).toStdString();
}

std::string joinResult(int members, int rescode = 0, int ownRole = 0) {
    std::string list = user(kOwn, ownRole);
    for (int i = 1; i < members; ++i) list += "," + user(9000 + i);
    return R"({"rescode":)" + std::to_string(rescode) +
           R"(,"creator":9001,"start":1700000000000,"locked":1,"avd":1,"code":"777","users":[)" + list +
           R"(],"rules":[]})";
}

// The meeting library, the adapter over it, a manual clock and the flow with scripted seams;
// every effect of the flow is one line of the log.
struct Rig {
    kelo::test::ManualClock clock;
    FakeMeeting meeting;
    NCSDKAdapter adapter{&meeting, nullptr};
    QStringList log;
    QList<Question> questions;
    int answer = 1;
    bool online = true;
    bool visible = false;
    bool allMuteTitle = false;
    int recording = 0;
    int layoutMode = 0;
    bool cameraOn = false;
    int recordingLeaves = 0;
    QList<int> recordingRoles;
    std::unique_ptr<MeetingFlow> flow;

    Rig() {
        meeting.setAnswer("startAudioCapture", true);
        meeting.setAnswer("stopAudioCapture", true);
        MeetingFlow::Seams seams;
        seams.ask = [this](const Question& q) {
            questions << q;
            return answer;
        };
        seams.isOnline = [this] { return online; };
        seams.recordingStatus = [this] { return recording; };
        seams.recordingLeave = [this] { ++recordingLeaves; };
        seams.recordingRole = [this](int role) { recordingRoles << role; };
        seams.windowVisible = [this] { return visible; };
        seams.allMuteTitleShown = [this] { return allMuteTitle; };
        seams.shareToolbarVisible = [] { return false; };
        seams.mediaConfig = [] { return MediaConfig{true, false, true}; };
        seams.meetingRule = [] { return 0; };
        seams.layoutMode = [this] { return layoutMode; };
        seams.cameraOn = [this] { return cameraOn; };
        flow = std::make_unique<MeetingFlow>(&adapter, seams);
        MeetingFlow* f = flow.get();
        auto add = [this](const QString& line) { log << line; };
        QObject::connect(f, &MeetingFlow::closeWindow, [add] { add("closeWindow"); });
        QObject::connect(f, &MeetingFlow::createFail, [add] { add("createFail"); });
        QObject::connect(f, &MeetingFlow::joinSuccess, [add] { add("joinSuccess"); });
        QObject::connect(f, &MeetingFlow::setJoinErrTip, [add](QString t) { add("tip " + t); });
        QObject::connect(f, &MeetingFlow::closeCurAndJoingNew,
                         [add](QString code, QString pwd) { add("joinNew " + code + " " + pwd); });
        QObject::connect(f, &MeetingFlow::toast, [add](QString t, int style, QString color) {
            add(QString("toast%1 %2%3").arg(style).arg(t, color.isEmpty() ? QString() : " " + color));
        });
        QObject::connect(f, &MeetingFlow::funcToast, [add](QString t, QString action) { add("func " + t + " [" + action + "]"); });
        QObject::connect(f, &MeetingFlow::offlineToast, [add](bool on) { add(QString("offlineToast %1").arg(on)); });
        QObject::connect(f, &MeetingFlow::offlineSvrToast, [add](bool on) { add(QString("svrToast %1").arg(on)); });
        QObject::connect(f, &MeetingFlow::ownCameraShown, [add](bool on) { add(QString("camera shown %1").arg(on)); });
        QObject::connect(f, &MeetingFlow::ownMicShown, [add](bool on) { add(QString("mic shown %1").arg(on)); });
        QObject::connect(f, &MeetingFlow::netLevelChanged, [add](int level) { add(QString("level %1").arg(level)); });
        QObject::connect(f, &MeetingFlow::aliasCode, [add](QString code, QString name) { add("aliasCode " + code + " " + name); });
        QObject::connect(f, &MeetingFlow::aliasName, [add](QString name) { add("aliasName " + name); });
        QObject::connect(f, &MeetingFlow::aliasPassword, [add](QString pwd) { add("aliasPassword " + pwd); });
        QObject::connect(f, &MeetingFlow::queryAliasPwd, [add](int id) { add(QString("queryAliasPwd %1").arg(id)); });
        QObject::connect(f, &MeetingFlow::meetingCodeChanged, [add](QString code) { add("code " + code); });
    }
    QStringList take() {
        QStringList out = log;
        log.clear();
        return out;
    }
    QStringList matching(const QString& prefix) const {
        QStringList out;
        for (const QString& line : log)
            if (line.startsWith(prefix)) out << line;
        return out;
    }
    // The join result through the adapter's queued signal.
    bool joinWith(int members, int rescode = 0) {
        const int before = flow->joinResCode();
        (void)before;
        log.clear();
        meeting.fire(kMid, 2, joinResult(members, rescode));
        return QTest::qWaitFor([&] { return flow->joinResCode() == rescode; }, 10000);
    }
    void tick(uint64_t ms = 1000) {
        clock.advance(ms);
        flow->onCheckTimeOut();
    }
};

class MeetingFlowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        kelo::test::setOwnIdentity(kOwn);
    }

    // Ids up to 10 are no meeting: no request, the failure text; the code is kept either way.
    void joinRequest() {
        Rig rig;
        rig.flow->joinMeeting(10, "pw", "10", true, false, "Ann");
        QCOMPARE(rig.take(), QStringList({"tip 加入会议失败", "code 10"}));
        QCOMPARE(rig.meeting.count("joinMeeting"), size_t(0));
        rig.flow->joinMeeting(kMid, "pw", "777", true, false, "Ann");
        QCOMPARE(rig.meeting.calls("joinMeeting"), std::vector<std::string>{"joinMeeting 77 pw 1 0 Ann"});
        QCOMPARE(rig.flow->meetingPwd(), QString("pw"));
        QCOMPARE(rig.flow->meetingCode(), QString("777"));
    }

    // Each result code: its text (none for a visible window's uncoded failure), success only for
    // 0, and for failures the window closing itself once, ten seconds after it was made.
    void joinResults_data() {
        QTest::addColumn<int>("rescode");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QString>("tip");
        QTest::newRow("0 success") << 0 << true << QString();
        QTest::newRow("2001") << 2001 << true << QString("会议号不存在，请重新输入");
        QTest::newRow("2002") << 2002 << true << QString("会议已结束");
        QTest::newRow("2003") << 2003 << true << QString("会议人数已满");
        QTest::newRow("2004") << 2004 << true << QString("会议已锁定，请联系会议主持人");
        QTest::newRow("2011") << 2011 << true << QString("会议密码错误");
        QTest::newRow("other, hidden") << 5 << false << QString("加入会议失败");
        QTest::newRow("other, visible") << 5 << true << QString();
    }
    void joinResults() {
        QFETCH(int, rescode);
        QFETCH(bool, visible);
        QFETCH(QString, tip);
        Rig rig;
        rig.visible = visible;
        rig.flow->setCameraAndMicStatus(true, false);
        rig.flow->joinMeeting(kMid, "", "777", true, true, "Ann");
        QVERIFY(rig.joinWith(3, rescode));
        QCOMPARE(rig.matching("tip "), tip.isEmpty() ? QStringList() : QStringList{"tip " + tip});
        QCOMPARE(rig.matching("joinSuccess").size(), rescode == 0 ? 1 : 0);
        QCOMPARE(rig.flow->isJoinFirst(), rescode != 0);
        if (rescode == 0) {
            QVERIFY(rig.meeting.waitForCall("startCaptureVideo 0 30 0"));
            QVERIFY(rig.meeting.waitForCall("startAudioCapture 0"));
            QCOMPARE(rig.meeting.calls("setconfig").size(), size_t(1));
            QCOMPARE(rig.adapter.getInviteCode(), QString("777"));
        } else {
            QCOMPARE(rig.meeting.count("startCaptureVideo"), size_t(0));
        }
        rig.take();
        // The first-join time-out: nothing in ten ticks, the failure once at the eleventh, then
        // silence.
        for (int i = 0; i < 10; ++i) rig.tick();
        QCOMPARE(rig.matching("close").size() + rig.matching("createFail").size(), 0);
        rig.tick();
        const QStringList expected = rescode == 0 ? QStringList() : QStringList{"createFail", "closeWindow"};
        QStringList seen = rig.matching("createFail") + rig.matching("closeWindow");
        QCOMPARE(seen, expected);
        for (int i = 0; i < 5; ++i) rig.tick();
        seen = rig.matching("createFail") + rig.matching("closeWindow");
        QCOMPARE(seen, expected);
    }

    // A rejoin of the meeting on screen that the room server refuses: the meeting library has
    // left its media. A code with a text of its own goes to the join page, which the home window
    // opens with it; any other is told on the meeting window.
    void rejoinRefused_data() {
        QTest::addColumn<int>("rescode");
        QTest::addColumn<QString>("tip");
        QTest::addColumn<QString>("toast");
        QTest::newRow("meeting ended") << 2002 << QString("会议已结束") << QString();
        QTest::newRow("meeting unknown") << 2001 << QString("会议号不存在，请重新输入") << QString();
        QTest::newRow("code without a text") << 500 << QString() << QString("加入会议失败");
    }
    void rejoinRefused() {
        QFETCH(int, rescode);
        QFETCH(QString, tip);
        QFETCH(QString, toast);
        Rig rig;
        rig.visible = true;
        rig.flow->joinMeeting(kMid, "", "777", true, true, "Ann");
        QVERIFY(rig.joinWith(3));
        QVERIFY(!rig.flow->isJoinFirst());
        QVERIFY(rig.joinWith(3, rescode));
        QCOMPARE(rig.matching("tip "), tip.isEmpty() ? QStringList() : QStringList{"tip " + tip});
        QCOMPARE(rig.matching("toast"), toast.isEmpty() ? QStringList() : QStringList{"toast0 " + toast});
        QCOMPARE(rig.matching("joinSuccess").size(), 0);
    }

    // No result at all; and a window the user closed is not reported as failed.
    void firstJoinTimeOut() {
        {
            Rig rig;
            for (int i = 0; i < 9; ++i) rig.tick();
            QCOMPARE(rig.matching("createFail").size(), 0);
            rig.tick();
            rig.tick();
            QCOMPARE(rig.matching("createFail").size(), 1);
            QCOMPARE(rig.matching("closeWindow").size(), 1);
        }
        {
            // A GUI thread that stood still gets one late tick: the stall is not time spent
            // waiting for an answer. A window that closed itself starts no meeting afterwards.
            Rig rig;
            rig.tick(30000);
            QCOMPARE(rig.matching("closeWindow").size(), 0);
            for (int i = 0; i < 10; ++i) rig.tick();
            QCOMPARE(rig.matching("closeWindow").size(), 1);
            rig.flow->createMeeting();
            rig.flow->joinMeeting(kMid, QStringLiteral("pw"), QStringLiteral("777"), true, true, "Ann");
            rig.adapter.waitForPoolTasks();
            QCOMPARE(rig.meeting.count("createMeeting"), size_t(0));
            QCOMPARE(rig.meeting.count("joinMeeting"), size_t(0));
        }
        {
            Rig rig;
            rig.tick(3000);
            QVERIFY(rig.flow->requestLeave());
            rig.take();
            for (int i = 0; i < 12; ++i) rig.tick();
            QCOMPARE(rig.matching("createFail").size(), 0);
            QCOMPARE(rig.matching("closeWindow").size(), 0);
        }
    }

    // Camera and microphone by roster size, the library's member count, the first or a later
    // result and the all-mute title.
    void largeMeetingDevices_data() {
        QTest::addColumn<int>("members");
        QTest::addColumn<int>("libraryCount");
        QTest::addColumn<bool>("camera");
        QTest::addColumn<bool>("micClosed");
        QTest::addColumn<bool>("allMuteTitle");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<bool>("cameraOn");
        QTest::addColumn<bool>("micOn");
        QTest::newRow("15, camera open, mic closed") << 15 << 15 << true << true << false
                                                    << QString("当前会议人数过多，已关闭摄像头") << false << false;
        QTest::newRow("15, both open") << 15 << 20 << true << false << false
                                       << QString("当前会议人数过多，已关闭摄像头及麦克风") << false << false;
        QTest::newRow("15, mic open only") << 15 << 15 << false << false << false
                                           << QString("当前会议人数过多，已关闭麦克风") << false << false;
        QTest::newRow("15, neither") << 15 << 15 << false << true << false << QString() << false << false;
        QTest::newRow("14 follows the choices") << 14 << 14 << true << false << false << QString() << true << true;
        QTest::newRow("14, mic closed") << 14 << 14 << true << true << false << QString() << true << false;
        QTest::newRow("14 under the all-mute title") << 14 << 14 << true << false << true << QString() << true << false;
        // A roster of 15 the library counts as smaller: the choices hold, the mic not inverted.
        QTest::newRow("15 counted as 14") << 15 << 14 << true << false << false << QString() << true << true;
        QTest::newRow("15 counted as 14, mic closed") << 15 << 14 << false << true << false << QString() << false << false;
    }
    void largeMeetingDevices() {
        QFETCH(int, members);
        QFETCH(int, libraryCount);
        QFETCH(bool, camera);
        QFETCH(bool, micClosed);
        QFETCH(bool, allMuteTitle);
        QFETCH(QString, toast);
        QFETCH(bool, cameraOn);
        QFETCH(bool, micOn);
        Rig rig;
        rig.allMuteTitle = allMuteTitle;
        rig.meeting.setUserCount(libraryCount);
        rig.flow->setCameraAndMicStatus(camera, micClosed);
        rig.flow->joinMeeting(kMid, "", "777", camera, !micClosed, "Ann");
        QVERIFY(rig.joinWith(members));
        QCOMPARE(rig.matching("toast"), toast.isEmpty() ? QStringList() : QStringList{"toast0 " + toast});
        QCOMPARE(rig.matching("camera shown"), QStringList{QString("camera shown %1").arg(cameraOn)});
        QCOMPARE(rig.matching("mic shown"), QStringList{QString("mic shown %1").arg(micOn)});
        QCOMPARE(rig.flow->isVideoCaptureOn(), cameraOn);
        QCOMPARE(rig.flow->isAudioCaptureOn(), micOn);
        QVERIFY(rig.meeting.waitForCall(cameraOn ? "startCaptureVideo" : "stopCaptureVideo"));
        QCOMPARE(rig.meeting.count("startAudioCapture"), size_t(micOn ? 1 : 0));
        QCOMPARE(rig.adapter.getMeetingUserInfo(kOwn).mic, micOn ? 0 : 1);

        // A later result (the library rejoined) in a large meeting leaves the devices alone.
        if (members >= 15) {
            rig.meeting.clearCalls();
            QVERIFY(rig.joinWith(members + 1));
            QVERIFY(rig.matching("camera shown").isEmpty());
            QVERIFY(rig.matching("toast").isEmpty());
            QCOMPARE(rig.flow->isVideoCaptureOn(), cameraOn);
        }
    }

    void createResults() {
        {
            Rig rig;
            rig.meeting.setUserCount(1);
            rig.meeting.fire(kMid, 1, R"({"rescode":0,"avd":1,"code":"123456"})");
            QVERIFY(QTest::qWaitFor([&] { return !rig.flow->isJoinFirst(); }, 10000));
            QVERIFY(rig.meeting.waitForCall("startCaptureVideo 0 30 0"));
            QCOMPARE(rig.meeting.count("startAudioCapture"), size_t(1));
            // The creator's microphone, opened, is told as open to whatever shows it (the share
            // toolbar showed it closed for the whole share).
            QCOMPARE(rig.matching("mic shown"), QStringList{"mic shown 1"});
            QCOMPARE(rig.adapter.getInviteCode(), QString("123456"));
            QCOMPARE(rig.recordingRoles, QList<int>{4});
            QVERIFY(rig.matching("closeWindow").isEmpty());
        }
        {
            // No invite code: the meeting is left, and nothing is opened after leaving.
            Rig rig;
            rig.meeting.fire(kMid, 1, R"({"rescode":0,"avd":1,"code":""})");
            QVERIFY(QTest::qWaitFor([&] { return !rig.matching("closeWindow").isEmpty(); }, 10000));
            QCoreApplication::processEvents();
            rig.adapter.waitForPoolTasks();
            QCOMPARE(rig.meeting.count("startCaptureVideo"), size_t(0));
            QCOMPARE(rig.meeting.count("startAudioCapture"), size_t(0));
            QCOMPARE(rig.recordingLeaves, 1);
        }
        {
            Rig rig;
            rig.meeting.fire(kMid, 1, R"({"rescode":3,"avd":1,"code":"55"})");
            QVERIFY(QTest::qWaitFor([&] { return !rig.matching("closeWindow").isEmpty(); }, 10000));
            QCOMPARE(rig.take(), QStringList({"createFail", "closeWindow"}));
            for (int i = 0; i < 12; ++i) rig.tick();
            QVERIFY(rig.matching("createFail").isEmpty());
        }
        {
            // A creation the room server refused has no invite code: it is told as a failed
            // start, not as a leave of a meeting that never was.
            Rig rig;
            rig.meeting.fire(0, 1, R"({"rescode":2,"avd":1,"code":""})");
            QVERIFY(QTest::qWaitFor([&] { return !rig.matching("closeWindow").isEmpty(); }, 10000));
            QCOMPARE(rig.take(), QStringList({"createFail", "closeWindow"}));
            QCOMPARE(rig.recordingLeaves, 0);
        }
    }

    // Leave: asks only while recording; cancel keeps the meeting; the meeting's own leave notice
    // takes the same path.
    void leave() {
        Rig rig;
        QVERIFY(rig.joinWith(2));
        rig.adapter.setInviteCode("777");
        rig.take();
        rig.recording = 1;
        rig.answer = 0;
        QVERIFY(!rig.flow->requestLeave());
        QCOMPARE(rig.questions.size(), 1);
        QCOMPARE(rig.questions.at(0).content, QString("正在进行录制，是否确定退出 ?"));
        QCOMPARE(rig.questions.at(0).cancelText, QString("取消"));
        QVERIFY(rig.log.isEmpty());
        QCOMPARE(rig.recordingLeaves, 0);
        rig.answer = 1;
        QVERIFY(rig.flow->requestLeave());
        QCOMPARE(rig.take(), QStringList({"toast0 正在离开会议…", "closeWindow"}));
        QCOMPARE(rig.recordingLeaves, 1);
        QCOMPARE(rig.adapter.getInviteCode(), QString());
        QVERIFY(rig.flow->isJoinFirst());

        Rig other;
        other.meeting.fire(kMid, 6, R"({"error":2002})");  // the meeting closed
        QVERIFY(QTest::qWaitFor([&] { return !other.matching("closeWindow").isEmpty(); }, 10000));
        QVERIFY(other.questions.isEmpty());
    }

    void removed_data() {
        QTest::addColumn<bool>("sameDevice");
        QTest::addColumn<int>("reason");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("content");
        QTest::newRow("by the host") << false << 4 << QString("会议通知") << QString("您已被主持人移出会议");
        QTest::newRow("same device") << true << 3 << QString("会议退出") << QString("您已经在别的设备上参加会议，请重新加入。");
        QTest::newRow("other meeting") << false << 3 << QString("会议退出") << QString("您已经在其它会议中， 请重新加入。");
    }
    void removed() {
        QFETCH(bool, sameDevice);
        QFETCH(int, reason);
        QFETCH(QString, title);
        QFETCH(QString, content);
        Rig rig;
        rig.meeting.setStatus(7);
        rig.flow->onMeetingUserKicked(sameDevice, reason);
        QCOMPARE(rig.questions.size(), 1);
        QCOMPARE(rig.questions.at(0).title, title);
        QCOMPARE(rig.questions.at(0).content, content);
        QCOMPARE(rig.questions.at(0).mainText, QString("确定"));
        QVERIFY(rig.questions.at(0).cancelText.isEmpty());
        QVERIFY(rig.meeting.waitForCall("leaveMeeting"));
        QCOMPARE(rig.recordingLeaves, 1);
        QCOMPARE(rig.matching("closeWindow").size(), 1);
    }

    // The local device removed through the library's event: the meeting is left, then asked.
    void removedThroughTheAdapter() {
        Rig rig;
        QVERIFY(rig.joinWith(2));
        rig.meeting.setStatus(7);
        rig.meeting.fire(kMid, 107, R"({"reason":3,"uid":5150,"dt":4,"mid":77,"appid":1,"flag":0,"device":"dev-5150"})");
        QVERIFY(QTest::qWaitFor([&] { return !rig.matching("closeWindow").isEmpty(); }, 10000));
        QCOMPARE(rig.questions.size(), 1);
        QCOMPARE(rig.questions.at(0).title, QString("会议退出"));
        QCOMPARE(rig.meeting.count("leaveMeeting"), size_t(1));
    }

    void offlineToasts() {
        Rig rig;
        QVERIFY(rig.joinWith(2));
        rig.take();
        rig.online = false;
        // Two minutes offline: the toast at the first tick, 60 s and 120 s later; not each second.
        for (int second = 0; second <= 120; ++second) rig.tick();
        const QString toast = "toast1 您的网络已断开，请检查网络设置 #ff6059";
        QCOMPARE(rig.matching("toast"), QStringList({toast, toast, toast}));
        QCOMPARE(rig.matching("offlineToast"), QStringList({"offlineToast 1", "offlineToast 1", "offlineToast 1"}));
        QCOMPARE(rig.flow->netLevel(), 3);
        rig.take();
        rig.online = true;
        rig.tick();
        rig.tick();
        QCOMPARE(rig.take(), QStringList({"offlineToast 0", "offlineToast 0"}));
    }

    void serverAndLevelNotices() {
        Rig rig;
        rig.meeting.fire(kMid, 360, R"({"status":2,"try_times":4})");
        rig.meeting.fire(kMid, 360, R"({"status":2,"try_times":5})");
        QVERIFY(QTest::qWaitFor([&] { return !rig.matching("svrToast").isEmpty(); }, 10000));
        QCOMPARE(rig.take(), QStringList({"toast1 正在尝试重新连接网络 #ff6059", "svrToast 1"}));
        // Poor network with 4 tiles while the reconnect toast stands: no poor-network toast.
        rig.flow->updateNetLevel(5);
        QCOMPARE(rig.take(), QStringList({"level 2"}));
        rig.meeting.fire(kMid, 360, R"({"status":0,"try_times":0})");
        QVERIFY(QTest::qWaitFor([&] { return !rig.matching("svrToast").isEmpty(); }, 10000));
        QCOMPARE(rig.take(), QStringList({"svrToast 0"}));

        // Level 5 twice within a minute with 9 tiles: one toast; a minute later another.
        rig.flow->setSplitViewCount(9);
        rig.meeting.fire(kMid, 50, R"({"status":5})");
        QVERIFY(QTest::qWaitFor([&] { return !rig.log.isEmpty(); }, 10000));
        rig.clock.advance(30000);
        rig.flow->updateNetLevel(5);
        const QString nine = "toast0 当前网络质量较差，建议切换至4分屏";
        QCOMPARE(rig.take(), QStringList({"level 2", nine, "level 2"}));
        rig.clock.advance(30000);
        rig.flow->updateNetLevel(6);
        QCOMPARE(rig.take(), QStringList({"level 2", nine}));
        rig.flow->updateNetLevel(4);
        rig.flow->updateNetLevel(9);
        rig.flow->updateNetLevel(2);
        QCOMPARE(rig.take(), QStringList({"level 1", "level 1", "level 0"}));
        rig.flow->setSplitViewCount(4);
        rig.clock.advance(60000);
        rig.flow->updateNetLevel(4);
        QCOMPARE(rig.take(), QStringList({"level 1", "toast0 当前网络较差"}));
    }

    // A poor network outside video mode with the own camera on suggests closing the camera, with
    // the camera button's action on the toast; in video mode, or with the camera off, the plain
    // notices stay. Every one counts for the one-a-minute rule.
    void poorNetworkSuggestsClosingTheCamera() {
        Rig rig;
        const QString suggestion = "func 当前网络质量差，建议 [关闭摄像头]";
        struct Case {
            int mode;
            bool camera;
            QString shown;
        };
        const QList<Case> cases = {
            {1, true, suggestion},                // quick speed, camera on
            {1, false, "toast0 当前网络较差"},    // quick speed, camera off
            {0, true, "toast0 当前网络较差"},     // video mode
            {2, true, suggestion},                // audio mode (camera on only if it failed to close)
        };
        for (const Case& c : cases) {
            rig.layoutMode = c.mode;
            rig.cameraOn = c.camera;
            rig.clock.advance(60000);
            rig.flow->updateNetLevel(5);
            QCOMPARE(rig.take(), QStringList({"level 2", c.shown}));
            // Within the minute: nothing more, whichever notice came.
            rig.clock.advance(30000);
            rig.flow->updateNetLevel(6);
            QCOMPARE(rig.take(), QStringList({"level 2"}));
        }
    }

    void membersLeaving() {
        Rig rig;
        QVERIFY(rig.joinWith(30));
        rig.take();
        MeetingUser nameless;
        nameless.uid = 9005;
        rig.flow->onMemberLeaveOffline(nameless, 102);
        rig.flow->onMemberLeaveOffline(nameless, 101);
        MeetingUser own;
        own.uid = kOwn;
        rig.flow->onMemberLeaveOffline(own, 102);
        rig.flow->onMemberLeaveOffline(MeetingUser(), 102);
        QCOMPARE(rig.take(), QStringList({"toast0 【9005】网络异常，已退出会议"}));

        Rig small;
        QVERIFY(small.joinWith(3));
        small.take();
        small.meeting.fire(kMid, 101, R"({"uid":9001,"dt":4,"mid":77,"appid":1,"flag":0,"device":"d-9001"})");
        QVERIFY(QTest::qWaitFor([&] { return !small.log.isEmpty(); }, 10000));
        QCOMPARE(small.take(), QStringList({"toast0 【n9001】退出会议"}));
    }

    void aliasChain() {
        Rig rig;
        rig.flow->joinMeeting(kMid, "secret", "777", true, true, "Ann");
        rig.adapter.setInviteCode("777");
        rig.take();
        const QJsonObject lists = QJsonDocument::fromJson(R"({"data":{
            "selfItems":[{"name":"Mine","code":"111","id":1,"has_password":true},
                         {"name":"Weekly","code":"777","id":2,"has_password":true},
                         {"name":"Again","code":"777","id":3,"has_password":false}],
            "tenantItems":[{"name":"","code":"777","id":4,"has_password":false}]}})").object();
        rig.flow->getQueryAliasListResult(0, lists);
        QCOMPARE(rig.take(), QStringList({"aliasCode 777 Weekly", "aliasCode 777 未命名会议"}));
        QCOMPARE(rig.adapter.getMeetingPwd(), QString("secret"));
        rig.flow->getQueryAliasListResult(0, QJsonDocument::fromJson(R"({"data":{}})").object());
        QVERIFY(rig.log.isEmpty());

        rig.flow->getQueryAliasResult(0, QJsonDocument::fromJson(R"({"data":{"name":"Team\nsync","id":42}})").object());
        QCOMPARE(rig.take(), QStringList({"aliasName Teamsync", "aliasCode 777 Teamsync", "queryAliasPwd 42"}));
        rig.flow->getQueryAliasResult(0, QJsonDocument::fromJson(R"({"data":{"name":"x","id":0}})").object());
        QVERIFY(rig.matching("queryAliasPwd").isEmpty());
        rig.flow->getALiasMeetingPwd(0, QJsonDocument::fromJson(R"({"data":{"password":"9876"}})").object());
        QCOMPARE(rig.take(), QStringList({"aliasName x", "aliasCode 777 x", "aliasPassword 9876"}));
    }

    void inviteLink() {
        Rig rig;
        rig.adapter.setInviteCode("777");
        rig.flow->joinFromUrlInvite("777", "");
        QCOMPARE(rig.take(), QStringList({"toast0 您已在此会议，无需重复加入"}));
        QVERIFY(rig.questions.isEmpty());
        rig.answer = 0;
        rig.flow->joinFromUrlInvite("888", "v1");
        QCOMPARE(rig.questions.size(), 1);
        QCOMPARE(rig.questions.at(0).content, QString("开会中，是否加入新会议888"));
        QVERIFY(rig.log.isEmpty());
        rig.answer = 1;
        rig.flow->joinFromUrlInvite("888", "v1");
        QCOMPARE(rig.take(), QStringList({"joinNew 888 v1"}));
        // While recording, the switch says that the recording stops, as the leave does.
        rig.recording = 1;
        rig.flow->joinFromUrlInvite("889", "");
        QCOMPARE(rig.questions.last().content, QString("正在进行录制，加入新会议将停止录制，是否加入新会议889"));
        QCOMPARE(rig.take(), QStringList({"joinNew 889 "}));
        rig.recording = 0;
        rig.online = false;
        rig.flow->joinFromUrlInvite("999", "");
        QCOMPARE(rig.take(), QStringList({"toast0 当前网络不可用，请检查您的网络设置"}));
    }
};

} // namespace meeting_flow_test

KELO_WIDGET_TEST_MAIN_IN_TEMP_HOME(meeting_flow_test::MeetingFlowTest)
#include "meeting_flow_test.moc"
