// The video policy bridge against a recording policy engine, on the manual clock: the download
// side (when a network change is weighed, what a select list holds, its back-off when unchanged
// and its 2-second gap when changed, the cap at the 1280 definition), the upload side (the net
// report and its gaps, meetings above 30 members, the camera-configuration test), the context's
// subscriptions and reset.
#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "meeting_context.h"
#include "recording_viewpolicy.h"
#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/recording_media_engine.h"
#include "video_policy_bridge.h"
#include "video_policy_context.h"

using confkit::VideoPolicyBridge;
using confkit::VideoPolicyContext;
using kelo::video::UserKey;
using kelo::video::VideoStreamInfo;
using kelo::test::RecordingViewpolicy;
using kelo::test::stream;

namespace {

// The host and its meeting context share this uid, so a download stream keyed by it counts as the
// user's own and must stay out of the select list.
constexpr uint64_t kOwn = 5150;

// Answers the bridge from fields that a test sets beforehand and records what the bridge asks for.
// Arming only appends to a vector: no task runs and nothing is sent, so a test can compare the
// vectors right after the call. Recording takes the mutex, as do the two count methods.
class RecordingPolicyHost : public confkit::VideoPolicyHost {
public:
    confkit::MeetingContext& policyMeetingContext() override { return context; }
    uint64_t policyOwnUid() override { return kOwn; }
    kelo::video::IMediaEngine* policyMediaEngine() override { return engine; }
    int policyVideoUserCount() override { return videoUsers.load(); }
    int policyMemberCount() override { return members.load(); }
    // Derived from the uid so that a select item shows whose dt was asked for: 7001 gives 1 and
    // 7003 gives 3.
    uint32_t policyUserDt(uint64_t uid) override { return static_cast<uint32_t>(uid % 10); }
    bool policyHasRoomBridge() override { return hasBridge.load(); }
    void policyArmVideoSelect(const std::vector<VideoSelectItem>& items) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        selects.push_back(items);
    }
    void policyArmNetReport(const VmtNetInfo& report) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        reports.push_back(report);
    }
    // Both arguments end up in one string: (false, false) is recorded as "download" and (true,
    // true) as "upload hd".
    void policyAdjustVideo(bool upload, bool allowHd) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        adjusts.push_back(std::string(upload ? "upload" : "download") + (allowHd ? " hd" : ""));
    }

    std::size_t selectCount() { std::lock_guard<std::mutex> lock(mutex); return selects.size(); }
    std::size_t reportCount() { std::lock_guard<std::mutex> lock(mutex); return reports.size(); }

    confkit::MeetingContext context{kOwn};
    // Not owned. The fixture points it at its own media engine, and one test sets it back to null
    // to run the bridge without an engine.
    kelo::video::IMediaEngine* engine = nullptr;
    std::atomic<int> videoUsers{3};
    std::atomic<int> members{4};
    std::atomic<bool> hasBridge{true};
    std::mutex mutex;
    std::vector<std::vector<VideoSelectItem>> selects;
    std::vector<VmtNetInfo> reports;
    std::vector<std::string> adjusts;
};

// Joins one bridge to the recording host, policy engine and media engine. The bridge works on the
// fixture's host and context, so tests steer it and read its state there. Members are destroyed in
// reverse order, so the bridge, declared last, goes before everything it uses; keep it last.
class VideoPolicyTest : public ::testing::Test {
protected:
    VideoPolicyTest()
    {
        host.engine = &media;
        // The policy engine is a member of the fixture, so the deleter does nothing: a real delete
        // would free an object that was never allocated on its own. It also lets the tests go on
        // feeding and reading the engine while the bridge holds it.
        bridge = std::make_unique<VideoPolicyBridge>(
            host, context, VideoPolicyBridge::EnginePtr(&policy, [](kelo::video::IViewpolicy*) {}));
    }

    // Changes some of the media engine's answers and keeps the rest: the current set is copied,
    // edited and put back. Two calls in a row therefore add up, which the net report test uses to
    // alter one bitrate while the link numbers stay.
    void setAnswers(const std::function<void(kelo::test::MediaCallLog::Answers&)>& change)
    {
        kelo::test::MediaCallLog::Answers answers = calls->answers();
        change(answers);
        calls->setAnswers(answers);
    }

    kelo::test::LogCapture log;
    kelo::test::ManualClock clock;
    // Shared with the media engine built on the next line, so answers set here are the ones the
    // engine gives. It must be declared before that engine, whose initializer copies the pointer.
    std::shared_ptr<kelo::test::MediaCallLog> calls = std::make_shared<kelo::test::MediaCallLog>();
    kelo::test::RecordingMediaEngine media{calls, 0, 0};
    RecordingPolicyHost host;
    RecordingViewpolicy policy;
    VideoPolicyContext context;
    std::unique_ptr<VideoPolicyBridge> bridge;
};

}  // namespace

// The cases run in order on one context, each weighed against the values stored by the last
// accepted one. A rejected change must store nothing: 550000 is turned down, so 550001 is still
// compared with 500000 and passes. Likewise the last case passes only on its status, 3 against a
// stored 2, although status 3 was offered three times before with 0, 5 and 6 cameras.
TEST_F(VideoPolicyTest, DownloadChangeIsWeighedWithOneToFourCameras)
{
    struct Case {
        int videoUsers;
        uint32_t status;
        uint32_t score;
        uint32_t bitrate;
        bool adjusts;
    };
    // The last values start at status 1, bitrate 500000 (set by the first case).
    const Case cases[] = {
        {3, 1, 80, 500000, true},    // status 0 -> 1
        {3, 1, 80, 550000, false},   // moved by exactly 50000
        {3, 1, 80, 550001, true},    // moved by 50001
        {3, 1, 19, 550001, true},    // a poor score
        {3, 1, 80, 500000, true},    // moved down by 50001
        {3, 2, 80, 500000, true},    // status changes
        {0, 3, 10, 1, false},        // no other camera
        {5, 3, 10, 1, false},
        {6, 3, 10, 1, false},
        {4, 3, 80, 500000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.videoUsers) + " cameras, bitrate " + std::to_string(c.bitrate));
        host.videoUsers = c.videoUsers;
        // The host's record grows over all cases, so only the difference counts for this one.
        const std::size_t before = host.adjusts.size();
        // Reading the engine's calls also empties the record; here it drops what earlier steps
        // left.
        policy.taken();
        bridge->setNetStatus(false, c.status, c.score, c.bitrate, 900000);
        EXPECT_EQ(host.adjusts.size() - before, c.adjusts ? 1u : 0u);
        const std::vector<std::string> engineCalls = policy.taken();
        if (c.adjusts) {
            EXPECT_EQ(host.adjusts.back(), "download");
            EXPECT_EQ(engineCalls, std::vector<std::string>{"setDownloadNetStatus " + std::to_string(c.status) + " " +
                                                            std::to_string(c.score) + " " +
                                                            std::to_string(c.bitrate) + " 900000"});
            // An accepted change goes to the policy engine and is also stored as the base for the
            // next comparison.
            EXPECT_EQ(context.lastDownloadStatus(), static_cast<int>(c.status));
            EXPECT_EQ(context.lastDownloadBitrate(), static_cast<int>(c.bitrate));
        } else {
            EXPECT_TRUE(engineCalls.empty());
        }
    }
}

// Four streams go in and two items come out: the own uid and the stream with bitrate 0 are left
// out. The items follow the map's order, ascending by uid, which is why they can be checked by
// index.
TEST_F(VideoPolicyTest, SelectListLeavesOutOwnAndSilentStreamsAndArmsTheSelectTask)
{
    policy.setDownload({{kOwn, stream(1, 1, 1280, 720, 30, 1500000)},
                        {7001, stream(1, 2, 320, 180, 15, 150000)},
                        {7002, stream(1, 1, 640, 360, 15, 0)},
                        {7003, stream(1, 1, 640, 360, 20, 600000)}});
    bridge->selectVideo();
    ASSERT_EQ(host.selectCount(), 1u);
    const std::vector<VideoSelectItem> first = host.selects[0];
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].uid, 7001u);
    EXPECT_EQ(first[0].dt, 1u);
    EXPECT_EQ(first[0].width, 320u);
    EXPECT_EQ(first[0].height, 180u);
    EXPECT_EQ(first[0].fps, 15u);
    EXPECT_EQ(first[0].bitrate, 150000u);
    EXPECT_EQ(first[1].uid, 7003u);
    EXPECT_EQ(first[1].dt, 3u);
    EXPECT_EQ(first[1].bitrate, 600000u);
    EXPECT_TRUE(log.contains("drop the select request belong myself, uid=5150"));

    policy.setDownload({{7001, stream(1, 1, 1280, 720, 30, 1200000)}});
    // A changed list needs at least 2000 ms since the last send, so this is the shortest wait that
    // lets the second list through.
    clock.advance(2000);
    bridge->selectVideo();
    ASSERT_EQ(host.selectCount(), 2u);
    ASSERT_EQ(host.selects[1].size(), 1u);
    EXPECT_EQ(host.selects[1][0].bitrate, 1200000u);
    // The stored list is replaced by the new one, not merged with it: one item remains, not the
    // earlier two.
    EXPECT_EQ(context.lastSelectList().size(), 1u);
}

TEST_F(VideoPolicyTest, UnchangedSelectBacksOffAndChangedOneWaitsTwoSeconds)
{
    // An unchanged list (same uids and bitrates) is sent again only after more than
    // min(10 s x n, 120 s) since the last send, n the unchanged lists met so far (never reset);
    // a changed list waits at least 2 s after the last send.
    const std::map<uint64_t, VideoStreamInfo> a = {{7001, stream(1, 1, 640, 360, 15, 600000)},
                                                   {7003, stream(1, 2, 320, 180, 15, 150000)}};
    // Differs from the first list only in the bitrate of 7001, 300000 instead of 600000, which is
    // enough to count as changed.
    const std::map<uint64_t, VideoStreamInfo> b = {{7001, stream(1, 1, 640, 360, 15, 300000)},
                                                   {7003, stream(1, 2, 320, 180, 15, 150000)}};
    // The advance counts from the previous step, while the times in the texts count from the last
    // send: 10000 and then 10001 make the 20001 ms of the third step.
    struct Step {
        uint64_t advanceMs;
        const std::map<uint64_t, VideoStreamInfo>* list;
        bool sent;
        const char* why;
    };
    // A refused list still raises n, so the limit moves away while waiting: 30001 ms would pass at
    // n=3 but not at n=4, which asks for more than 40000. The changed list refused at 1500 ms must
    // not be stored as the last one; otherwise the same list 500 ms later would count as
    // unchanged, with n=6 and a wait of 60 s. The seven 1 ms steps plus 119993 make exactly
    // 120000.
    const Step steps[] = {
        {0, &a, true, "the first list"},
        {10000, &a, false, "n=1 at 10000 ms"},
        {10001, &a, true, "n=2 at 20001 ms"},
        {30000, &a, false, "n=3 at 30000 ms"},
        {1, &a, false, "n=4 at 30001 ms"},
        {20000, &a, true, "n=5 at 50001 ms"},
        {1500, &b, false, "a changed list 1500 ms after the last send"},
        {500, &b, true, "a changed list 2000 ms after it"},
        {1, &b, false, "n=6"}, {1, &b, false, "n=7"}, {1, &b, false, "n=8"}, {1, &b, false, "n=9"},
        {1, &b, false, "n=10"}, {1, &b, false, "n=11"}, {1, &b, false, "n=12"},
        {119993, &b, false, "n=13 at 120000 ms: the wait stops growing at 120 s"},
        {1, &b, true, "n=14 at 120001 ms"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.why);
        clock.advance(step.advanceMs);
        policy.setDownload(*step.list);
        // A send shows as a new send time, so the clock must differ between two sends. The first
        // step does not move the clock and relies on its start differing from the context's
        // initial time.
        const uint64_t before = context.lastSelectTime();
        bridge->selectVideo();
        EXPECT_EQ(context.lastSelectTime() != before, step.sent);
        if (step.sent) {
            EXPECT_EQ(context.lastSelectTime(), clock.wallMs());
            // Item 0 is uid 7001, the lower key of the map and the one whose bitrate differs
            // between the two lists.
            EXPECT_EQ(context.lastSelectList()[0].bitrate,
                      static_cast<uint32_t>(step.list->at(7001).bitrate));
        }
    }
}

TEST_F(VideoPolicyTest, SelectStopsAtTheTopDefinitionManyCamerasOrNoStreams)
{
    // With this top bitrate the limit is 1000000 + 30000: 1030000 is still sent and 1030001 is
    // not.
    context.setMax1280Bitrate(1000000);
    struct Case {
        int videoUsers;
        std::map<uint64_t, VideoStreamInfo> download;
        bool sent;
        // Expected only with too many cameras: the engine's select requests are then cleared as
        // well. Over the bitrate limit, or without streams, the call just sends nothing.
        bool cleared;
    };
    const Case cases[] = {
        {3, {{7001, stream(1, 1, 1280, 720, 30, 1030001)}}, false, false},  // above the top + 30000
        {3, {{7001, stream(1, 1, 1280, 720, 30, 1030000)}}, true, false},
        // The last appended item decides.
        {3, {{7001, stream(1, 1, 1280, 720, 30, 1900000)}, {7002, stream(1, 1, 640, 360, 30, 600000)}}, true, false},
        {3, {{7001, stream(1, 1, 640, 360, 30, 600000)}, {7002, stream(1, 1, 1280, 720, 30, 1900000)}}, false, false},
        {6, {{7001, stream(1, 1, 640, 360, 30, 700000)}}, false, true},
        {3, {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.videoUsers) + " cameras, " + std::to_string(c.download.size()) + " streams");
        // The longest back-off is 120 s, so time is never the reason why a list is held back here.
        clock.advance(200000);  // past every back-off
        host.videoUsers = c.videoUsers;
        policy.setDownload(c.download);
        policy.taken();
        const uint64_t before = context.lastSelectTime();
        bridge->selectVideo();
        EXPECT_EQ(context.lastSelectTime() != before, c.sent);
        const std::vector<std::string> engineCalls = policy.taken();
        // The call is searched for, not compared with the whole record, so other engine calls in
        // the same pass do not matter.
        EXPECT_EQ(std::find(engineCalls.begin(), engineCalls.end(), "clearSelectReqs") != engineCalls.end(),
                  c.cleared);
    }
}

TEST_F(VideoPolicyTest, NetReportGoesOutWithinItsGapsInMeetingsUpToThirtyMembers)
{
    host.context.setNetType(2);
    // Index 0 of the link answers is the download and index 1 the upload, as the report checks
    // below show. The HD fields must come from the 1280x720 stream and the LD fields from the
    // 320x180 one; the 1920x1080 stream of the other type must not replace the HD values.
    setAnswers([](kelo::test::MediaCallLog::Answers& a) {
        a.streamInfos = {stream(1, 1, 1280, 720, 30, 1200000), stream(1, 2, 320, 180, 15, 150000),
                         stream(2, 1, 1920, 1080, 10, 2000000)};
        a.linkStatus[0] = 2, a.bitrate[0] = 800000, a.maxBitrate[0] = 900000, a.linkScore[0] = 70;
        a.linkStatus[1] = 3, a.bitrate[1] = 1300000, a.maxBitrate[1] = 1500000, a.linkScore[1] = 90;
    });
    host.members = 30;
    bridge->setNetStatus(true, 3, 90, 1300000, 1500000);
    EXPECT_EQ(policy.taken(), std::vector<std::string>{"setUploadNetStatus 3 90 1300000 1500000"});
    EXPECT_EQ(context.uploadNetStatus(), 3);
    ASSERT_EQ(host.reportCount(), 1u);
    const VmtNetInfo r = host.reports[0];
    EXPECT_EQ(r.version, "1.0.0");
    EXPECT_EQ(r.net_type, 2u);
    EXPECT_EQ(r.dl_netstatus, 2u);
    EXPECT_EQ(r.dl_bitrate, 800000u);
    EXPECT_EQ(r.dl_max_bitrate, 900000u);
    EXPECT_EQ(r.dl_netscore, 70u);
    EXPECT_EQ(r.up_netstatus, 3u);
    EXPECT_EQ(r.up_bitrate, 1300000u);
    EXPECT_EQ(r.up_max_bitrate, 1500000u);
    EXPECT_EQ(r.up_netscore, 90u);
    EXPECT_EQ(r.hd_width, 1280u);
    EXPECT_EQ(r.hd_height, 720u);
    EXPECT_EQ(r.hd_fps, 30u);
    EXPECT_EQ(r.hd_bitrate, 1200000u);
    EXPECT_EQ(r.ld_width, 320u);
    EXPECT_EQ(r.ld_bitrate, 150000u);

    // Alters only the first stream's bitrate. The net status passed to the bridge stays the same
    // in all steps, so whether a report counts as changed depends on this number alone.
    auto hdBitrate = [&](int bitrate) {
        setAnswers([bitrate](kelo::test::MediaCallLog::Answers& a) { a.streamInfos[0].bitrate = bitrate; });
    };
    struct Step {
        uint64_t sinceLastMs;  // since the last report sent
        int hdBitrate;
        int members;
        bool sent;
        const char* why;
    };
    // The last report sent before these steps had 1200000, so 1100000 is a change and may go at
    // exactly 5000 ms. Once sent it is the same report, which needs more than 15000 ms. The last
    // two steps have the same time and bitrate and differ only in the member count.
    const Step steps[] = {
        {4999, 1100000, 30, false, "a change within 5 s"},
        {5000, 1100000, 30, true, "a change 5 s after the last report"},
        {15000, 1100000, 30, false, "the same report 15 s later"},
        {15001, 1100000, 30, true, "the same report after more than 15 s"},
        {20000, 900000, 31, false, "31 members"},
        {20000, 900000, 30, true, "30 members"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.why);
        // Brings the time since the last report to exactly the step's value, however far earlier
        // steps moved the clock. After the refused step at 4999 ms only 1 ms is added to reach
        // 5000; after a sent report the whole value is added.
        const uint64_t since = clock.wallMs() - context.lastNetReportTime();
        // The times are unsigned: a larger elapsed time would make the subtraction below wrap into
        // a huge advance.
        ASSERT_LE(since, step.sinceLastMs);
        clock.advance(step.sinceLastMs - since);
        hdBitrate(step.hdBitrate);
        host.members = step.members;
        const uint64_t before = context.lastNetReportTime();
        const std::size_t armed = host.reportCount();
        bridge->setNetStatus(true, 3, 90, 1300000, 1500000);
        EXPECT_EQ(context.lastNetReportTime() != before, step.sent);
        EXPECT_EQ(host.reportCount() - armed, step.sent ? 1u : 0u);
        if (step.sent) {
            EXPECT_EQ(context.lastNetReport().hd_bitrate, static_cast<uint64_t>(step.hdBitrate));
        }
    }
}

// Without a room bridge neither side arms its task. The select list must not be stored as sent
// either, or the next attempt would be measured against a list that never went out.
TEST_F(VideoPolicyTest, NothingIsArmedWithoutARoomBridge)
{
    host.hasBridge = false;
    policy.setDownload({{7001, stream(1, 1, 640, 360, 15, 600000)}});
    bridge->selectVideo();
    EXPECT_TRUE(context.lastSelectList().empty());
    bridge->setNetStatus(true, 1, 50, 0, 0);
    EXPECT_EQ(host.selectCount(), 0u);
    EXPECT_EQ(host.reportCount(), 0u);
}

// After the first call, time alone allows another adjustment at 2500 ms but not 1000 ms later. The
// clock then stands still, so in the cases below only the change itself can give true.
TEST_F(VideoPolicyTest, CameraConfigurationIsAppliedAfterTwoSecondsOrOnAListedChange)
{
    kelo::video::VideoConfig config;
    config.deviceid = 0;
    config.hd = stream(1, 1, 1280, 720, 30, 1200000);
    config.ld = stream(1, 2, 320, 180, 15, 150000);
    // The offered configuration is compared with this stored one. Asking does not replace it:
    // after each case the unchanged configuration is again reported as needing nothing.
    context.setVideoConfig(config);

    EXPECT_TRUE(bridge->isNeedAdjustUpload(config));  // the first
    clock.advance(2500);
    EXPECT_TRUE(bridge->isNeedAdjustUpload(config));
    clock.advance(1000);
    EXPECT_FALSE(bridge->isNeedAdjustUpload(config));

    struct Case {
        const char* change;
        std::function<void(kelo::video::VideoConfig&)> apply;
    };
    // Each switch is set to the opposite of its initial value, since only a real change raises a
    // flag. The first three cases change the offered copy, the others the context or the meeting.
    const Case cases[] = {
        {"HD bitrate", [](kelo::video::VideoConfig& c) { c.hd.bitrate = 1000000; }},
        {"LD bitrate", [](kelo::video::VideoConfig& c) { c.ld.bitrate = 100000; }},
        {"device id", [](kelo::video::VideoConfig& c) { c.deviceid = 1; }},
        {"HD mode", [this](kelo::video::VideoConfig&) { context.setHdMode(true); }},
        {"automatic video", [this](kelo::video::VideoConfig&) { context.setAutoAdjustVideo(false); }},
        {"automatic share", [this](kelo::video::VideoConfig&) { context.setAutoAdjustShare(false); }},
        {"camera closed", [this](kelo::video::VideoConfig&) { host.context.setCameraState(true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        kelo::video::VideoConfig offered = config;
        c.apply(offered);
        EXPECT_TRUE(bridge->isNeedAdjustUpload(offered));
        // The camera state belongs to the meeting context and is put back by hand, so the next
        // call sees it as it was before the case.
        host.context.setCameraState(false);
        // The flags were read and cleared.
        EXPECT_FALSE(bridge->isNeedAdjustUpload(config));
    }
    // Setting a switch to the value it has raises no flag.
    context.setHdMode(true);
    // HD mode has been on since its case above, so this second set is no change, and the clock is
    // still within the 2 seconds.
    EXPECT_FALSE(bridge->isNeedAdjustUpload(config));
}

// Up to 3 cameras, none included, the upload is adjusted; with 4 only when forced. This differs
// from the download side, which still weighs a change with 4 cameras and ignores it with none.
TEST_F(VideoPolicyTest, ResetSelectAdjustsTheUploadWithFewCamerasOrWhenForced)
{
    struct Case {
        int videoUsers;
        bool force;
        bool adjusts;
    };
    const Case cases[] = {{3, false, true}, {4, false, false}, {4, true, true}, {0, false, true}};
    for (const Case& c : cases) {
        host.videoUsers = c.videoUsers;
        policy.taken();
        const std::size_t before = host.adjusts.size();
        bridge->resetSelect(c.force);
        EXPECT_EQ(host.adjusts.size() - before, c.adjusts ? 1u : 0u);
        // The whole record is compared: an adjustment clears the select requests and makes no
        // other engine call, and without one the engine is left alone.
        EXPECT_EQ(policy.taken(), c.adjusts ? std::vector<std::string>{"clearSelectReqs"} : std::vector<std::string>{});
        if (c.adjusts) {
            EXPECT_EQ(host.adjusts.back(), "upload hd");
        }
    }
}

TEST_F(VideoPolicyTest, StreamInfosGiveTheSmallestMinimumBitrates)
{
    // The last two arguments are the maximum and minimum bitrate. Entries of type 1 count for the
    // camera values and those of type 2 for the share values. Both types have a 1280x720 entry, so
    // the 1280 values must come from the camera one: 1500000 and 700000, not 1200000 and 400000.
    setAnswers([](kelo::test::MediaCallLog::Answers& a) {
        a.qosStreamInfos = {stream(1, 0, 640, 360, 15, 600000, 800000, 300000),
                            stream(1, 0, 1280, 720, 30, 1200000, 1500000, 700000),
                            stream(1, 0, 320, 180, 15, 150000, 200000, 0),  // no minimum: ignored as a start
                            stream(1, 0, 160, 90, 10, 80000, 100000, 50000),
                            stream(2, 0, 1920, 1080, 10, 2000000, 2500000, 900000),
                            stream(2, 0, 1280, 720, 10, 1000000, 1200000, 400000)};
    });
    bridge->updateStreamInfos();
    EXPECT_EQ(policy.taken(), std::vector<std::string>{"initStreamInfosForDft 6"});
    // A running 0 is replaced by the next entry's minimum: 300000, then 0, then 50000.
    EXPECT_EQ(context.minCameraBitrate(), 50000);
    // The running minimum starts at 900000 and the lower 400000 replaces it.
    EXPECT_EQ(context.minShareBitrate(), 400000);
    EXPECT_EQ(context.max1280Bitrate(), 1500000);
    EXPECT_EQ(context.min1280Bitrate(), 700000);

    // Without a media engine there are no stream infos to read, and the policy engine must not be
    // initialized with an empty set.
    host.engine = nullptr;
    bridge->updateStreamInfos();
    EXPECT_TRUE(policy.taken().empty());
}

TEST(VideoPolicyContextTest, SubscriptionsAndReset)
{
    kelo::test::LogCapture log;
    VideoPolicyContext context;
    EXPECT_TRUE(context.autoAdjustShare());
    EXPECT_TRUE(context.autoAdjustVideo());
    EXPECT_FALSE(context.hdMode());

    // The third part of the key matters in some calls only. Comparing subscribers ignores it, so 9
    // matches 4, but it does depend on order and count; the subscription lookup takes just the
    // uid; removal needs the full key.
    const UserKey a(7001, 1, 4);
    const UserKey b(7002, 1, 4);
    context.setSubscribers({a, b});
    context.setHdSubscribers({a});
    context.setLdSubscribers({b});
    EXPECT_TRUE(context.isSameSubscribers({UserKey(7001, 1, 9), UserKey(7002, 1, 9)}));
    EXPECT_FALSE(context.isSameSubscribers({b, a}));
    EXPECT_FALSE(context.isSameSubscribers({a}));
    EXPECT_TRUE(context.isSubscribed(7002));
    EXPECT_FALSE(context.isSubscribed(7003));
    // Two subscribed: nothing is removed.
    EXPECT_FALSE(context.removeSubscribeUser(a));
    EXPECT_EQ(context.hdSubscribers().size(), 1u);

    context.setSubscribers({a});
    EXPECT_FALSE(context.removeSubscribeUser(UserKey(7001, 1, 5)));  // another device of the uid
    EXPECT_EQ(context.subscribers().size(), 1u);
    // Removal works only on the last remaining subscriber and takes the same key out of the HD
    // list too. The LD list holds the other user and keeps its entry.
    EXPECT_TRUE(context.removeSubscribeUser(a));
    EXPECT_TRUE(context.subscribers().empty());
    EXPECT_TRUE(context.hdSubscribers().empty());
    EXPECT_EQ(context.ldSubscribers().size(), 1u);

    // Moves the values away from their defaults first, so that the checks after the reset can tell
    // a restored value from one never touched.
    context.setAutoAdjustShare(false);
    context.setAutoAdjustVideo(false);
    context.setHdMode(true);
    context.setShareSubscribed(true);
    context.setLastSelectTime(5);
    context.setMax1280Bitrate(1500000);
    VmtNetInfo report;
    report.hd_bitrate = 7;
    context.setLastNetReport(report);
    context.reset();
    EXPECT_TRUE(context.autoAdjustShare());
    EXPECT_TRUE(context.autoAdjustVideo());
    EXPECT_FALSE(context.hdMode());
    EXPECT_FALSE(context.shareSubscribed());
    // Turning HD mode on raised the change flag. The reset must drop it, and going back to off
    // must not raise it again, or the next upload check would see a change.
    EXPECT_FALSE(context.takeHdModeChanged());
    EXPECT_EQ(context.lastSelectTime(), 0u);
    EXPECT_EQ(context.max1280Bitrate(), 0);
    EXPECT_TRUE(context.ldSubscribers().empty());
    EXPECT_EQ(context.lastNetReport().hd_bitrate, 7u);  // kept
    EXPECT_TRUE(log.contains("reset complete."));
}
