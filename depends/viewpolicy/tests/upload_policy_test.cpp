/*
 * Checks which streams an engine decides to upload, and the default definition a scene gets. One
 * table calls getDefaultDefinition directly with plain values; the other builds a new Engine per
 * row, feeds it members, sharer, speaker, configuration and requests, and then compares what
 * adjustUpload hands back. The two plain tests at the end keep one engine across several calls,
 * because they check what it remembers between adjustments and which table a share is taken from.
 */
#include "policy_fixture.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

namespace kelo {
namespace video {
namespace {

using testing::Engine;
using testing::key;
using testing::kSelf;

// Rows fill this by position, and five bools stand side by side, so reordering the fields still
// compiles but silently changes what the rows mean. All but name and dft are passed on to
// getDefaultDefinition.
struct SceneRow {
    const char* name;
    uint32_t dt;
    int members;
    bool sharing;
    bool selfSharing;
    bool speaking;
    bool selfSpeaking;
    bool hasPhone;
    int dft;
};

// Rows print as their case name in test listings.
void PrintTo(const SceneRow& row, std::ostream* os) { *os << row.name; }

class DefaultDefinition : public ::testing::TestWithParam<SceneRow> {};

// Several rows meet more than one condition and so pin the precedence. Being the speaker beats
// meeting size: desktop_self_speaker has 9 members and still expects 5, while
// desktop_large_meeting with 5 members expects 2.
TEST_P(DefaultDefinition, FollowsTheFirstRowThatApplies)
{
    const SceneRow& r = GetParam();
    EXPECT_EQ(VSPULPolicy::getDefaultDefinition(r.dt, r.members, r.sharing, r.selfSharing, r.speaking,
                                                r.selfSpeaking, r.hasPhone),
              r.dft);
}

// The same flags can lead to different results by device type: one member with a speaker elsewhere
// gives 2 for type 1 but 5 for type 4. For type 4 the step by size lies between four members (4)
// and five (2). Row names become test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Scenes, DefaultDefinition,
    ::testing::Values(
        SceneRow{"phone_somebody_shares", 1, 3, true, false, false, false, false, 3},
        SceneRow{"phone_self_speaker", 1, 3, false, false, true, true, false, 4},
        SceneRow{"phone_alone_skips_the_alone_row", 1, 1, false, false, true, false, false, 2},
        SceneRow{"phone_speaker_elsewhere", 1, 3, false, false, true, false, false, 2},
        SceneRow{"phone_four_members", 1, 4, false, false, false, false, true, 4},
        SceneRow{"phone_large_meeting", 1, 5, false, false, false, false, false, 3},
        SceneRow{"desktop_shares_itself", 4, 3, false, true, false, false, false, 2},
        SceneRow{"desktop_shares_as_speaker", 4, 3, true, false, true, true, false, 4},
        SceneRow{"desktop_self_speaker", 4, 9, false, false, true, true, false, 5},
        SceneRow{"desktop_alone", 4, 1, false, false, true, false, false, 5},
        SceneRow{"desktop_speaker_elsewhere", 4, 3, false, false, true, false, false, 2},
        SceneRow{"desktop_with_a_desktop", 4, 2, false, false, false, false, false, 5},
        SceneRow{"desktop_with_a_phone", 4, 2, false, false, false, false, true, 4},
        SceneRow{"desktop_four_members", 4, 4, false, false, false, false, false, 4},
        SceneRow{"desktop_large_meeting", 4, 5, false, false, false, false, false, 2},
        SceneRow{"room_somebody_shares", 8, 3, true, false, false, false, false, 3},
        SceneRow{"room_shares_as_speaker", 8, 3, true, false, true, true, false, 4},
        SceneRow{"room_self_speaker", 8, 6, false, false, true, true, false, 5},
        SceneRow{"room_with_a_phone", 8, 2, false, false, false, false, true, 4},
        SceneRow{"room_large_meeting", 8, 5, false, false, false, false, false, 3},
        SceneRow{"unknown_device_type", 2, 2, false, false, false, false, false, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// The part of a VideoStreamInfo that the upload rows compare; a difference in another field, such
// as height, does not fail them.
struct Published {
    int type;
    int width;
    int bitrate;
    int maxBitrate;
};

struct UploadRow {
    const char* name;
    std::vector<UserKey> others;
    uint64_t sharer;   // 0: nobody shares
    uint64_t speaker;  // 0: no speaker
    bool forceHd;
    bool camera180;    // the video library handed over a 180-line camera definition
    // Bitrates only: each is sent with the same 640x480 at 15, so a row's requests differ in
    // nothing else.
    std::vector<int> requests;
    // Compared by index, so the order of the streams counts; an empty list means that nothing may
    // be published.
    std::vector<Published> expected;
};

void PrintTo(const UploadRow& row, std::ostream* os) { *os << row.name; }

class UploadDecision : public ::testing::TestWithParam<UploadRow> {};

TEST_P(UploadDecision, PublishesTheBoundedRequestsOfTheScene)
{
    const UploadRow& row = GetParam();
    Engine engine(4);
    IViewpolicy& policy = engine.policy;
    if (row.camera180) {
        policy.initStreamInfosForDft({VideoStreamInfo{1, 2, 320, 180, 15, 122880, 153600, 61440}});
    }
    for (const UserKey& other : row.others) {
        policy.addUser(other);
    }
    // Zero skips the call altogether, so such a row tests the engine's initial state and not a
    // share that was switched off.
    if (row.sharer != 0) {
        policy.setSharing(true, row.sharer);
    }
    if (row.speaker != 0) {
        policy.setSpeaker(true, row.speaker);
    }
    VSPConfig config;
    config.forceHd = row.forceHd;
    policy.setConfig(config);
    for (int bitrate : row.requests) {
        policy.addSelectReq(640, 480, 15, bitrate);
    }

    std::vector<VideoStreamInfo> published;
    policy.adjustUpload(1, published);

    // Has to be an ASSERT: the loop indexes row.expected by the size of published and would read
    // past its end if more streams came back than expected.
    ASSERT_EQ(published.size(), row.expected.size());
    for (size_t i = 0; i < published.size(); ++i) {
        SCOPED_TRACE("stream " + std::to_string(i));
        EXPECT_EQ(published[i].type, row.expected[i].type);
        EXPECT_EQ(published[i].width, row.expected[i].width);
        EXPECT_EQ(published[i].bitrate, row.expected[i].bitrate);
        EXPECT_EQ(published[i].maxBitrate, row.expected[i].maxBitrate);
    }
}

// The second argument of key takes the same device values as SceneRow::dt: 4 in the desktop lists,
// 1 in the phone list.
const std::vector<UserKey> kOneDesktop{key(2, 4)};
const std::vector<UserKey> kOnePhone{key(2, 1)};
const std::vector<UserKey> kTwoDesktops{key(2, 4), key(3, 4)};
const std::vector<UserKey> kFourDesktops{key(2, 4), key(3, 4), key(4, 4), key(5, 4)};

// Rows are best read in pairs. With two desktops, requests of 153600 and 700000 give two streams,
// the second cut to 512000; with an own share the same requests leave only the 153600 stream, now
// of type 1 instead of 2. In the large meeting a request of 700000 has no effect, and maxBitrate
// drops to the bitrate, 204800.
INSTANTIATE_TEST_SUITE_P(DesktopScenes, UploadDecision,
    ::testing::Values(
        UploadRow{"with_a_desktop_publishes_720p", kOneDesktop, 0, 0, false, false, {},
                  {{1, 1080, 716800, 1024000}}},
        UploadRow{"with_a_phone_publishes_480p", kOnePhone, 0, 0, false, false, {},
                  {{1, 640, 358400, 512000}}},
        UploadRow{"speaker_elsewhere_without_180p_publishes_240p_not_zeros", kTwoDesktops, 0, 2, false,
                  false, {}, {{1, 320, 204800, 256000}}},
        UploadRow{"large_meeting_ignores_requests_and_caps_the_default", kFourDesktops, 0, 0, false,
                  false, {700000}, {{0, 320, 204800, 204800}}},
        UploadRow{"large_meeting_uses_the_handed_over_180p", kFourDesktops, 0, 0, false, true, {},
                  {{2, 320, 122880, 122880}}},
        UploadRow{"large_meeting_as_speaker_follows_requests", kFourDesktops, 0, kSelf, false, false,
                  {300000}, {{1, 640, 300000, 300000}}},
        UploadRow{"own_share_keeps_the_lower_of_two_streams", kTwoDesktops, kSelf, 0, false, false,
                  {153600, 700000}, {{1, 320, 153600, 153600}}},
        UploadRow{"own_share_with_two_low_streams_publishes_nothing", kTwoDesktops, kSelf, 0, false,
                  false, {120000, 300000}, {}},
        UploadRow{"request_above_the_scene_bound_becomes_the_bound", kTwoDesktops, 0, 0, false, false,
                  {700000}, {{1, 640, 512000, 512000}}},
        UploadRow{"two_streams_typed_by_bitrate", kTwoDesktops, 0, 0, false, false, {153600, 700000},
                  {{2, 320, 153600, 153600}, {1, 640, 512000, 512000}}},
        UploadRow{"force_hd_publishes_720p_in_any_scene", kFourDesktops, 0, 0, true, false, {153600},
                  {{0, 1080, 716800, 1024000}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UploadDecision, ReportsAChangeOf30KOrMore)
{
    Engine engine(4);
    IViewpolicy& policy = engine.policy;
    policy.addUser(key(2, 4));
    std::vector<VideoStreamInfo> published;
    auto adjustWith = [&](int bitrate) {
        // Without clearing, requests would pile up and the engine would decide on several instead
        // of the one under test.
        policy.clearSelectReqs();
        policy.addSelectReq(640, 480, 15, bitrate);
        return policy.adjustUpload(1, published);
    };

    EXPECT_TRUE(adjustWith(300000)) << "the first result differs from nothing";
    EXPECT_FALSE(adjustWith(300000));
    // 330719 is 30719 above the first result, one short of the 30720 step.
    EXPECT_FALSE(adjustWith(330719));
    EXPECT_TRUE(adjustWith(330719 + 30720));

    // A share adjustment neither changes nor is compared with the camera result.
    EXPECT_TRUE(policy.adjustUpload(2, published));
    // Nothing changed since the previous share call, yet true is expected again, so for a share
    // the result does not signal a change.
    EXPECT_TRUE(policy.adjustUpload(2, published));
    EXPECT_FALSE(adjustWith(330719 + 30720));
}

TEST(UploadDecision, ShareIs720pOfTheShareTableOrElseOfTheCamera)
{
    Engine engine(4);
    IViewpolicy& policy = engine.policy;
    std::vector<VideoStreamInfo> published;
    policy.adjustUpload(2, published);
    // No share table was handed over yet: the stream carries channel 2, but its 716800 is the
    // bitrate the camera rows expect for 720p.
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].channel, 2);
    EXPECT_EQ(published[0].height, 720);
    EXPECT_EQ(published[0].bitrate, 716800);

    VideoStreamInfo share720{2, 1, 1280, 720, 10, 1048576, 1572864, 524288};
    policy.initStreamInfosForDft({share720});
    policy.adjustUpload(2, published);
    // The same vector is passed twice, so a size of one also shows that the old content is
    // replaced and not appended to.
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0], share720);
}

} // namespace
} // namespace video
} // namespace kelo
