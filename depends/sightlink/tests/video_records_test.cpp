// The records every video library shares.
#include <sightkit/video_stream.h>
#include <sightkit/video_widget.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

using kelo::video::UserKey;
using kelo::video::VideoFrame;
using kelo::video::VideoStreamPacket;

TEST(VideoRecords, UserKeyOrdersByUidThenDeviceTypeOnly) {
    std::map<UserKey, std::string> byKey;
    // The arguments run uid, appid, device type, device id. The second write finds the entry of
    // the first, so it replaces the text and adds nothing.
    byKey[UserKey(1001, 1, 2, "pc-a")] = "first";
    byKey[UserKey(1001, 7, 2, "pc-b")] = "same entry"; // differs in appid and device id only
    EXPECT_EQ(byKey.size(), 1u);
    EXPECT_EQ(byKey.begin()->second, "same entry");

    byKey[UserKey(1001, 1, 1)] = "other device";
    byKey[UserKey(900, 1, 9)] = "lower uid";
    ASSERT_EQ(byKey.size(), 3u);
    // Expected order is 900/9, 1001/1, 1001/2: the lower uid comes first despite its higher device
    // type, so the type decides only between equal uids.
    auto it = byKey.begin();
    EXPECT_EQ(it++->first.uid, 900u);
    EXPECT_EQ(it++->first.dt, 1);
    EXPECT_EQ(it->first.dt, 2);
    // The text form leaves out the appid, here 1.
    EXPECT_EQ(UserKey(1001, 1, 2).toString(), "1001-2");
}

TEST(VideoRecords, FreshRecordsHoldTheirDocumentedValues) {
    const VideoStreamPacket packet;
    EXPECT_EQ(packet.layer, kelo::video::kVideoLayerUnset);
    EXPECT_EQ(packet.fps, 25);
    EXPECT_EQ(packet.uid, 0u);
    EXPECT_EQ(packet.channel, 0);
    EXPECT_EQ(packet.data, nullptr);
    EXPECT_EQ(packet.capacity, 0u);

    const VideoFrame frame;
    EXPECT_EQ(frame.data, nullptr);
    // A fresh frame has no rate, unlike the packet above, which starts at 25.
    EXPECT_EQ(frame.fps, 0u);
    EXPECT_EQ(frame.format, 0u);
    EXPECT_TRUE(frame.key.deviceId.empty());

    EXPECT_TRUE(kelo::video::isValidVideoChannel(1));
    EXPECT_TRUE(kelo::video::isValidVideoChannel(2));
    // 0 and 3 lie just outside the accepted channels.
    EXPECT_FALSE(kelo::video::isValidVideoChannel(0));
    EXPECT_FALSE(kelo::video::isValidVideoChannel(3));
}
