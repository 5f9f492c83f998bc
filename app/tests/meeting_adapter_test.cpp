// The meeting adapter over the scripted meeting library: event translation (JSON in, signals
// out), host hand-over, member batching, the all-mute rule and guests; requests forwarded in
// order, the pool's ordering rules, the code query off the GUI thread, and events from several
// threads at once.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <norvicore/clock.h>
#include <norvicore/proto_my_info.h>
#include <support/fake_meeting.h>
#include <support/log_capture.h>
#include <support/manual_clock.h>

#include "adapter_signal_log.h"
#include "doors/adapter/meeting_event_json.h"
#include "doors/adapter/nc_sdk_adapter.h"
#include "doors/adapter/net_type_probe.h"
#include "shell/config/nc_config.h"
#include "shell/net/nc_ip_tool.h"
#include "widget_test_support.h"

using kelo::test::AdapterSignalLog;
using kelo::test::FakeMeeting;

namespace meeting_adapter_test {

namespace {

// The meeting id that fire() passes with every event. Changing it takes more than this line,
// because left(), many of the literal event texts and the expected signal lines spell out 77
// themselves.
constexpr uint64_t kMid = 77;
// The local user's uid, which initTestCase() also writes to ProtoMyInfo. The expected lines spell
// it out as 5150, and the device name below ends in the same digits.
constexpr uint64_t kOwn = 5150;
// The expected lines and some literal events spell this uid out as 9001, and joinResult() names
// the same number as the meeting's creator.
constexpr uint64_t kA = 9001;
constexpr uint64_t kB = 9002;
constexpr uint64_t kC = 9003;
// Carries no marking of its own. The adapter treats this member as a guest only where a test
// passes flag 32 to user() or joined().
constexpr uint64_t kGuest = 9100;
// Deliberately unlike the "d-<uid>" names that the builders below produce. A kick or a stopped
// share with exactly this device is taken as aimed at this program, while the same uid with
// another device is not.
const char* const kOwnDevice = "dev-5150";

// Builds one entry of a member list. A mic or camera value of 0 means open and 1 means closed, as
// the camera test shows, so the defaults describe a member with both closed. Role 4 is the host,
// flag 2 a cast entry and flag 32 a guest.
std::string user(uint64_t uid, int role = 0, int flag = 0, int mic = 1, int camera = 1, int speaker = 0) {
    // Each arg() call replaces the lowest numbered marker still left, everywhere it occurs, so the
    // calls must follow the numbers. For uid 9001 the first call fills uid, device and name at
    // once, giving "d-9001" and "n9001".
    return QString(R"({"uid":%1,"dt":4,"mic":%2,"camera":%3,"role":%4,"speaker":%5,"flag":%6,"device":"d-%1","name":"n%1"})")
        .arg(uid).arg(mic).arg(camera).arg(role).arg(speaker).arg(flag).toStdString();
}

// Builds the detail of a join result (event type 2). It names no meeting id, so the adapter can
// only take that from the id given to fire(). The text ends in a line break, which the adapter's
// reader has to accept after the closing brace.
std::string joinResult(const std::vector<std::string>& users, const std::string& rules = "", int rescode = 0) {
    std::string list;
    // A comma goes in only once the list holds something, so an empty vector gives "users":[] and
    // the text stays valid JSON.
    for (const std::string& u : users) list += (list.empty() ? "" : ",") + u;
    return R"({"rescode":)" + std::to_string(rescode) +
           R"(,"creator":9001,"start":1700000000000,"locked":1,"avd":1,"code":"777","users":[)" + list +
           R"(],"rules":[)" + rules + "]}\n";
}

// Detail of a member's arrival (event type 100). The meeting id is a parameter so that a row can
// send id 0 and show that such an arrival is dropped.
std::string joined(uint64_t uid, int role = 0, int flag = 0, uint64_t mid = kMid) {
    return QString(R"({"mid":%1,"uid":%2,"dt":4,"camera":1,"mic":1,"role":%3,"flag":%4,"speaker":0,"device":"d-%2","name":"n%2"})")
        .arg(mid).arg(uid).arg(role).arg(flag).toStdString();
}

// Detail of a member's leave (event type 101) or of a kick (type 107). An empty device means the
// usual "d-<uid>". The kick rows insert a "reason" member at position 1, just behind the opening
// brace, so the text must go on starting with that brace.
std::string left(uint64_t uid, const std::string& device = "") {
    return QString(R"({"uid":%1,"dt":4,"mid":77,"appid":1,"flag":0,"device":"%2"})")
        .arg(uid).arg(QString::fromStdString(device.empty() ? "d-" + std::to_string(uid) : device)).toStdString();
}

// Detail of a role change (event type 104). Value 4 makes the member host and 0 takes the role
// away. Another meeting id lets a row check that changes from elsewhere are ignored.
std::string role(uint64_t uid, int value, uint64_t mid = kMid) {
    return QString(R"({"mid":%1,"uid":%2,"dt":4,"role":%3})").arg(mid).arg(uid).arg(value).toStdString();
}

// One library event without its meeting id, which fire() adds. The type number decides which
// members the adapter reads from the detail.
struct Event {
    int type;
    std::string detail;
};

// One case of translation(). The setup events run before the signals are recorded, so their
// signals must not be listed in expected. That list is compared as a whole, which makes order and
// absence part of the case. A null check skips the look at the adapter's state.
struct Row {
    const char* name;
    std::vector<Event> setup;
    std::vector<Event> events;
    QStringList expected;
    std::function<bool(NCSDKAdapter&)> check;
};

// Builds all cases afresh on each call. Both translation_data() and translation() call it and meet
// only through the row index, so the rows must come out in the same order every time.
std::vector<Row> translationRows() {
    // A is host and B an ordinary member. The local user is left out on purpose, so the adapter
    // adds its own record and the meeting holds three members.
    const std::string aHostB = joinResult({user(kA, 4), user(kB)});
    return {
        {"create result", {}, {{1, R"({"rescode":0,"avd":2,"code":"123456"})"}},
         {"createMeetingRes(0,77,123456)"},
         [](NCSDKAdapter& a) {
             // The create reply lists no users, so the whole own record comes from the adapter:
             // role 4 because the creator is host, and the device from ProtoMyInfo. getCurRole()
             // answers with the host's uid, not with a role value.
             const MeetingUser own = a.getMeetingUserInfo(kOwn);
             return a.getMemberListSize() == 1 && own.role == 4 && own.device == kOwnDevice &&
                    a.getMeetingCode() == "123456" && a.getCreatorUid() == kOwn && a.getAvd() == 2 &&
                    a.getCurRole() == kOwn && a.getCurrentMeetingId() == kMid;
         }},
        {"join result with the local user, a guest and mute-all",
         {},
         {{2, joinResult({user(kOwn), user(kA, 4), user(kGuest, 0, 32)}, R"({"rule":1001,"value":"1","cts":0})")}},
         {"meetingRuleNotify(1001,1,0)", "joinMeetingRes(0,77,1700000000000,1,[5150,9001])",
          "meetingMembersChange({9100-4:9100},{})"},
         [](NCSDKAdapter& a) {
             // Three users come in but two are held, since the guest is only announced. The name
             // is now "n5150" from the reply instead of the "Me" given to joinMeeting(). The mute
             // rule is signalled before the join result.
             return a.getMemberListSize() == 2 && a.getMeetingUserInfo(kOwn).mic == 1 && a.getCurRole() == kA &&
                    a.getAllMuteRule() == 1 && a.getOnMeetingUserName() == "n5150" && a.getCreatorUid() == kA &&
                    a.getMeetingUserInfo(kGuest).uid == 0 && a.getCurrentMeetingId() == kMid;
         }},
        {"join result without the local user adds it", {}, {{2, joinResult({user(kA)})}},
         {"joinMeetingRes(0,77,1700000000000,1,[9001])", "meetingMembersChange({},{})"},
         [](NCSDKAdapter& a) {
             // The signal lists only the uids the reply named, here 9001, while the roster also
             // gets the local user, which makes two. The added record has microphone and camera
             // open (0), in contrast to the closed default of user().
             const MeetingUser own = a.getMeetingUserInfo(kOwn);
             return a.getMemberListSize() == 2 && own.uid == kOwn && own.mic == 0 && own.camera == 0 && own.role == 0;
         }},
        {"failed join applies no rules and adds nobody",
         {},
         {{2, joinResult({user(kA)}, R"({"rule":1001,"value":"1","cts":0})", 5)}},
         {"joinMeetingRes(5,77,1700000000000,1,[9001])", "meetingMembersChange({},{})"},
         [](NCSDKAdapter& a) { return a.getMemberListSize() == 1 && a.getCurrentMeetingId() == 0; }},
        {"member joins and leaves", {{2, joinResult({user(kA)})}}, {{100, joined(kB)}, {101, left(kB)}},
         {"meetingMembersChange({9002-4:9002},{})", "meetingMembersChange({},{9002-4:9002})",
          "memberLeaveOffline(9002,101)"},
         [](NCSDKAdapter& a) { return a.getMeetingUserInfo(kB).uid == 0; }},
        {"a cast entry joining is removed first, then added", {{2, joinResult({user(kA)})}}, {{100, joined(kC, 0, 2)}},
         {"meetingMembersChange({},{9003-4:9003})", "meetingMembersChange({9003-4:9003},{})"},
         [](NCSDKAdapter& a) { return a.getMeetingUserInfo(kC).flag == 2 && a.getMeetingMembers().size() == 2; }},
        {"a guest is announced but never held", {{2, joinResult({user(kA)})}},
         {{100, joined(kGuest, 0, 32)}, {101, left(kGuest)}},
         {"meetingMembersChange({9100-4:9100},{})", "meetingMembersChange({},{9100-4:0})", "memberLeaveOffline(0,101)"},
         [](NCSDKAdapter& a) { return a.getMemberListSize() == 2; }},
        {"a member joining for another meeting id 0 is dropped", {}, {{100, joined(kB, 0, 0, 0)}}, {},
         [](NCSDKAdapter& a) { return a.getMemberListSize() == 0; }},
        {"the local device kicked", {{2, joinResult({user(kA)})}}, {{107, left(kOwn, kOwnDevice).insert(1, R"("reason":3,)")}},
         {"meetingUserKicked(1,3)", "meetingMembersChange({},{5150-4:5150})", "memberLeaveOffline(5150,107)"},
         [](NCSDKAdapter& a) { return a.getMeetingUserInfo(kOwn).uid == 0; }},
        {"the local user kicked on another device", {{2, joinResult({user(kA)})}},
         {{107, left(kOwn, "elsewhere").insert(1, R"("reason":3,)")}},
         {"meetingMembersChange({},{5150-4:5150})", "memberLeaveOffline(5150,107)"}, nullptr},
        {"host hands over and gets the role back", {{2, aHostB}}, {{104, role(kB, 4)}, {104, role(kB, 0)}},
         {"meetingRoleNotify(0,9001)", "meetingRoleNotify(4,9002)", "meetingRoleNotify(0,9002)",
          "meetingRoleNotify(4,9001)"},
         [](NCSDKAdapter& a) { return a.getCurRole() == kA && a.getMeetingUserInfo(kA).role == 4; }},
        {"the later host leaves: the former host gets the role back", {{2, aHostB}, {104, role(kB, 4)}},
         {{101, left(kB)}},
         {"meetingMembersChange({},{9002-4:9002})", "memberLeaveOffline(9002,101)", "meetingRoleNotify(4,9001)"},
         [](NCSDKAdapter& a) { return a.getCurRole() == kA && a.getMeetingUserInfo(kA).role == 4; }},
        {"a host who left never gets the role back", {{2, joinResult({user(kA, 4), user(kB), user(kC)})}},
         {{101, left(kA)}, {104, role(kB, 4)}, {104, role(kB, 0)}},
         {"meetingMembersChange({},{9001-4:9001})", "memberLeaveOffline(9001,101)", "meetingRoleNotify(4,9002)",
          "meetingRoleNotify(0,9002)"},
         [](NCSDKAdapter& a) { return a.getCurRole() == 0; }},
        {"a former host demoted on its own is not restored", {{2, aHostB}, {104, role(kB, 4)}},
         {{104, role(kA, 0)}, {104, role(kB, 0)}}, {"meetingRoleNotify(0,9001)", "meetingRoleNotify(0,9002)"},
         [](NCSDKAdapter& a) { return a.getCurRole() == 0; }},
        {"a host joining takes over from the host in place", {{2, aHostB}}, {{100, joined(kC, 4)}},
         {"meetingMembersChange({9003-4:9003},{})", "meetingRoleNotify(0,9001)", "meetingRoleNotify(4,9003)"},
         [](NCSDKAdapter& a) { return a.getCurRole() == kC; }},
        {"a role change of another meeting is ignored", {{2, aHostB}}, {{104, role(kB, 4, 78)}}, {},
         [](NCSDKAdapter& a) { return a.getCurRole() == kA; }},
        {"microphone change", {{2, joinResult({user(kA)})}}, {{105, R"({"uid":9001,"dt":4,"appid":1,"mic":0})"}},
         {"userMicStatusChange(9001-4/1,0)"}, [](NCSDKAdapter& a) { return a.getMeetingUserInfo(kA).mic == 0; }},
        {"camera change, and the same camera again", {{2, joinResult({user(kA)})}},
         {{106, R"({"uid":9001,"dt":4,"appid":1,"camera":1,"mic":1})"},
          {106, R"({"uid":9001,"dt":4,"appid":1,"camera":0,"mic":1})"}},
         {"userCameraStatusChange(9001-4/1,0)"}, [](NCSDKAdapter& a) { return a.getMeetingUserInfo(kA).camera == 0; }},
        {"rules: a failed one, another meeting's, then mute-all allowing self-unmute", {{2, joinResult({user(kA)})}},
         {{109, R"({"status":1,"rule":1001,"mid":77,"value":"1"})"},
          {109, R"({"status":0,"rule":1001,"mid":78,"value":"1"})"},
          {109, R"({"status":0,"rule":1001,"mid":77,"value":"2"})"}},
         {"meetingRuleNotify(1001,2,0)"}, [](NCSDKAdapter& a) { return a.getAllMuteRule() == 2; }},
        {"speaker of this meeting only", {{2, joinResult({user(kA), user(kB, 4)})}},
         {{25, R"({"mid":78,"uid":9002,"speaker":1})"}, {25, R"({"mid":77,"uid":9001,"speaker":1})"}},
         {"meetingSpeakerNotify(1,9001)"},
         [](NCSDKAdapter& a) { return a.getSpeakerUid() == kA && a.getMeetingMembers().first().uid == kA; }},
        {"errors", {},
         {{6, R"({"error":2002})"}, {6, R"({"error":852})"}, {6, R"({"error":16})"}, {6, R"({"error":301})"},
          {6, R"({"error":302})"}, {6, R"({"rescode":2002,"error":16})"}},
         {"leaveMeetingNotify()", "sigRecordError(852)", "deviceErrorChange()", "sigRecordError(16)", "setMicError()",
          "sigRecordError(301)", "setCameraError()", "sigRecordError(302)", "leaveMeetingNotify()"},
         nullptr},
        {"status in the meeting, then left", {{2, aHostB}, {25, R"({"mid":77,"uid":9002,"speaker":1})"}},
         {{5, R"({"mid":77,"status":7})"}, {5, R"({"mid":77,"status":9})"}},
         {"meetingStatusChanged(77,7)", "meetingStatusChanged(77,9)"},
         [](NCSDKAdapter& a) {
             // The end of the meeting clears roster, meeting id, host and speaker, but the status
             // stays at 9, so a caller can still tell a meeting that was left from one that never
             // began.
             return a.getMemberListSize() == 0 && a.getCurrentMeetingId() == 0 && a.getMeetingStatus() == 9 &&
                    a.getCurRole() == 0 && a.getSpeakerUid() == 0;
         }},
        {"plain events", {},
         {{29, R"({"count":12})"}, {41, R"({"uid":9001,"text":"hello"})"},
          {41, R"({"uid":9002,"text":"5L2g5aW9IGhp"})"}, {50, R"({"status":2})"},
          {65, R"({"mid":77,"password":"4321"})"}, {66, R"({"mid":77,"name":"Weekly"})"}, {108, R"({"locked":1})"},
          {3, "{}"}, {4, "{}"}, {9, R"({"reason":1})"}},
         {"sigSyncMeetingCount(12)", "imMsgNotify(9001,hello)", "imMsgNotify(9002,你好 hi)", "netLevelChange(2)", "meetingPwdChanged(4321)",
          "meetingNameChanged(Weekly)", "meetingLocked(1)", "sigMyShareChange(1)", "sigMyShareChange(0)",
          "leaveMeetingNotify()"},
         nullptr},
        {"sharing starts and a cast entry stops", {{2, joinResult({user(kA), user(kC, 0, 2)})}},
         {{200, R"({"uid":9001,"dt":4,"flag":0})"}, {201, R"({"uid":9003,"dt":4,"flag":2})"}},
         {"sigMyShareChange(0)", "shareStatusChange(9001-4,1,0)", "shareStatusChange(9003-4,0,2)"},
         [](NCSDKAdapter& a) { return a.getMeetingUserInfo(kC).uid == 0 && a.getMeetingUserInfo(kA).uid == kA; }},
        {"sharing kicked: own device, a cast entry, an ordinary member", {{2, joinResult({user(kA), user(kC, 0, 2)})}},
         {{202, R"({"uid":5150,"dt":4,"appid":1,"mid":77,"device":"dev-5150"})"},
          {202, R"({"uid":9003,"dt":4,"appid":1,"mid":77,"device":"d-9003"})"},
          {202, R"({"uid":9001,"dt":4,"appid":1,"mid":77,"device":"d-9001"})"}},
         {"shareKicked(5150-4/1,77)", "shareKicked(9003-4/1,77)"},
         [](NCSDKAdapter& a) { return a.getMeetingUserInfo(kC).uid == 0 && a.getMeetingUserInfo(kA).uid == kA; }},
        {"video errors 109 and 110 with member and meeting", {},
         {{203, R"({"error":109,"uid":9001,"dt":4,"mid":77})"}, {203, R"({"error":5,"uid":9001,"dt":4,"mid":77})"},
          {203, R"({"error":110,"uid":0,"dt":4,"mid":77})"}},
         {"videoErrorStatus(9001-4,77,109)"}, nullptr},
        {"ping status", {}, {{360, R"({"status":1,"try_times":3})"}}, {"pingStatusNotify(1,3)"}, nullptr},
        {"guest query", {}, {{382, "{\"users\":[" + user(kA) + "," + user(kGuest, 0, 32) + "]}"}},
         {"sigQueryGuestUserInfoRes([9100])"}, [](NCSDKAdapter& a) { return a.getGuests().size() == 1; }},
        {"volumes keyed by the whole uid", {},
         {{609, "{\"data\":\"{\\\"users\\\":[{\\\"uid\\\":4294967297,\\\"volume\\\":90},{\\\"uid\\\":1,\\\"volume\\\":5},"
                "{\\\"uid\\\":1,\\\"volume\\\":7}]}\"}"}},
         {"sigVolumeChange({1:7,4294967297:90})"}, nullptr},
        {"member ids beyond a double's precision stay exact", {{2, joinResult({user(kA)})}},
         {{100, joined(9007199254740993ULL)}},
         {"meetingMembersChange({9007199254740993-4:9007199254740993},{})"},
         [](NCSDKAdapter& a) { return a.getMeetingUserInfo(9007199254740993ULL).uid == 9007199254740993ULL; }},
        {"details that are not JSON objects read as empty", {},
         {{100, "garbage"}, {5, "[1,2]"}, {105, "{\"uid\":"}}, {"meetingStatusChanged(77,0)", "userMicStatusChange(0-0,0)"},
         nullptr},
    };
}

// A tile that counts the pictures it gets and can hold one inside play until let go.
class AdapterDeliveryTile : public kelo::video::IVideoWidget {
public:
    // Runs on the delivering thread. The picture is counted before it may be held, so a held
    // picture is already part of count(). Clearing holdNext first means that one picture is held
    // and later ones pass.
    void play(kelo::video::UserKey, const unsigned char*, int, int, int) override {
        std::unique_lock<std::mutex> lock(mutex);
        ++pictures;
        if (!holdNext) return;
        holdNext = false;
        inPlay = true;
        changed.notify_all();
        // Waiting gives the mutex back, so count(), waitInPlay() and release() work while a
        // picture is held. There is no time limit here: without a release() the delivering thread
        // stays in this call.
        changed.wait(lock, [this] { return letGo; });
        inPlay = false;
    }
    void showDebugInfo(kelo::video::UserKey, const std::string&, const std::string&) override {}
    void hideDebugInfo() override {}

    int count() {
        std::lock_guard<std::mutex> lock(mutex);
        return pictures;
    }
    // Returns false if no picture got held within 30 seconds. It has to be called before
    // release(), because play() clears inPlay again once it is let go.
    bool waitInPlay() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [this] { return inPlay; });
    }
    // letGo is not set back, so a tile can hold a picture once in its life; a later holdNext would
    // pass straight through the wait.
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        letGo = true;
        changed.notify_all();
    }

    // Guards all fields below. It is public because the test sets holdNext and reads inPlay
    // directly and must hold it while doing so, as play() runs on another thread.
    std::mutex mutex;
    std::condition_variable changed;
    int pictures = 0;
    bool holdNext = false;
    bool inPlay = false;
    bool letGo = false;
};

// Delivers the events one after another on the calling thread. The tests compare the log right
// after this returns, so they depend on the adapter signalling before each event call comes back.
void fire(FakeMeeting& meeting, const std::vector<Event>& events) {
    for (const Event& e : events) meeting.fire(kMid, e.type, e.detail);
}

} // namespace

// Each test makes its own FakeMeeting and adapter, with the library declared first so that it
// outlives the adapter, whose destructor still calls leaveMeeting. Where timing matters,
// closeGate() holds a library call, waitForHeld() proves it was reached, and openGate() lets it go
// on, which fixes an order without sleeping.
class MeetingAdapterTest : public QObject {
    Q_OBJECT
private slots:
    // The identity is shared by the whole process, so it is set once before any adapter exists.
    // Device type 4 and app id 1 come back in the expected signals as "5150-4/1". A test that logs
    // in uses the same uid, so the tests after it still find this identity.
    void initTestCase() {
        ProtoMyInfo* info = ProtoMyInfo::instance();
        info->setUid(kOwn);
        info->setDeviceType(4);
        info->setAppid(1);
        info->setDeviceId(kOwnDevice);
        NCConfig::getInstance();  // made on this thread before any request runs elsewhere
    }

    // The table carries only an index, as a Row with its function member is no simple column
    // value. The row's name becomes the name of the test case, so a single case can be run by it.
    void translation_data() {
        QTest::addColumn<int>("row");
        const std::vector<Row> rows = translationRows();
        for (size_t i = 0; i < rows.size(); ++i) QTest::newRow(rows[i].name) << static_cast<int>(i);
    }
    // Plays one row against a fresh adapter in a fixed order: join, setup, start recording,
    // events, compare. Nothing from one row can reach the next.
    void translation() {
        QFETCH(int, row);
        const Row r = translationRows().at(static_cast<size_t>(row));
        FakeMeeting meeting;
        NCSDKAdapter adapter(&meeting, nullptr);
        // Joining comes before the log exists, so the joining status it announces does not show up
        // in any expected list. It also stores the name and the open microphone and camera that
        // the own record may start with.
        adapter.joinMeeting(kMid, QString(), true, true, "Me");
        fire(meeting, r.setup);
        AdapterSignalLog log(&adapter);
        fire(meeting, r.events);
        QCOMPARE(log.lines(), r.expected);
        // The state is looked at only after the signals matched, since QCOMPARE leaves the
        // function on a difference.
        if (r.check) QVERIFY(r.check(adapter));
    }

    // A mute-all rule carries the time it was made (cts). If the local user opened the microphone
    // later than that, the rule must not close it again. The manual clock stands still, so the
    // opening time can be compared exactly.
    void muteAllOlderThanTheOwnMicrophoneOpeningIsOvertaken() {
        kelo::test::ManualClock clock;
        FakeMeeting meeting;
        NCSDKAdapter adapter(&meeting, nullptr);
        adapter.joinMeeting(kMid, QString(), true, true, "Me");
        adapter.startAudioCapture(confkit::DeviceInfo{}, true);
        const uint64_t opened = adapter.getLastMicOpenTime();
        QCOMPARE(opened, protoSystemTime64());
        // The value "1" is mute-all; only the time varies. It travels as a plain number, so it
        // reaches the adapter as whole milliseconds.
        const auto rule = [](uint64_t cts) {
            return QString(R"({"rule":1001,"value":"1","cts":%1})").arg(cts).toStdString();
        };
        struct Case {
            uint64_t cts;
            int mic;
        };
        // Rule one second older than the opening: the microphone stays open (0). One second newer:
        // it is closed (1). A time of 0 counts as no time at all, so the rule applies although 0
        // is smaller than the opening time.
        for (const Case c : {Case{opened - 1000, 0}, Case{opened + 1000, 1}, Case{0, 1}}) {
            // Every case starts from a new join result that lists the own microphone as open, so
            // the mute of an earlier case cannot decide a later one.
            meeting.fire(kMid, 2, joinResult({user(kOwn, 0, 0, 0)}, rule(c.cts)));
            QCOMPARE(adapter.getMeetingUserInfo(kOwn).mic, c.mic);
        }
    }

    // In a meeting above 150 members the adapter holds joins and leaves and announces them
    // together, at most once in 3 seconds. The clock is moved by hand, so each step decides by
    // itself whether it falls inside or outside that interval.
    void largeMeetingsBatchMemberChanges() {
        kelo::test::ManualClock clock;
        FakeMeeting meeting;
        NCSDKAdapter adapter(&meeting, nullptr);
        adapter.joinMeeting(kMid, QString(), true, true, "Me");
        std::vector<std::string> users;
        // 160 listed members and the added local user make 161, far enough above 150 that the
        // joins and leaves of the first half do not cross the limit.
        for (uint64_t uid = 20000; uid < 20160; ++uid) users.push_back(user(uid));
        meeting.fire(kMid, 2, joinResult(users));
        AdapterSignalLog all(&adapter);
        // Only the announcements of joins and leaves.
        struct {
            // Filters because a leave also brings a memberLeaveOffline line, which is not what is
            // being counted. take() empties the underlying log completely, other signals included,
            // while size() only looks.
            AdapterSignalLog* log;
            QStringList take() { return log->take().filter(QRegularExpression("^meetingMembersChange")); }
            int size() const { return log->lines().filter(QRegularExpression("^meetingMembersChange")).size(); }
        } log{&all};
        // The first change after the join goes out at once and starts the interval.
        meeting.fire(kMid, 100, joined(kA));
        QCOMPARE(log.take(), QStringList{"meetingMembersChange({9001-4:9001},{})"});
        // Within 3 s: held; B joins and leaves again (never announced), 20005 leaves, C joins.
        clock.advance(1000);
        meeting.fire(kMid, 100, joined(kB));
        // B was held as added and is now removed, so the two cancel out and neither may appear in
        // the next announcement.
        meeting.fire(kMid, 101, left(kB));
        meeting.fire(kMid, 101, left(20005));
        meeting.fire(kMid, 100, joined(kC));
        QCOMPARE(log.size(), 0);
        // The next change 3 s after the last announcement takes everything held along.
        clock.advance(2000);
        meeting.fire(kMid, 101, left(20006));
        // One signal carries both lists: C as added, 20005 and 20006 as removed. The change that
        // triggers the announcement is part of it.
        QCOMPARE(log.take(), QStringList{"meetingMembersChange({9003-4:9003},{20005-4:20005,20006-4:20006})"});
        // Held changes with no later event go out with the periodic tick.
        meeting.fire(kMid, 100, joined(kB));
        // The clock has not moved since the last announcement, so this change falls into a new
        // interval although nothing else was waiting.
        QCOMPARE(log.size(), 0);
        // The tick thread arms its next second from the clock it reads after each tick, which may
        // already be the moved one; the clock keeps moving until a tick has taken the change.
        clock.advance(3000);
        // The announcement comes from the tick thread, so it cannot be expected right after the
        // clock moved. The condition is tried again and again, and each failed try moves the time
        // on by a second.
        QVERIFY(QTest::qWaitFor([&] {
            if (log.size() == 1) return true;
            clock.advance(1000);
            return false;
        }, 30000));
        QCOMPARE(log.take(), QStringList{"meetingMembersChange({9002-4:9002},{})"});
        // A meeting that shrank to 150 members announces at once, with anything still held.
        meeting.fire(kMid, 101, left(20007));
        QCOMPARE(log.size(), 0);
        // Ten leaves with the clock standing still: all are held, since the meeting still has more
        // than 150 members after the last of them.
        for (uint64_t uid = 20010; uid < 20020; ++uid) meeting.fire(kMid, 101, left(uid));
        // The count runs 161 after the join, 162 with A, 161 once C came and 20005 and 20006 left,
        // 162 with B, 161 without 20007, and 151 after the ten leaves. The roster changes at once;
        // only the announcements wait.
        QCOMPARE(adapter.getMeetingMembers().size(), 151);
        meeting.fire(kMid, 101, left(20020));
        meeting.fire(kMid, 101, left(20021));
        const QStringList out = log.take();
        // The leave of 20020 brings the meeting to 150 and sends everything held with it. The
        // leave of 20021 then goes out alone, with no waiting, because the meeting is now small.
        QCOMPARE(out.size(), 2);
        QVERIFY(out[0].contains("20007-4:20007") && out[0].contains("20019-4:20019") && out[0].contains("20020-4"));
        QCOMPARE(out[1], QString("meetingMembersChange({},{20021-4:20021})"));
    }

    // Drives the batcher directly, with the time given as a number, so neither clock nor thread
    // takes part. The number behind the slash is how many members are listed at that moment; a
    // tick has none.
    void batcherRules_data() {
        QTest::addColumn<QStringList>("steps");  // "+uid" or "-uid" at "@second", "tick@second"
        QTest::addColumn<QStringList>("out");
        // With 10 listed members both changes leave at once, even though they fall into the same
        // second.
        QTest::newRow("small meeting: each at once")
            << QStringList{"+1@0/10", "-1@0/10"} << QStringList{"+1", "-1"};
        // The first change goes out immediately and starts the interval. User 2 then joins and
        // leaves while held, so the tick at second 3 finds nothing to send.
        QTest::newRow("added then removed while held: nothing")
            << QStringList{"+1@0/200", "+2@1/200", "-2@1/200", "tick@3"} << QStringList{"+1"};
        // The later change wins: the held removal of user 2 is replaced by an addition. The tick
        // at second 2 is too early, as only two seconds have passed since second 0; the one at
        // second 3 sends it.
        QTest::newRow("removed then added while held: added")
            << QStringList{"+1@0/200", "-2@1/200", "+2@2/200", "tick@2", "tick@3"} << QStringList{"+1", "+2"};
        // Enough held changes go out without waiting for the 3 seconds. The row expects the flush
        // to carry 150 of them, all within second 1.
        QTest::newRow("count flushes at once")
            << QStringList{"+1@0/200", "many@1/200"} << QStringList{"+1", "150 held"};
    }
    // Interprets the steps. Only batches that hold something are written to the result, so a
    // change that is held back shows as no entry at all.
    void batcherRules() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, out);
        MemberChangeBatcher batcher;
        QStringList got;
        // Writes a batch as text, additions before removals, so a batch with both has one fixed
        // form however its changes came in.
        auto text = [](const MemberChangeBatcher::Batch& b) {
            QStringList parts;
            for (const auto& e : b.adds) parts << "+" + QString::number(e.first.uid);
            for (const auto& e : b.dels) parts << "-" + QString::number(e.first.uid);
            return parts.join(",");
        };
        for (const QString& step : steps) {
            // "+1@0/200" splits into "+1" and "0/200", and the latter into second 0 and 200 listed
            // members. "tick@3" gives only the second.
            const QStringList at = step.split('@');
            const QStringList when = at[1].split('/');
            const uint64_t second = when[0].toULongLong();
            if (at[0] == "tick") {
                const auto batch = batcher.onTick(second);
                if (!batch.empty()) got << text(batch);
                continue;
            }
            // Read only past the tick branch, because a tick step has no second part and the list
            // would be too short.
            const int listed = when[1].toInt();
            if (at[0] == "many") {
                MemberChangeBatcher::Batch last;
                // Every uid is different, so no change cancels another and the number held grows
                // by one per call until the limit is reached.
                for (uint64_t uid = 1000; uid < 1000 + MemberChangeBatcher::kFlushCount; ++uid) {
                    last = batcher.onChange(UserKey(uid, 0, 4), MeetingUser(uid, 4, 0), true, listed, second);
                    // Records the size of each batch that comes out. A flush that came too early
                    // would give a smaller number or a second entry, and either fails the
                    // comparison.
                    if (!last.empty()) got << QString("%1 held").arg(last.adds.size());
                }
                continue;
            }
            const uint64_t uid = at[0].mid(1).toULongLong();
            const auto batch = batcher.onChange(UserKey(uid, 0, 4), MeetingUser(uid, 4, 0), at[0][0] == '+', listed, second);
            if (!batch.empty()) got << text(batch);
        }
        QCOMPARE(got, out);
        // Every row has to end with nothing held, otherwise a change would have been accepted but
        // neither sent nor cancelled.
        QCOMPARE(batcher.pendingCount(), size_t(0));
    }

    // A meeting can end through a status event from the library or through the local leave, and
    // both must clear the same state. The same adapter is used for all meetings, since what could
    // be carried over is the point here.
    void meetingEndResetsHostSpeakerMuteAndRoster() {
        FakeMeeting meeting;
        NCSDKAdapter adapter(&meeting, nullptr);
        for (int round = 0; round < 2; ++round) {
            adapter.joinMeeting(kMid, QString(), true, true, "Me");
            meeting.fire(kMid, 2, joinResult({user(kA, 4), user(kB)}, R"({"rule":1001,"value":"1","cts":0})"));
            meeting.fire(kMid, 25, R"({"mid":77,"uid":9002,"speaker":1})");
            QCOMPARE(adapter.getCurRole(), kA);
            QCOMPARE(adapter.getSpeakerUid(), kB);
            QCOMPARE(adapter.getAllMuteRule(), 1);
            // The first round ends by the event, which names no meeting id in its detail, so the
            // id given to fire() has to be enough. The second round ends by the local request.
            if (round == 0) {
                meeting.fire(kMid, 5, R"({"status":9})");
            } else {
                adapter.leaveMeeting();
            }
            QCOMPARE(adapter.getCurRole(), uint64_t(0));
            QCOMPARE(adapter.getSpeakerUid(), uint64_t(0));
            QCOMPARE(adapter.getAllMuteRule(), 0);
            QCOMPARE(adapter.getMemberListSize(), 0);
        }
        // The next meeting's first host change names no host of the last one.
        adapter.joinMeeting(kMid, QString(), true, true, "Me");
        // Nobody in this list is host, so the adapter has no current host to take the role from.
        meeting.fire(kMid, 2, joinResult({user(kB), user(kC)}));
        AdapterSignalLog log(&adapter);
        meeting.fire(kMid, 104, role(kC, 4));
        meeting.fire(kMid, 104, role(kC, 0));
        // Had the former host A been remembered, C's promotion would bring an extra
        // meetingRoleNotify(0,9001) or C's demotion an extra meetingRoleNotify(4,9001), as in the
        // hand-over rows of translationRows().
        QCOMPARE(log.lines(), (QStringList{"meetingRoleNotify(4,9003)", "meetingRoleNotify(0,9003)"}));
    }

    // Checks for each request exactly which library calls it makes, in order and with their
    // arguments. The requests share one adapter and run in table order, so a later entry may rely
    // on what an earlier one left behind.
    void requestsReachTheLibrary() {
        kelo::test::ManualClock clock;
        FakeMeeting meeting;
        // One camera, one microphone and no speaker, which is why the device request further down
        // expects two entries in total.
        meeting.setDevices({{0, "cam", "c0"}}, {{1, "mic", "m1"}}, {});
        meeting.setAnswer("startAudioCapture", true);
        meeting.setAnswer("isSharing", true);
        meeting.setUserCount(3);
        meeting.setUidList({1, 2});
        meeting.setNetLevel(2);
        NCSDKAdapter adapter(&meeting, nullptr);
        // Building the adapter already makes two calls. The network type depends on the machine
        // running the test, so the expected value is probed here as well instead of being written
        // down.
        QCOMPARE(meeting.calls(), (std::vector<std::string>{"init", "setNetType " + std::to_string(probeNetType())}));
        meeting.clearCalls();

        // calls is the complete list: an empty one means that the request must not reach the
        // library's record at all.
        struct Request {
            const char* name;
            std::function<void()> run;
            std::vector<std::string> calls;
        };
        NCUser login;
        login.userId = 5150;
        // The recorded call shows only the word "cookie" in its place, so the value itself is
        // checked through ProtoMyInfo at the end.
        login.cookie = "secret-cookie";
        login.tenantId = 3;
        // Filled by the adapter through a pointer. It lives outside the table because the lambdas
        // capture by reference and run later.
        std::list<uint64_t> uidList;
        // The subscription entries depend on each other. After subscribing A and B, dropping A
        // sends the remaining list [9002-4] again with the same share setting, and dropping C, who
        // is not in it, sends nothing.
        const std::vector<Request> requests = {
            {"app info", [&] { adapter.setAppInfo(1, 4, 2, 0, "dev-5150", "desk"); }, {"setAppInfo 1 4 2 0 dev-5150 desk"}},
            {"login", [&] { adapter.setLoginInfo(login); }, {"setLoginInfo 5150 cookie 3"}},
            {"create", [&] { adapter.createMeeting(); }, {"createMeeting"}},
            {"join", [&] { QCOMPARE(adapter.joinMeeting(kMid, "pw", true, false, "Ann"), 0); },
             {"setUserName Ann", "joinMeeting 77 pw 1 0 Ann"}},
            {"admin", [&] { adapter.adminOperation(UserKey(kA, 0, 4), 9060, 1); }, {"adminOperation 9001-4 9060 1"}},
            {"chat", [&] { adapter.sendImMsg("hi", false, kA); }, {"sendImMsg hi 0 9001"}},
            {"count", [&] { QCOMPARE(adapter.getMeetingUserCount(1), 3); }, {"getMeetingUserCount 1"}},
            {"uids", [&] { adapter.getUidList(&uidList, 2); QCOMPARE(uidList.size(), size_t(2)); }, {"getUidList 2"}},
            {"query", [&] { adapter.queryMeetingUserByUids({kA, kB}, 2); }, {"queryMeetingUserByUids [9001,9002] 2"}},
            {"mic open", [&] { QVERIFY(adapter.startAudioCapture({1, "mic", "m1"}, true)); },
             {"notifyMicstatus 1", "startAudioCapture 1 m1"}},
            {"mic close", [&] { QVERIFY(!adapter.stopAudioCapture(false)); }, {"notifyMicstatus 0", "stopAudioCapture"}},
            {"speaker", [&] { adapter.startAudioPlay({2, "spk", "s2"}); QCOMPARE(adapter.getSpeakerIndex(), 2u); },
             {"startAudioPlay 2 s2"}},
            {"speaker off", [&] { adapter.stopAudioPlay(); }, {"stopAudioPlay"}},
            {"subscribe", [&] { adapter.subscribeVideo({UserKey(kA, 1, 4), UserKey(kB, 1, 4)}, true); },
             {"subscribeVideo [9001-4,9002-4] share=1"}},
            {"unsubscribe one", [&] { adapter.removeSubscribeVideo(kA); }, {"subscribeVideo [9002-4] share=1"}},
            {"unsubscribe absent", [&] { adapter.removeSubscribeVideo(kC); }, {}},
            {"subscribe none", [&] { adapter.subscribeVideo({}, false); }, {"subscribeVideo [] share=0"}},
            {"config", [&] { adapter.setMeetingConfig(true, false, true); }, {"setconfig 1 0 1"}},
            {"debug", [&] { adapter.setShowDebugInfo(true); }, {"setShowDebugInfo 1"}},
            {"net type", [&] { adapter.setNetType(6); }, {"setNetType 6"}},
            {"devices", [&] {
                 std::vector<confkit::DeviceInfo> c, m, s;
                 adapter.getDeviceList(&c, &m, &s);
                 QCOMPARE(c.size() + m.size() + s.size(), size_t(2));
             }, {"getDeviceList"}},
            {"recording", [&] { adapter.startAudioRecording("/tmp/a.wav", 2); }, {"startAudioRecording /tmp/a.wav 2"}},
            {"sharing?", [&] { QVERIFY(adapter.isSharing()); }, {}},
            {"net level outside a meeting", [&] { QCOMPARE(adapter.getMeetingNetLevel(1), 0); }, {}},
            {"stop share", [&] { adapter.stopShare(); }, {"stopShare"}},
            {"leave", [&] { adapter.leaveMeeting(); }, {"leaveMeeting"}},
        };
        for (const Request& request : requests) {
            // The record is emptied before each request and compared straight after it, without
            // waiting for the pool. Every request listed here therefore has to make its calls
            // before it returns.
            meeting.clearCalls();
            request.run();
            // QVERIFY2 stops at the first difference and prints the request's name, which
            // otherwise could not be told from the line number inside the loop.
            QVERIFY2(meeting.calls() == request.calls, request.name);
        }
        // In a meeting the net level asks the library about the own key.
        meeting.fire(kMid, 5, R"({"status":7})");
        meeting.clearCalls();
        // The same question gave 0 without a library call while no meeting was on. With status 7
        // it is passed on, and the 2 set at the top comes back.
        QCOMPARE(adapter.getMeetingNetLevel(1), 2);
        QCOMPARE(meeting.calls(), std::vector<std::string>{"getMeetingNetLevel 1 5150-4"});
        QCOMPARE(QString::fromStdString(ProtoMyInfo::instance()->getCookie()), QString("secret-cookie"));
        QCOMPARE(adapter.loginUser().userId, quint64(5150));
    }

    // Opening a camera may take long, so the library calls run on the pool while the adapter's own
    // record changes on the caller's thread. The library must still see the requests in the order
    // they were made.
    void cameraRequestsRunInOrderOffTheCallersThread() {
        FakeMeeting meeting;
        NCSDKAdapter adapter(&meeting, nullptr);
        meeting.fire(kMid, 2, joinResult({user(kA)}));
        AdapterSignalLog log(&adapter);
        // With the first start held inside the library, the stop and the second start have to
        // queue, so the final order comes from the adapter and not from lucky timing.
        meeting.closeGate("startCaptureVideo");
        adapter.startCaptureVideo(2, 1);
        // The own tile's state changes at once, before the library opened anything.
        QCOMPARE(log.lines(), QStringList{"cameraStatusChange(5150-4/1,1)"});
        QCOMPARE(adapter.getMeetingUserInfo(kOwn).camera, 0);
        QVERIFY(meeting.waitForHeld("startCaptureVideo", 1));
        adapter.stopCaptureVideo();
        // The record follows the latest request, closed (1) here and open (0) after the next
        // start, although the library is still busy with the first one.
        QCOMPARE(adapter.getMeetingUserInfo(kOwn).camera, 1);
        adapter.startCaptureVideo(1, 0);
        QCOMPARE(adapter.getMeetingUserInfo(kOwn).camera, 0);
        meeting.openGate("startCaptureVideo");
        adapter.waitForPoolTasks();
        QCOMPARE(meeting.calls("startCaptureVideo").size() + meeting.calls("stopCaptureVideo").size(), size_t(3));
        // The start and stop calls are picked from the full record, since asking for each name
        // separately would lose the order between them.
        std::vector<std::string> camera;
        for (const std::string& call : meeting.calls()) {
            if (call.find("CaptureVideo") != std::string::npos) camera.push_back(call);
        }
        // All three requests reach the library; the stop in the middle is not merged away. The
        // second start carries its own arguments, so the last request decides which camera runs.
        QCOMPARE(camera, (std::vector<std::string>{"startCaptureVideo 2 30 1", "stopCaptureVideo", "startCaptureVideo 1 30 0"}));
    }

    // Requests for one member's video run in order, while different videos do not wait for each
    // other: below, a stop of B's share reaches the library while the start of A is still held
    // there.
    void videoPlaybackFollowsTheTileAndKeepsItsOrder() {
        FakeMeeting meeting;
        NCSDKAdapter adapter(&meeting, nullptr);
        // Made-up addresses that serve only to tell two tiles apart. Nothing may be played into
        // them, because no object stands behind them.
        kelo::video::IVideoWidget* tile1 = reinterpret_cast<kelo::video::IVideoWidget*>(0x1000);
        kelo::video::IVideoWidget* tile2 = reinterpret_cast<kelo::video::IVideoWidget*>(0x2000);
        const UserKey a(kA, 0, 4), b(kB, 0, 4);
        // Hold the first start so everything after it queues.
        meeting.closeGate("startPlayVideo");
        QVERIFY(adapter.startPlayVideo(a, tile1, false));
        // From here on the start of A is known to be running, so the next requests for A can only
        // queue behind it.
        QVERIFY(meeting.waitForHeld("startPlayVideo", 1));
        adapter.stopPlayVideo(a, false);
        adapter.startPlayVideo(a, tile1, false);
        // Tile 1 goes to B before A's second start ran: that start is dropped and A is stopped.
        adapter.startPlayVideo(b, tile1, false);
        // B's share plays into tile 2, then stops again before it started: never started. The
        // start queues behind a stop of B's share that the library holds, so it cannot have run
        // before the second stop was asked for.
        meeting.closeGate("stopPlayVideo");
        adapter.stopPlayVideo(b, true);
        QVERIFY(meeting.waitForHeld("stopPlayVideo", 1));
        adapter.startPlayVideo(b, tile2, true);
        // Replaces the start that is still queued, so the library sees two stops for this share
        // and no start between them.
        adapter.stopPlayVideo(b, true);
        meeting.openGate("startPlayVideo");
        meeting.openGate("stopPlayVideo");
        adapter.waitForPoolTasks();
        // Collects the calls that mention one key, in order. The text is cut at " widget" because
        // the address behind it changes from run to run; a call without that part is kept whole,
        // as find() then returns npos.
        auto forKey = [&](const std::string& key) {
            std::vector<std::string> out;
            for (const std::string& call : meeting.calls()) {
                if (call.find(key) != std::string::npos) out.push_back(call.substr(0, call.find(" widget")));
            }
            return out;
        };
        // Three calls for A: the held start, the stop that was asked for, and a second stop from
        // tile 1 going to B. The second start is absent because its tile belonged to B before its
        // turn came.
        QCOMPARE(forKey("9001-4"), (std::vector<std::string>{"startPlayVideo 9001-4 share=0", "stopPlayVideo 9001-4 share=0",
                                                             "stopPlayVideo 9001-4 share=0"}));
        QCOMPARE(forKey("9002-4 share=0"), std::vector<std::string>{"startPlayVideo 9002-4 share=0"});
        QCOMPARE(forKey("9002-4 share=1"),
                 (std::vector<std::string>{"stopPlayVideo 9002-4 share=1", "stopPlayVideo 9002-4 share=1"}));
        // The library plays into the adapter's sink of tile 1, never into the tile itself.
        std::ostringstream sink;
        // The address is written as a const void pointer through a stream, so that it reads the
        // same as in the recorded call.
        sink << static_cast<const void*>(adapter.videoSinkOf(tile1));
        QVERIFY(adapter.videoSinkOf(tile1) != nullptr && adapter.videoSinkOf(tile1) != tile1);
        QVERIFY(meeting.calls("startPlayVideo 9002-4 share=0").at(0).find("widget=" + sink.str()) != std::string::npos);

        // A start still queued when the meeting is left never reaches the next meeting.
        adapter.setInviteCode("invite");
        meeting.closeGate("stopPlayVideo");
        adapter.stopPlayVideo(a, false);
        // Once this stop is held, the start asked for next is certain to be still queued when the
        // leave begins.
        QVERIFY(meeting.waitForHeld("stopPlayVideo", 1));
        adapter.startPlayVideo(a, tile2, false);
        // leaveMeeting() blocks until the held stop has finished, so the gate has to be opened
        // from another thread. The invite code was set only as a mark: opening the gate before the
        // leave had begun would let the queued start run.
        std::thread opener([&] {
            // The leave has begun (and waits for the held stop) once the invite code is gone.
            kelo::test::waitUntil([&] { return adapter.getInviteCode().isEmpty(); });
            meeting.openGate("stopPlayVideo");
        });
        adapter.leaveMeeting();
        opener.join();
        adapter.waitForPoolTasks();
        // The one start is the first one of this test. The count covers the whole life of the
        // library object, so a start that slipped through would make it two.
        QCOMPARE(meeting.count("startPlayVideo 9001-4"), size_t(1));
    }

    // The library may go on playing into what it was given after the tile went (the camera's
    // preview does): a released tile gets no picture once the release returned, a picture being
    // delivered is waited for, its video is stopped, and a new start gets a new sink.
    void aReleasedTileGetsNoPictureAfterwards() {
        FakeMeeting meeting;
        NCSDKAdapter adapter(&meeting, nullptr);
        AdapterDeliveryTile tile;
        const UserKey own(kOwn, 0, 4);
        adapter.startPlayVideo(own, &tile, false);
        adapter.waitForPoolTasks();
        kelo::video::IVideoWidget* sink = adapter.videoSinkOf(&tile);
        QVERIFY(sink != nullptr && sink != static_cast<kelo::video::IVideoWidget*>(&tile));
        std::ostringstream shown;
        // Taken while the tile is in use, for comparison with the recorded call: the library must
        // have been handed the sink and not the tile.
        shown << "widget=" << static_cast<const void*>(sink);
        QVERIFY(meeting.calls("startPlayVideo 5150-4").at(0).find(shown.str()) != std::string::npos);

        // The library's thread delivers all along; one picture is held inside the tile.
        const std::vector<unsigned char> picture(16 * 16 * 3 / 2, 0x80);
        std::atomic<bool> stop{false};
        std::atomic<int> delivered{0};
        {
            std::lock_guard<std::mutex> lock(tile.mutex);
            // Set under the tile's mutex and before the delivering thread starts, so the first
            // picture is the one that gets held.
            tile.holdNext = true;
        }
        std::thread library([&] {
            while (!stop.load()) {
                // The sink is called over and over, also after the tile was released. The sink
                // must therefore stay usable for as long as the library may hold it.
                sink->play(kelo::video::UserKey(), picture.data(), int(picture.size()), 16, 16);
                ++delivered;
            }
        });
        QVERIFY(tile.waitInPlay());
        // Starts as true, so that only a real look at the tile after the release can make the
        // check pass.
        std::atomic<bool> inPlayAtReturn{true};
        std::thread releaser([&] {
            // Needs a thread of its own, because the release waits for the picture held in the
            // tile and only this thread lets that picture go.
            adapter.releaseVideoWidget(&tile);
            std::lock_guard<std::mutex> lock(tile.mutex);
            // Read right after the release returned. A true here would mean the tile could have
            // been destroyed while a picture was still inside it.
            inPlayAtReturn = tile.inPlay;
        });
        tile.release();
        releaser.join();
        QVERIFY(!inPlayAtReturn.load());
        const int seen = tile.count();
        // Must be read before the delivery count. Pictures dropped between the two readings then
        // only add to the later difference; the other way round they would be lacking from it.
        const uint64_t droppedBefore = adapter.droppedVideoPictures();
        const int deliveredBefore = delivered.load();
        // Waits for at least 201 further deliveries but asks for 200 drops below, because one call
        // may have counted its drop before the first reading and its delivery after the second.
        QVERIFY(kelo::test::waitUntil([&] { return delivered.load() > deliveredBefore + 200; }));
        stop = true;
        library.join();
        // Compared only once the delivering thread has ended, so no late picture can change the
        // result.
        QCOMPARE(tile.count(), seen);
        QVERIFY(adapter.droppedVideoPictures() >= droppedBefore + 200);
        QCOMPARE(adapter.videoSinkOf(&tile), static_cast<kelo::video::IVideoWidget*>(nullptr));
        adapter.waitForPoolTasks();
        // The release itself asked for this stop on the pool, which is why the pool is waited for
        // first. It must come exactly once.
        QCOMPARE(meeting.count("stopPlayVideo 5150-4 share=0"), size_t(1));

        // Played into again, the tile gets a sink of its own; the old one stays shut.
        adapter.startPlayVideo(own, &tile, false);
        kelo::video::IVideoWidget* again = adapter.videoSinkOf(&tile);
        QVERIFY(again != nullptr && again != sink);
        sink->play(kelo::video::UserKey(), picture.data(), int(picture.size()), 16, 16);
        again->play(kelo::video::UserKey(), picture.data(), int(picture.size()), 16, 16);
        // Two pictures were sent, one through the old sink and one through the new. Only the
        // second may arrive, so the count grows by one.
        QCOMPARE(tile.count(), seen + 1);

        // The window's close releases every tile at once.
        adapter.releaseVideoWidgets();
        again->play(kelo::video::UserKey(), picture.data(), int(picture.size()), 16, 16);
        QCOMPARE(tile.count(), seen + 1);
        adapter.waitForPoolTasks();
    }

    // Stopping a share must also cancel a start that was asked for but has not run, or the share
    // would begin after the user ended it.
    void shareStopWinsOverAStartStillQueued() {
        FakeMeeting meeting;
        NCSDKAdapter adapter(&meeting, nullptr);
        adapter.setMeetingCode("code-1");
        // A code query holds the library on the pool, so the share start waits behind it.
        meeting.closeGate("getMeetingIdByCode");
        adapter.getMeetingIdByCode("code-1");
        QVERIFY(meeting.waitForHeld("getMeetingIdByCode", 1));
        adapter.startShare(kMid, 2, QString());
        // stopShare() waits for the library, which the code query holds, so another thread has to
        // open the gate. The emptied meeting code is the sign that the stop has already claimed
        // the share.
        std::thread opener([&] {
            // stopShare has taken the share over once it emptied the meeting code.
            kelo::test::waitUntil([&] { return adapter.getMeetingCode().isEmpty(); });
            meeting.openGate("getMeetingIdByCode");
        });
        adapter.stopShare();
        opener.join();
        adapter.waitForPoolTasks();
        // The start is dropped and not run late, while the stop still reaches the library once,
        // whether or not a share was on.
        QCOMPARE(meeting.count("startShare"), size_t(0));
        QCOMPARE(meeting.count("stopShare"), size_t(1));
        QCOMPARE(meeting.overlapsWithReplacingCalls(), 0);

        // Without a stop the start runs.
        adapter.startShare(kMid, 2, "pw");
        adapter.waitForPoolTasks();
        QCOMPARE(meeting.calls("startShare"), std::vector<std::string>{"startShare 77 2 pw"});
    }

    // Calls such as joinMeeting replace the library's state, so they wait until running requests
    // have ended, whereas setUserName may run beside them.
    void replacingCallsNeverRunBesideOthers() {
        FakeMeeting meeting;
        NCSDKAdapter adapter(&meeting, nullptr);
        meeting.closeGate("startPlayVideo");
        adapter.startPlayVideo(UserKey(kA, 0, 4), nullptr, false);
        QVERIFY(meeting.waitForHeld("startPlayVideo", 1));
        std::atomic<bool> joined{false};
        // On its own thread because the join blocks until the held start is let go, which happens
        // further down.
        std::thread join([&] {
            adapter.joinMeeting(kMid, QString(), true, true, "Me");
            joined = true;
        });
        // The join waits for the running start (the name is set first, beside it, as a shared call).
        QVERIFY(meeting.waitForCall("setUserName"));
        QVERIFY(!joined.load());
        // This means something only because setUserName was seen before: the join is known to be
        // under way and waiting, not merely to have not started yet.
        QCOMPARE(meeting.count("joinMeeting"), size_t(0));
        meeting.openGate("startPlayVideo");
        join.join();
        QCOMPARE(meeting.count("joinMeeting"), size_t(1));
        QCOMPARE(meeting.overlapsWithReplacingCalls(), 0);
    }

    // The destructor first lets running requests end, then leaves the library, and from its
    // beginning takes no new requests. The two gates stop it at both stages.
    void destructionWaitsForRunningRequestsAndRefusesLaterOnes() {
        kelo::test::LogCapture capture;
        FakeMeeting meeting;
        auto adapter = std::make_unique<NCSDKAdapter>(&meeting, nullptr);
        // reset() clears the unique_ptr before it deletes the object, so the adapter can be
        // reached during its destruction only through this pointer, and only while the destructor
        // is held at the leaveMeeting gate.
        NCSDKAdapter* const raw = adapter.get();
        meeting.closeGate("startPlayVideo");
        meeting.closeGate("leaveMeeting");
        adapter->startPlayVideo(UserKey(kA, 0, 4), nullptr, false);
        QVERIFY(meeting.waitForHeld("startPlayVideo", 1));
        std::atomic<bool> destroyed{false};
        std::thread destroyer([&] {
            adapter.reset();
            destroyed = true;
        });
        // The request that runs ends before the library is left.
        meeting.openGate("startPlayVideo");
        // The results are kept in variables and checked after the join. A failing QVERIFY here
        // would return with the thread still joinable, which ends the whole program.
        const bool leaving = meeting.waitForHeld("leaveMeeting", 1);
        const bool destroyedEarly = destroyed.load();
        // The library records a call when it is entered, so the held leave is already the last
        // entry.
        const std::string lastCall = meeting.calls().back();
        // Requests asked for while the adapter goes (a library or window thread) are refused, so
        // none runs on the pool after the adapter is freed.
        if (leaving) {
            raw->stopPlayVideo(UserKey(kA, 0, 4), false);
            raw->getMeetingIdByCode("123");
        }
        meeting.openGate("leaveMeeting");
        destroyer.join();
        QVERIFY(leaving);
        QVERIFY(!destroyedEarly);
        QCOMPARE(lastCall, std::string("leaveMeeting"));
        // One log line for each of the two refused requests, the stop and the code query. The
        // counts below show that neither reached the library.
        QCOMPARE(capture.count("dropped, the adapter is closing"), std::size_t(2));
        QCOMPARE(meeting.count("stopPlayVideo"), size_t(0));
        QCOMPARE(meeting.count("getMeetingIdByCode"), size_t(0));
    }

    // Each reply is paired with the code and id it must give. A code other than 0 is passed on
    // with id 0, even if the reply contains an id, as in the 2001 row. Anything that cannot be
    // read as an answer gives 4.
    void meetingCodeQuery_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<int>("code");
        QTest::addColumn<quint64>("meetingId");
        QTest::newRow("a meeting") << R"({"code":0,"data":{"id":880000001}})" << 0 << quint64(880000001);
        // 9007199254740993 is 2^53 + 1. Read as a double it would turn into 9007199254740992, so
        // the id has to be read as a whole number.
        QTest::newRow("an id a double cannot hold") << R"({"code":0,"data":{"id":9007199254740993}})" << 0
                                                    << quint64(9007199254740993ULL);
        QTest::newRow("no answer") << R"({"code":2})" << 2 << quint64(0);
        QTest::newRow("empty answer") << R"({"code":3})" << 3 << quint64(0);
        QTest::newRow("no such code") << R"({"code":2001,"data":{"id":5}})" << 2001 << quint64(0);
        QTest::newRow("empty reply") << "" << 4 << quint64(0);
        QTest::newRow("not JSON") << "<html>" << 4 << quint64(0);
        QTest::newRow("no id") << R"({"code":0})" << 4 << quint64(0);
        QTest::newRow("id as a fraction") << R"({"code":0,"data":{"id":1.5}})" << 4 << quint64(0);
        QTest::newRow("negative id") << R"({"code":0,"data":{"id":-3}})" << 4 << quint64(0);
        QTest::newRow("code as text") << R"({"code":"0","data":{"id":5}})" << 4 << quint64(0);
    }
    // Each row is read once by readMeetingCodeReply() alone and once through the adapter. A
    // difference in only one half tells whether the reading or the way back to the caller is
    // wrong.
    void meetingCodeQuery() {
        QFETCH(QString, reply);
        QFETCH(int, code);
        QFETCH(quint64, meetingId);
        const MeetingCodeResult direct = readMeetingCodeReply(reply.toStdString());
        QCOMPARE(direct.code, code);
        QCOMPARE(direct.meetingId, meetingId);
        QCOMPARE(direct.ok(), code == 0);

        FakeMeeting meeting;
        meeting.setCodeReply(reply.toStdString());
        NCSDKAdapter adapter(&meeting, nullptr);
        AdapterSignalLog log(&adapter);
        // The caller returns while the query is still held in the library.
        meeting.closeGate("getMeetingIdByCode");
        // The returned number comes back in the signal, so a caller with several queries under way
        // can match the answers. The code is stored at once and exactly as typed, with its space.
        const quint64 request = adapter.getMeetingIdByCode("123 456");
        QCOMPARE(adapter.getMeetingCode(), QString("123 456"));
        QVERIFY(meeting.waitForHeld("getMeetingIdByCode", 1));
        QCOMPARE(log.size(), 0);
        meeting.openGate("getMeetingIdByCode");
        // The answer comes from the pool, so the event loop has to run for the signal to arrive on
        // this thread; the last check confirms that no signal was received on another one.
        QVERIFY(QTest::qWaitFor([&] { return log.size() == 1; }, 30000));
        QCOMPARE(log.lines().at(0), QString("meetingIdByCodeRes(%1,123 456,%2,%3)").arg(request).arg(code).arg(meetingId));
        QVERIFY(!log.sawOtherThread());
    }

    // The order between the four threads is left open. What must hold is that the events of one
    // member, all sent by one thread, arrive as signals in the order they were sent.
    void eventsFromSeveralThreadsArriveInOrder() {
        FakeMeeting meeting;
        NCSDKAdapter adapter(&meeting, nullptr);
        adapter.joinMeeting(kMid, QString(), true, true, "Me");
        meeting.fire(kMid, 2, joinResult({user(kA)}));
        AdapterSignalLog log(&adapter, Qt::QueuedConnection);
        constexpr int kThreads = 4;
        // Even if no leave had been handled yet, the meeting would have 4 x 30 members plus A and
        // the local user, 122 in all. Above 150 the joins would be batched and could not be
        // counted one by one.
        constexpr int kPerThread = 30;  // the meeting stays under the batching size
        for (int t = 0; t < kThreads; ++t) {
            std::vector<FakeMeeting::Event> events;
            for (int i = 0; i < kPerThread; ++i) {
                // The uid encodes thread and index: thread 2, index 7 gives 32007. The check below
                // gets the index back as the remainder by 1000.
                const uint64_t uid = 30000 + t * 1000 + i;
                events.push_back({kMid, 100, joined(uid)});
                events.push_back({kMid, 105, QString(R"({"uid":%1,"dt":4,"mic":0})").arg(uid).toStdString()});
                if (i % 2 == 1) events.push_back({kMid, 101, left(uid)});
            }
            meeting.fireFromThread(std::move(events));
        }
        meeting.joinThreads();
        // Each of the 120 members gives two signals for arrival and microphone, 240 in all. The 60
        // who leave give two more each, the changed list and memberLeaveOffline, which makes 360.
        const int expected = kThreads * kPerThread * 2 + kThreads * (kPerThread / 2) * 2;
        QVERIFY(QTest::qWaitFor([&] { return log.size() >= expected; }, 30000));
        QVERIFY(!log.sawOtherThread());
        // Per member: joined, microphone, then (for every other one) left, in that order.
        QMap<QString, QStringList> perMember;
        for (const QString& line : log.lines()) {
            // Looks for a key such as "30007-4". memberLeaveOffline names a bare uid without the
            // device type, so it does not match and is left out of the order.
            const QRegularExpressionMatch m = QRegularExpression("(3\\d{4})-4").match(line);
            if (m.hasMatch()) perMember[m.captured(1)] << line.left(line.indexOf('('));
        }
        QCOMPARE(perMember.size(), kThreads * kPerThread);
        for (auto at = perMember.begin(); at != perMember.end(); ++at) {
            const int i = at.key().toInt() % 1000;
            QStringList want{"meetingMembersChange", "userMicStatusChange"};
            if (i % 2 == 1) want << "meetingMembersChange";
            QCOMPARE(at.value(), want);
        }
        // The local user and A, and the 15 members of each thread with an even index, who did not
        // leave: 62.
        QCOMPARE(adapter.getMemberListSize(), 2 + kThreads * kPerThread / 2);
    }

    // Run under ThreadSanitizer in a -DKELO_SANITIZE=thread tree: four library threads change the
    // roster while this thread reads it through the adapter.
    void rosterUnderConcurrentEventsAndReads() {
        FakeMeeting meeting;
        NCSDKAdapter adapter(&meeting, nullptr);
        adapter.joinMeeting(kMid, QString(), true, true, "Me");
        std::vector<std::string> users;
        for (uint64_t uid = 40000; uid < 40200; ++uid) users.push_back(user(uid));
        meeting.fire(kMid, 2, joinResult(users));
        for (int t = 0; t < 4; ++t) {
            std::vector<FakeMeeting::Event> events;
            for (int i = 0; i < 150; ++i) {
                const uint64_t uid = 50000 + t * 1000 + i;
                // Every fortieth member arrives as host, and below each one is made host as well,
                // so the host changes hands constantly between the threads while it is being read.
                events.push_back({kMid, 100, joined(uid, i % 40 == 0 ? 4 : 0)});
                events.push_back({kMid, 106, QString(R"({"uid":%1,"dt":4,"camera":0})").arg(uid).toStdString()});
                events.push_back({kMid, 25, QString(R"({"mid":77,"uid":%1,"speaker":1})").arg(uid).toStdString()});
                events.push_back({kMid, 104, role(uid, 4)});
                // Each thread removes its own 50 of the first 200 members, thread 1 for example
                // 40050 to 40099. With 150 rounds each leave is sent three times, so leaves of
                // members already gone must change nothing.
                events.push_back({kMid, 101, left(40000 + t * 50 + i % 50)});
            }
            meeting.fireFromThread(std::move(events));
        }
        std::atomic<bool> done{false};
        // Waits for the library threads in place of this one, which is thereby free to go on
        // reading until the last event was handled.
        std::thread joiner([&] {
            meeting.joinThreads();
            done = true;
        });
        int reads = 0;
        while (!done.load()) {
            const QList<MeetingUser> members = adapter.getMeetingMembers();
            QVERIFY(adapter.getValidMemberCount() >= 0 && adapter.getMicOpenMemberCount() >= 0);
            QVERIFY(adapter.getMeetingUserInfo(kOwn).uid == kOwn);
            adapter.getCurRole();
            adapter.getSpeakerUid();
            QApplication::processEvents();
            ++reads;
            // Members can come and go between two reads, but a list once handed out has to contain
            // whole records, never one without a uid.
            if (!members.isEmpty()) QVERIFY(members.first().uid != 0);
        }
        joiner.join();
        QVERIFY(reads > 0);
        // One local user, the 200 listed members all gone, and 4 x 150 who joined and stayed.
        QCOMPARE(adapter.getMemberListSize(), 601);  // the own record and the 600 who joined
    }

    // The adapter controls when the network check runs: on outside a meeting, off after a
    // successful create, and on again after leaving. No status event was sent here, so the leave
    // must do its work without one.
    void leavingOutsideAMeetingStillClearsAndRestartsTheCheck() {
        FakeMeeting meeting;
        NCIPTool tool;
        // Replaces the real ping by a shell that prints a reply and ends. The word "ping" only
        // fills the shell's $0, and whatever the tool appends becomes unused arguments, so no
        // network is needed.
        tool.pingTool().setPingCommand("sh", {"-c", "echo ttl=64", "ping"});
        tool.pingTool().setHosts("127.0.0.1", "127.0.0.1");
        // A short cycle, because stopping takes effect when the running cycle ends and the test
        // waits for that twice.
        tool.pingTool().setCycleMs(50);
        NCSDKAdapter adapter(&meeting, &tool);
        QVERIFY(tool.pingTool().isChecking());
        // A successful create stops the check; a ping event with 5 tries starts it again. (The
        // tool ignores a start while its thread still ends a cycle: wait for the thread to end.)
        auto stopped = [&] { return !tool.pingTool().isChecking() && !tool.pingTool().isRunning(); };
        meeting.fire(kMid, 1, R"({"rescode":0,"code":"1"})");
        QVERIFY(QTest::qWaitFor(stopped, 30000));
        meeting.fire(kMid, 360, R"({"status":0,"try_times":5})");
        QVERIFY(QTest::qWaitFor([&] { return tool.pingTool().isChecking(); }, 30000));
        // Zero tries means the connection is back, so the check is stopped once more and its start
        // below can come only from the leave.
        meeting.fire(kMid, 360, R"({"status":0,"try_times":0})");
        QVERIFY(QTest::qWaitFor(stopped, 30000));
        adapter.setInviteCode("inv");
        adapter.leaveMeeting();
        QCOMPARE(meeting.count("leaveMeeting"), size_t(1));
        QVERIFY(adapter.getInviteCode().isEmpty());
        QVERIFY(adapter.getMeetingCode().isEmpty());
        QCOMPARE(adapter.getAvd(), 0u);
        QVERIFY(QTest::qWaitFor([&] { return tool.pingTool().isChecking(); }, 30000));
        QVERIFY(adapter.isNetworkOnline());
    }

    // Event details, login and join are all logged in some form, so each is given its own secret,
    // and a failed check shows which path let it through.
    void passwordsStayOutOfTheLog() {
        kelo::test::LogCapture capture;
        FakeMeeting meeting;
        NCSDKAdapter adapter(&meeting, nullptr);
        meeting.fire(kMid, 65, R"({"mid":77,"password":"pw-8812"})");
        // A member name written with escapes is the same member.
        meeting.fire(kMid, 65, R"({"mid":77,"pass\u0077ord":"pw-5501"})");
        // The raw string keeps the backslash, so the member name reaches the adapter as an escape
        // that reads "pwd" once decoded. It also sits inside a list, so looking at the outer
        // members alone would not find it.
        meeting.fire(kMid, 66, R"({"mid":77,"rules":[{"p\u0077d":"pw-5502"}]})");
        NCUser login;
        login.userId = kOwn;
        login.cookie = "cookie-9931";
        adapter.setLoginInfo(login);
        adapter.joinMeeting(kMid, "join-pw-77", false, false, "Me");
        // Proves that the events were logged at all. Without it the checks below would also pass
        // on an empty log.
        QVERIFY(capture.contains("eventType=65"));
        QVERIFY(!capture.contains("pw-8812"));
        QVERIFY(!capture.contains("pw-5501"));
        QVERIFY(!capture.contains("pw-5502"));
        QVERIFY(!capture.contains("cookie-9931"));
        QVERIFY(!capture.contains("join-pw-77"));
    }

    // The probe answers 1 for wired and 6 for wireless. A wireless interface shows either by an
    // entry in its folder or by a line in the table, and with nothing to read the answer stays at
    // 1.
    void wirelessProbe_data() {
        QTest::addColumn<QStringList>("interfaces");  // "name" or "name/wireless"
        QTest::addColumn<QString>("table");
        QTest::addColumn<int>("netType");
        // The two heading lines alone must not count as an interface; the first row has them
        // without any device line and expects wired.
        const QString heading = "Inter-| sta-|   Quality\n face | tus | link level noise\n";
        QTest::newRow("wired only") << QStringList{"lo", "eth0"} << heading << 1;
        QTest::newRow("wireless folder") << QStringList{"lo", "wlan0/wireless"} << QString() << 6;
        QTest::newRow("wireless phy link") << QStringList{"wlp2s0/phy80211"} << QString() << 6;
        QTest::newRow("wireless table line") << QStringList{"eth0"} << heading + " wlan0: 0000   54.  -56.  -256\n" << 6;
        QTest::newRow("nothing readable") << QStringList{} << QString() << 1;
    }
    // Builds a small folder tree and table file in a temporary directory and points the probe at
    // them, so the result does not depend on the machine's own interfaces.
    void wirelessProbe() {
        QFETCH(QStringList, interfaces);
        QFETCH(QString, table);
        QFETCH(int, netType);
        QTemporaryDir root;
        QDir dir(root.path());
        dir.mkpath("net");
        // mkpath() creates the parents too, so "wlan0/wireless" gives both the interface and the
        // folder that marks it as wireless.
        for (const QString& entry : interfaces) dir.mkpath("net/" + entry);
        const QString tablePath = root.filePath("wireless");
        // An empty text means that no table file is made, which is a different case from a table
        // holding only its headings.
        if (!table.isEmpty()) {
            // The file lives only in this block. Its end closes the file and writes out the
            // buffered text before the probe reads it.
            QFile file(tablePath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(table.toUtf8());
        }
        QCOMPARE(probeNetType(root.filePath("net"), tablePath), netType);
    }
};

} // namespace meeting_adapter_test

// The class with Q_OBJECT is defined in this source file and not in a header, so the moc output
// has to be included below, after the class is complete.
KELO_WIDGET_TEST_MAIN_IN_TEMP_HOME(meeting_adapter_test::MeetingAdapterTest)
#include "meeting_adapter_test.moc"
