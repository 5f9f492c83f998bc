// The own upload and download network levels from the video transport's reports, on the manual
// clock: the settling time, the status tables, the decline rule and what is never notified.
#include <gtest/gtest.h>

#include <vector>

#include "meeting_net_status_mgr.h"
#include "support/manual_clock.h"

namespace {

using confkit::MeetingNetStatusMgr;
using confkit::NetLevelHost;

// The manager asks this host for all it needs to know about the meeting, so a test changes a
// public field between two reports to change the next answer. The defaults are a healthy call: two
// video users, nobody sharing, and a real bitrate of 800000 that is above both the camera and the
// share minimum.
class FakeHost : public NetLevelHost {
public:
    int videoUserCount() override { return videoUsers; }
    bool isSharing() override { return sharing; }
    bool isShareSelf() override { return shareSelf; }
    int realUploadBitrate() override { return real; }
    int expectedUploadBitrate() override { return expected; }
    int lowestCameraMinBitrate() override { return cameraMin; }
    int lowestShareMinBitrate() override { return shareMin; }
    int cameraMinBitrate1280() override { return min1280; }
    uint64_t downloadNotifyStamp() override { return dlStamp; }
    void setDownloadNotifyStamp(uint64_t ms) override { dlStamp = ms; }
    uint64_t uploadNotifyStamp() override { return ulStamp; }
    void setUploadNotifyStamp(uint64_t ms) override { ulStamp = ms; }
    bool fireNetLevel(bool upload, int level) override
    {
        fired.push_back({upload, level});
        return true;
    }

    struct Fired {
        bool upload;
        int level;
    };
    int videoUsers = 2;
    bool sharing = false;
    bool shareSelf = false;
    int real = 800000;
    int expected = 1000000;
    int cameraMin = 100000;
    int shareMin = 300000;
    int min1280 = 900000;
    uint64_t dlStamp = 0;
    uint64_t ulStamp = 0;
    std::vector<Fired> fired;
};

// The manager keeps the host's address, so host is declared before mgr: it is built first and
// destroyed last. The clock is handed to neither, yet advancing it moves the manager's time.
class NetLevel : public ::testing::Test {
protected:
    kelo::test::ManualClock clock;
    FakeHost host;
    MeetingNetStatusMgr mgr{&host};
};

TEST_F(NetLevel, DownloadStatusTable)
{
    struct Case {
        int score, bitrate, level;
    };
    // The rows sit on both sides of each limit. Level 6 needs a score below 30 together with a
    // bitrate above 0 and below 102400: 29 with 102399 gives 6, while 30 with 50000, 20 with
    // 102400 and 20 with 0 give 4. The other edges are the scores 60/61, 75/76 and 85/86.
    const std::vector<Case> cases = {
        {20, 50000, 6}, {20, 0, 4}, {20, 102400, 4}, {29, 102399, 6}, {30, 50000, 4}, {60, 1, 4},
        {61, 1, 1},     {75, 1, 1}, {76, 1, 2},      {80, 1, 2},      {85, 1, 2},     {86, 1, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MeetingNetStatusMgr::levelOf(MeetingNetStatusMgr::downloadStatus(c.score, c.bitrate)), c.level)
            << c.score << "/" << c.bitrate;
    }
}

TEST_F(NetLevel, DownloadSettlesThreeSecondsBetweenReports)
{
    mgr.onNetStatus(false, 0, 80, 500000);  // first report: only the stamp
    EXPECT_TRUE(host.fired.empty());
    clock.advance(2000);
    mgr.onNetStatus(false, 0, 80, 500000);  // 2 s later: ignored
    EXPECT_TRUE(host.fired.empty());
    clock.advance(1000);
    // This is 3 s after the first report but only 1 s after the ignored one, so it passes only if
    // an ignored report does not restart the settling time.
    mgr.onNetStatus(false, 0, 86, 500000);
    ASSERT_EQ(host.fired.size(), 1u);
    EXPECT_FALSE(host.fired[0].upload);
    EXPECT_EQ(host.fired[0].level, 3);
    EXPECT_EQ(mgr.downloadLevel(), 3);

    // Nobody to watch: not notified and not stored.
    host.videoUsers = 0;
    // The settling time has passed again, so the silence can only come from there being nobody to
    // watch; 20 with 50000 would otherwise be level 6.
    clock.advance(3000);
    mgr.onNetStatus(false, 0, 20, 50000);
    EXPECT_EQ(host.fired.size(), 1u);
    EXPECT_EQ(mgr.downloadLevel(), 3);
    // Sharing alone is enough for a notification, with the video users still at 0.
    host.sharing = true;
    clock.advance(3000);
    mgr.onNetStatus(false, 0, 20, 50000);
    ASSERT_EQ(host.fired.size(), 2u);
    EXPECT_EQ(host.fired[1].level, 6);
}

TEST_F(NetLevel, UploadStatusTable)
{
    struct Case {
        int score, real, expected;
        bool shareSelf;
        int level;  // 0: not notified (bad levels wait for three declines)
    };
    // The last two rows differ only in shareSelf: 200000 is below the share minimum of 300000 but
    // above the camera minimum of 100000, so only the sharing client is held back.
    const std::vector<Case> cases = {
        {95, 800000, 1000000, false, 3}, {90, 800000, 1000000, false, 2}, {85, 800000, 1000000, false, 2},
        {70, 800000, 1000000, false, 1}, {60, 800000, 1000000, false, 1}, {50, 800000, 1000000, false, 0},
        {20, 800000, 1000000, false, 0}, {95, 90000, 1000000, false, 0},  // below the camera minimum
        {95, 200000, 1000000, true, 0},  // sharing: below the share minimum
        {95, 200000, 1000000, false, 3},
    };
    for (const Case& c : cases) {
        // Each row gets its own host and manager, so no stamp, baseline or decline count carries
        // over; only the clock runs on.
        FakeHost h;
        h.real = c.real;
        h.expected = c.expected;
        h.shareSelf = c.shareSelf;
        MeetingNetStatusMgr m(&h);
        m.onNetStatus(true, 1, c.score, 500000);
        clock.advance(3000);
        m.onNetStatus(true, 1, c.score, 500000);
        if (c.level == 0) {
            EXPECT_TRUE(h.fired.empty()) << c.score << "/" << c.real;
        } else {
            ASSERT_EQ(h.fired.size(), 1u) << c.score << "/" << c.real;
            EXPECT_TRUE(h.fired[0].upload);
            EXPECT_EQ(h.fired[0].level, c.level) << c.score << "/" << c.real;
        }
    }
}

TEST_F(NetLevel, BadUploadOnlyAfterThreeDeclines)
{
    mgr.onNetStatus(true, 1, 50, 500000);
    clock.advance(3000);
    mgr.onNetStatus(true, 1, 50, 500000);  // the first analysed report sets the baseline
    EXPECT_TRUE(host.fired.empty());
    for (int i = 0; i < 3; ++i) {
        // The reports see 790000, 780000 and 770000, and the third one notifies. They come only
        // 100 ms apart, so once the first settling time is over, upload reports are analysed
        // without another 3 s wait.
        host.real -= 10000;  // the real bitrate falls report after report
        mgr.onNetStatus(true, 1, 50, 500000);
        EXPECT_EQ(host.fired.empty(), i < 2) << i;
        clock.advance(100);
    }
    ASSERT_EQ(host.fired.size(), 1u);
    EXPECT_EQ(host.fired[0].level, 4);
    EXPECT_EQ(mgr.uploadDeclineCount(), 3);
    host.real += 50000;  // rising again resets the count
    mgr.onNetStatus(true, 1, 50, 500000);
    EXPECT_EQ(mgr.uploadDeclineCount(), 0);
    EXPECT_EQ(host.fired.size(), 1u);
}

TEST_F(NetLevel, UploadAtTheHdMinimumNeverNotifies)
{
    mgr.onNetStatus(true, 1, 95, 900000);
    clock.advance(5000);
    mgr.onNetStatus(true, 1, 95, 900000);
    mgr.onNetStatus(true, 1, 95, 1500000);
    EXPECT_TRUE(host.fired.empty());
    // One below the HD minimum of 900000 notifies at once with no further clock step, so the
    // earlier reports did start the settling time although they notified nothing.
    mgr.onNetStatus(true, 1, 95, 899999);
    EXPECT_EQ(host.fired.size(), 1u);
}

}  // namespace
