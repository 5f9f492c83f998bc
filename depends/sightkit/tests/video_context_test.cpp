// Video context: members and the share user, their log lines, stream address items and the
// look-ups that pick a user's RTMP or video proxy address, and readers beside a writer.
#include "video_context.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace sightkit;

namespace {

// The last argument of addUser and removeUser is the channel: 1 works on the member list, 2 on the
// single share user. The two are stored apart, so a change to one must not show in the other.
TEST(VideoContext, MembersAreKeptOncePerUidAndTheShareUserApart) {
    kelo::test::LogCapture log;
    VideoContext context;
    context.addUser(UserKey(1001, 7, 2, "a"), 1);
    context.addUser(UserKey(1001, 7, 4, "b"), 1); // a second device of the member
    // The second key for uid 1001 is reported and dropped. The look-ups below prove that the first
    // one stays, with device "a" and dt 2.
    EXPECT_EQ(log.count("user already exist."), 1u);
    context.addUser(UserKey(1002, 7, 2), 1);
    context.addUser(UserKey(1003, 7, 2), 2); // share only
    // Two, not three: 1001 and 1002 are members, while 1003 came in on channel 2 and is found only
    // through getShareUser().
    EXPECT_EQ(context.getUserCount(), 2u);
    EXPECT_TRUE(context.hasUser(1002));
    EXPECT_FALSE(context.hasUser(1003));
    EXPECT_EQ(context.findUser(1001).deviceId, "a");
    EXPECT_EQ(context.findUser(1001).dt, 2);
    // A failed look-up returns a key with uid 0, which also stands for "no share user" further
    // down.
    EXPECT_EQ(context.findUser(999).uid, 0u);
    EXPECT_EQ(context.getShareUser().uid, 1003u);

    context.addUser(UserKey(1004, 7, 2), 2); // a new share replaces the old one
    EXPECT_EQ(context.getShareUser().uid, 1004u);
    context.removeUser(UserKey(1, 0, 0), 2); // any key clears the share user
    EXPECT_EQ(context.getShareUser().uid, 0u);
    EXPECT_EQ(context.getUserCount(), 2u);

    context.addUser(UserKey(1005, 7, 2), 1);
    // The list is 1001, 1002, 1005 here. The key passed has dt 9 while the stored one has dt 2,
    // yet 1002 goes, leaving 1001 and 1005 in that order.
    context.removeUser(UserKey(1002, 0, 9), 1); // matched by uid alone, order of the rest kept
    context.removeUser(UserKey(555, 0, 2), 1);  // not a member: nothing changes
    const std::vector<UserKey> users = context.getUsers();
    // ASSERT rather than EXPECT, since the next lines index the vector and must not run on a
    // shorter one.
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0].uid, 1001u);
    EXPECT_EQ(users[1].uid, 1005u);
    // Removing a stranger still writes both lines, with the uid and dt of the key passed in.
    EXPECT_EQ(log.count("remove user enter, uid/dt/channel=555/2/1"), 1u);
    EXPECT_EQ(log.count("remove user exit, uid/dt/channel=555/2/1"), 1u);
}

// The enter line depends on the count before the change and the exit line on the count after it;
// each is written only while its count is below 30. Adding the 30th member goes from 29 to 30, so
// it enters but does not exit in the log.
TEST(VideoContext, EnterAndExitLinesStopFromThirtyMembers) {
    kelo::test::LogCapture log;
    VideoContext context;
    // Fills the list to 28, so that each later call lands on one side of the limit.
    for (uint64_t uid = 1; uid <= 28; ++uid) {
        context.addUser(UserKey(uid, 0, 2), 1);
    }
    context.addUser(UserKey(29, 0, 2), 1); // 28 before: both lines
    EXPECT_EQ(log.count("add user exit, uid/dt/channel=29/"), 1u);
    context.addUser(UserKey(30, 0, 2), 1); // 29 before: enter only
    EXPECT_EQ(log.count("add user enter, uid/dt/channel=30/"), 1u);
    EXPECT_EQ(log.count("add user exit, uid/dt/channel=30/"), 0u);
    context.addUser(UserKey(31, 0, 2), 1);
    EXPECT_EQ(log.count("uid/dt/channel=31/"), 0u);
    context.removeUser(UserKey(31, 0, 2), 1); // 31 before, 30 after: silent
    // The capture accumulates and this text matches enter and exit lines alike, so zero covers
    // both the add and the removal of 31.
    EXPECT_EQ(log.count("uid/dt/channel=31/"), 0u);
    context.removeUser(UserKey(30, 0, 2), 1); // 30 before, 29 after: exit only
    EXPECT_EQ(log.count("remove user enter, uid/dt/channel=30/"), 0u);
    EXPECT_EQ(log.count("remove user exit, uid/dt/channel=30/"), 1u);
}

TEST(VideoContext, StreamItemsAreDeduplicatedAndTheFirstLearnedAddressWins) {
    VideoContext context;
    context.addStreamItem(StreamItem{7, "", ""});
    context.addStreamItem(StreamItem{7, "rtmp://cdn/live/7/video", ""});
    context.addStreamItem(StreamItem{7, "rtmp://cdn/live/7/video", ""});
    // The item with two empty addresses does not count and the exact repeat is not added, which
    // leaves one. The four different items that follow make five.
    EXPECT_EQ(context.getStreamItems().size(), 1u);
    // "video2" also contains "video", but the address learned earlier for uid 7 wins. This item
    // still supplies the first RTMP share address, as the earlier one had none.
    context.addStreamItem(StreamItem{7, "rtmp://cdn/live/7/video2", "rtmp://cdn/live/7/ppt"});
    context.addStreamItem(StreamItem{7, "kelo://vp/7/video", "kelo://vp/7/ppt"});
    context.addStreamItem(StreamItem{8, "rtmp://cdn/live/8/cam", "kelo://vp/8/screen"});
    context.addStreamItem(StreamItem{9, "kelo://vp/9/rtmp://video", ""});
    EXPECT_EQ(context.getStreamItems().size(), 5u);

    // One look-up with its expected results: isPpt selects the share address instead of the camera
    // one, and an empty string means nothing matched.
    struct Row {
        uint64_t uid;
        bool isPpt;
        const char* rtmp;
        const char* vp;
    };
    const std::vector<Row> rows = {
        {7, false, "rtmp://cdn/live/7/video", "kelo://vp/7/video"},
        {7, true, "rtmp://cdn/live/7/ppt", "kelo://vp/7/ppt"},
        {8, false, "", ""},                           // neither holds "video"
        {8, true, "", ""},                            // no "ppt" in the share address
        {9, false, "kelo://vp/9/rtmp://video", "kelo://vp/9/rtmp://video"}, // a search anywhere
        {10, false, "", ""},
    };
    for (const Row& row : rows) {
        // Adds the uid to a failure message, as the expectations in the loop are the same for each
        // row.
        SCOPED_TRACE(row.uid);
        EXPECT_EQ(context.getRtmpStreamUrl(row.uid, row.isPpt), row.rtmp);
        EXPECT_EQ(context.getVPStreamUrl(row.uid, row.isPpt), row.vp);
    }
}

TEST(VideoContext, MissingAddressesAreLogged) {
    kelo::test::LogCapture log;
    VideoContext context;
    // A miss returns an empty string and leaves a log line; the flag is printed as a number, so
    // true reads isppt=1.
    EXPECT_EQ(context.getRtmpStreamUrl(42, true), "");
    EXPECT_EQ(context.getVPStreamUrl(42, false), "");
    EXPECT_TRUE(log.contains("can not get rtmp stream url, need query. uid=42, isppt=1"));
    EXPECT_TRUE(log.contains("can not get vp stream url, need query."));
}

TEST(VideoContext, FreshValuesAndStreamDefinitions) {
    VideoContext context;
    EXPECT_EQ(context.getPPTVendor(), 0);
    EXPECT_TRUE(context.isAutoAdjustVideo());
    EXPECT_TRUE(context.isAutoAdjustShare());
    EXPECT_FALSE(context.isSvcEnabled());
    EXPECT_FALSE(context.isSubscribed());
    // Type and channel are already in place before a size is set: true selects type 1, false type
    // 2, and the share stream is on channel 2.
    EXPECT_EQ(context.getStreamInfo(true).type, 1);
    EXPECT_EQ(context.getStreamInfo(false).type, 2);
    EXPECT_EQ(context.getShareStreamInfo().channel, 2);

    // Arguments are width, height, fps and bitrate. The setter fills these in and leaves channel 1
    // and type 2 as they were; the definition for true keeps width 0.
    context.setStreamInfo(false, 320, 180, 15, 153600);
    const VideoStreamInfo ld = context.getStreamInfo(false);
    EXPECT_EQ(ld.channel, 1);
    EXPECT_EQ(ld.type, 2);
    EXPECT_EQ(ld.width, 320);
    EXPECT_EQ(ld.bitrate, 153600);
    EXPECT_EQ(context.getStreamInfo(true).width, 0);
    context.setShareStreamInfo(1280, 720, 2, 512000);
    EXPECT_EQ(context.getShareStreamInfo().type, 1);
    EXPECT_EQ(context.getShareStreamInfo().fps, 2);
}

// The receive path reads the members and the share user while the meeting library's threads
// change them; under a thread sanitizer any unguarded access shows here.
TEST(VideoContext, ReadersSeeWholeListsWhileWritersChangeThem) {
    VideoContext context;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int round = 0; round < 2000; ++round) {
            // Uids run from 100 to 149 and start over every 50 rounds. Each round removes the uid
            // before its own, so the list stays short while it keeps changing; 149 remains after a
            // wrap, as round 50 removes 99.
            const uint64_t uid = 100 + round % 50;
            context.addUser(UserKey(uid, 0, 2), 1);
            context.addUser(UserKey(uid, 0, 2), 2);
            context.setHdUsers({UserKey(uid, 0, 2), UserKey(uid + 1, 0, 2)});
            // The round number makes each address different, so deduplication does not swallow the
            // write.
            context.addStreamItem(StreamItem{uid, "kelo://vp/" + std::to_string(round) + "/video", ""});
            context.removeUser(UserKey(uid - 1, 0, 2), 1);
        }
        // Set last, so the reader loop goes on until the final write is done.
        stop = true;
    });
    std::size_t seen = 0;
    // May run zero times if the writer finishes first, which is why the value of seen is not
    // asserted.
    while (!stop) {
        for (const UserKey& key : context.getUsers()) {
            seen += key.uid >= 99 ? 1 : 0;
        }
        seen += context.getHdUsers().size();
        seen += context.getShareUser().uid != 0 ? 1 : 0;
        // Uid 120 first gets an address in round 20, so this look-up can go from empty to found
        // during the run.
        seen += context.getVPStreamUrl(120, false).empty() ? 0 : 1;
    }
    // Must come before the thread object is destroyed, as destroying a joinable std::thread ends
    // the program.
    writer.join();
    EXPECT_GT(context.getStreamItems().size(), 0u);
    (void)seen;
}

} // namespace
