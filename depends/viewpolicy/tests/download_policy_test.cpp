/*
 * Checks the receiving side: which of a peer's streams gets selected, and how those selections
 * turn into requests when the network improves or worsens. Each test builds an engine, sets the
 * network status, reports peer streams, watches the peers and then calls adjustDownload or reads
 * the selection. The status has to come before the watching, because the first choice depends on
 * it. Requests are computed from the selections without moving them, so repeated calls start from
 * the same bitrates, while the engine remembers whose turn it is to be lowered.
 */
#include "policy_fixture.h"

#include <gtest/gtest.h>

#include <ostream>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace kelo {
namespace video {
namespace {

using testing::Engine;
using testing::key;
using testing::stream;

// A peer's two published streams: the main one at 720p, the lower one at 240p.
std::vector<VideoStreamInfo> twoStreams(int mainBitrate, int lowerBitrate, int lowerMin = 102400)
{
    return {stream(1, 1080, 720, mainBitrate, 1024000, 512000),
            stream(2, 320, 240, lowerBitrate, 256000, lowerMin)};
}

void watch(IViewpolicy& policy, const std::vector<uint64_t>& uids)
{
    std::vector<UserKey> keys;
    for (uint64_t uid : uids) {
        keys.push_back(key(uid));
    }
    policy.setPeers(keys);
}

// A missing selection marks the test as failed but lets it run on. A peer that reported no streams
// does have a selection, with bitrate 0, so zero does not mean absent.
int selectedBitrate(Engine& engine, uint64_t uid)
{
    VideoStreamInfo select;
    EXPECT_TRUE(engine.mgr().dlPolicy().getSelect(uid, select)) << "no selection for " << uid;
    return select.bitrate;
}

struct ChoiceRow {
    const char* name;
    uint32_t dt;
    int score;
    int watched;       // peers watched, the peer under test among them
    bool reReported;   // the peer reports again after it was selected
    bool sharing;
    std::vector<VideoStreamInfo> streams;
    int chosenBitrate;
};

// Rows print as their case name in test listings.
void PrintTo(const ChoiceRow& row, std::ostream* os) { *os << row.name; }

class PeerStreamChoice : public ::testing::TestWithParam<ChoiceRow> {};

TEST_P(PeerStreamChoice, PicksMainOrLowerStream)
{
    const ChoiceRow& row = GetParam();
    Engine engine(row.dt);
    IViewpolicy& policy = engine.policy;
    // Has to precede watch(): the peer is selected at that moment, and the score is part of the
    // choice.
    policy.setDownloadNetStatus(1, row.score, 300000, 0);
    std::vector<uint64_t> uids;
    for (int i = 0; i < row.watched; ++i) {
        uint64_t uid = 2 + i;
        // All peers report the same streams; the extra ones matter only through the watched count.
        policy.addPeerReport(uid, row.streams);
        uids.push_back(uid);
    }
    watch(policy, uids);
    if (row.sharing) {
        policy.setSharing(true, 2);
    }
    // A known peer is judged more strictly than a new one. With three watched, the first selection
    // is 800000 and this second report brings it down to 200000; sharing has the same effect with
    // two watched.
    if (row.reReported) {
        policy.addPeerReport(2, row.streams);
    }
    EXPECT_EQ(selectedBitrate(engine, 2), row.chosenBitrate);
}

// The main stream needs a score above 85, at most three watched peers for a new peer and at most
// two for a known one. A lone stream escapes these rules and is taken even on device type 1 with a
// score of 10.
INSTANTIATE_TEST_SUITE_P(Peers, PeerStreamChoice,
    ::testing::Values(
        ChoiceRow{"new_on_good_net_desktop_takes_main", 4, 100, 2, false, false, twoStreams(800000, 200000), 800000},
        ChoiceRow{"new_on_good_net_takes_main_up_to_three_watched", 4, 100, 3, false, false, twoStreams(800000, 200000), 800000},
        ChoiceRow{"new_with_four_watched_takes_lower", 4, 100, 4, false, false, twoStreams(800000, 200000), 200000},
        ChoiceRow{"new_on_phone_takes_lower", 1, 100, 2, false, false, twoStreams(800000, 200000), 200000},
        ChoiceRow{"new_on_score_85_takes_lower", 4, 85, 2, false, false, twoStreams(800000, 200000), 200000},
        ChoiceRow{"known_on_good_net_takes_main", 4, 100, 2, true, false, twoStreams(800000, 200000), 800000},
        ChoiceRow{"known_with_three_watched_takes_lower", 4, 100, 3, true, false, twoStreams(800000, 200000), 200000},
        ChoiceRow{"known_while_sharing_takes_lower", 4, 100, 2, true, true, twoStreams(800000, 200000), 200000},
        ChoiceRow{"streams_in_any_order", 4, 100, 2, false, false,
                  {stream(2, 320, 240, 200000), stream(1, 1080, 720, 800000)}, 800000},
        ChoiceRow{"single_stream_is_taken_as_it_is", 1, 10, 2, false, false, {stream(1, 640, 480, 400000)}, 400000},
        ChoiceRow{"no_stream_selects_zero", 4, 100, 2, false, false, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct SelectedPeer {
    uint64_t uid;
    std::vector<VideoStreamInfo> streams;
};

struct Requested {
    int bitrate;
    int width;
};

struct AdjustRow {
    const char* name;
    int status;
    int score;
    int bitrate;
    int maxBitrate;
    std::vector<SelectedPeer> peers;
    // Zero stands for no speaker, so the test then leaves setSpeaker out.
    uint64_t speaker;
    // Decides the random pick: with peers 2 and 3 watched, 0 lands on peer 2 and 1 on peer 3.
    uint32_t randomValue;
    // Keyed by uid. Empty means no request at all and an answer of false.
    std::map<uint64_t, Requested> expected;
};

void PrintTo(const AdjustRow& row, std::ostream* os) { *os << row.name; }

class DownloadAdjust : public ::testing::TestWithParam<AdjustRow> {};

TEST_P(DownloadAdjust, RaisesOrLowersByTheNetworkStatus)
{
    const AdjustRow& row = GetParam();
    Engine engine(4);
    IViewpolicy& policy = engine.policy;
    // Statuses 2 and 3 try to raise, 4 and 5 lower, 1 and 6 leave everything alone. The score and
    // the bitrate can still hold back a raise.
    policy.setDownloadNetStatus(row.status, row.score, row.bitrate, row.maxBitrate);
    std::vector<uint64_t> uids;
    for (const SelectedPeer& peer : row.peers) {
        policy.addPeerReport(peer.uid, peer.streams);
        uids.push_back(peer.uid);
    }
    watch(policy, uids);
    if (row.speaker != 0) {
        policy.setSpeaker(true, row.speaker);
    }
    engine.randomValue = row.randomValue;

    std::map<uint64_t, VideoStreamInfo> requests;
    bool changed = policy.adjustDownload(1, requests);

    // The engine is fresh and has requested nothing before, so a change in the number of requests
    // is the same as having some.
    EXPECT_EQ(changed, !row.expected.empty());
    ASSERT_EQ(requests.size(), row.expected.size());
    for (const auto& entry : row.expected) {
        SCOPED_TRACE("peer " + std::to_string(entry.first));
        // Must stop the test on a missing uid, since the operator[] below would insert an empty
        // record and compare that.
        ASSERT_EQ(requests.count(entry.first), 1u);
        EXPECT_EQ(requests[entry.first].bitrate, entry.second.bitrate);
        // The width follows the new bitrate, not the reported stream: 530720 is past the 480p
        // range and asks for 1080 instead of 640, while 330720 stays at 640.
        EXPECT_EQ(requests[entry.first].width, entry.second.width);
    }
}

// With one stream the selection is this bitrate whatever the score, so a row can choose its
// starting point freely. The minimum comes before the maximum here, the reverse of stream().
SelectedPeer single(uint64_t uid, int bitrate, int minBitrate = 0, int maxBitrate = 0)
{
    return {uid, {stream(1, 640, 480, bitrate, maxBitrate, minBitrate)}};
}

// A raise adds 30720, so 500000 becomes 530720. Status 4 takes off a fifth (500000 to 400000) and
// status 5 three tenths (to 350000). A fifth of 150000 would leave 120000, but the smallest step
// is larger and ends at 102400. Peer 3 with 300000 would drop to 240000, under its minimum of
// 245760, so the speaker is lowered instead. A lower stream of 200000 with that minimum cannot go
// down and is requested as it is.
INSTANTIATE_TEST_SUITE_P(NetworkStatus, DownloadAdjust,
    ::testing::Values(
        AdjustRow{"normal_changes_nothing", 1, 100, 300000, 0, {single(2, 500000)}, 0, 0, {}},
        AdjustRow{"broken_changes_nothing", 6, 0, 300000, 0, {single(2, 500000)}, 0, 0, {}},
        AdjustRow{"good_with_score_85_holds", 2, 85, 300000, 0, {single(2, 500000)}, 0, 0, {}},
        AdjustRow{"good_with_score_86_raises_by_30K", 2, 86, 300000, 0, {single(2, 500000)}, 0, 0,
                  {{2, {530720, 1080}}}},
        AdjustRow{"best_at_95_percent_of_max_holds", 3, 90, 950000, 1000000, {single(2, 500000)}, 0, 0, {}},
        AdjustRow{"best_without_max_raises", 3, 90, 950000, 0, {single(2, 500000)}, 0, 0,
                  {{2, {530720, 1080}}}},
        AdjustRow{"best_above_3M_holds", 3, 90, 3145729, 9000000, {single(2, 500000)}, 0, 0, {}},
        AdjustRow{"raise_past_2M_stays_720p", 2, 100, 300000, 0, {single(2, 2097152)}, 0, 0,
                  {{2, {2127872, 1080}}}},
        AdjustRow{"above_2M_is_not_raised", 2, 100, 300000, 0, {single(2, 2097153)}, 0, 0, {}},
        AdjustRow{"speaker_raised_and_a_random_second", 2, 100, 300000, 0,
                  {single(2, 300000, 0, 512000), single(3, 300000, 0, 512000)}, 3, 0,
                  {{2, {330720, 640}}, {3, {330720, 640}}}},
        AdjustRow{"speaker_raised_and_the_random_pick_is_the_speaker", 2, 100, 300000, 0,
                  {single(2, 300000, 0, 512000), single(3, 300000, 0, 512000)}, 3, 1,
                  {{3, {330720, 640}}}},
        AdjustRow{"peer_at_its_max_is_raised_only_by_the_random_pick", 2, 100, 300000, 0,
                  {single(2, 500000, 0, 512000), single(3, 300000, 0, 512000)}, 0, 0,
                  {{3, {330720, 640}}, {2, {530720, 1080}}}},
        AdjustRow{"nobody_good_to_raise_takes_every_peer_with_two_streams", 2, 100, 300000, 0,
                  {{2, twoStreams(700000, 200000)}, {3, twoStreams(700000, 200000)}, single(4, 700000)}, 0, 0,
                  {{2, {730720, 1080}}, {3, {730720, 1080}}}},
        AdjustRow{"zero_selection_first_ends_the_search", 2, 100, 300000, 0,
                  {single(2, 0), single(3, 300000, 0, 512000)}, 0, 1, {}},
        AdjustRow{"zero_selection_first_leaves_only_the_speaker", 2, 100, 300000, 0,
                  {single(2, 0), single(3, 300000, 0, 512000)}, 3, 1, {{3, {330720, 640}}}},
        AdjustRow{"bad_lowers_by_a_fifth", 4, 50, 300000, 0, {single(2, 500000, 400000)}, 0, 0,
                  {{2, {400000, 640}}}},
        AdjustRow{"poor_lowers_by_three_tenths", 5, 30, 300000, 0, {single(2, 500000, 245760)}, 0, 0,
                  {{2, {350000, 640}}}},
        AdjustRow{"small_bitrates_take_the_smallest_step_down_to_240p", 4, 50, 300000, 0,
                  {single(2, 150000)}, 0, 0, {{2, {102400, 320}}}},
        AdjustRow{"below_the_min_at_the_lower_stream_asks_for_the_lower_stream", 5, 30, 300000, 0,
                  {{2, twoStreams(800000, 200000, 245760)}}, 0, 0, {{2, {200000, 320}}}},
        AdjustRow{"speaker_is_lowered_when_nobody_else_can_be", 4, 50, 300000, 0,
                  {single(2, 700000), single(3, 300000, 245760)}, 2, 0, {{2, {560000, 1080}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DownloadAdjust, LowersUpToThreePeersInRotationAndTheSpeakerLast)
{
    Engine engine(4);
    IViewpolicy& policy = engine.policy;
    for (uint64_t uid = 2; uid <= 7; ++uid) {
        // The single stream keeps all six at 700000, although six watched peers and a score of 50
        // would otherwise favour a lower one.
        policy.addPeerReport(uid, {stream(1, 1080, 720, 700000, 1024000, 512000)});
    }
    watch(policy, {2, 3, 4, 5, 6, 7});
    policy.setSpeaker(true, 7);
    policy.setDownloadNetStatus(4, 50, 300000, 0);

    std::map<uint64_t, VideoStreamInfo> requests;
    auto loweredUids = [&]() {
        // The same map is passed each time and must be refilled, not added to; leftovers of the
        // first call would show up in the second set.
        policy.adjustDownload(1, requests);
        std::set<uint64_t> uids;
        for (const auto& entry : requests) {
            uids.insert(entry.first);
            EXPECT_EQ(entry.second.bitrate, 560000) << "a fifth of 700000 is above the smallest step";
        }
        return uids;
    };

    // The turn is kept in the engine between calls: three peers, then the two that remain, then
    // the speaker alone, then the first three again.
    EXPECT_EQ(loweredUids(), (std::set<uint64_t>{2, 3, 4}));
    EXPECT_EQ(loweredUids(), (std::set<uint64_t>{5, 6}));
    EXPECT_EQ(loweredUids(), (std::set<uint64_t>{7})) << "the speaker when nobody else is left";
    EXPECT_EQ(loweredUids(), (std::set<uint64_t>{2, 3, 4})) << "the rotation starts over";
}

// The answer compares the number of requested peers with the previous call, not their bitrates. It
// goes from zero to one on the first raise and stays at one on the next, although a request is
// still present.
TEST(DownloadAdjust, AnswersWhetherTheNumberOfRequestedPeersChanged)
{
    Engine engine(4);
    IViewpolicy& policy = engine.policy;
    std::map<uint64_t, VideoStreamInfo> requests;
    EXPECT_FALSE(policy.adjustDownload(1, requests)) << "no peer report";

    policy.addPeerReport(2, {stream(1, 640, 480, 500000)});
    watch(policy, {2});
    EXPECT_FALSE(policy.adjustDownload(1, requests)) << "a fresh engine finds the normal status";
    EXPECT_TRUE(requests.empty());

    policy.setDownloadNetStatus(2, 100, 300000, 0);
    EXPECT_TRUE(policy.adjustDownload(1, requests));
    EXPECT_FALSE(policy.adjustDownload(1, requests)) << "the selection itself is never moved";
    // Still one step above 500000; if requests fed back into the selection, the second call would
    // give 561440.
    EXPECT_EQ(requests[2].bitrate, 530720);
}

// Peer 3 counts as main with only 240 lines: the split looks at which of the peer's own streams
// was selected, not at its size.
TEST(DownloadAdjust, HdUidsSplitByTheSelectedStream)
{
    Engine engine(4);
    IViewpolicy& policy = engine.policy;
    policy.addPeerReport(2, twoStreams(800000, 200000));           // two watched: main stream
    policy.addPeerReport(3, {stream(1, 320, 240, 150000)});        // one stream: always main
    watch(policy, {2, 3});
    // Peer 2 keeps its main stream until its next report, so the sharing state has to be set
    // before that report below.
    policy.setSharing(true, 9);
    policy.addPeerReport(4, twoStreams(800000, 200000));           // not watched: no selection
    policy.addPeerReport(2, twoStreams(800000, 200000));           // known, sharing: lower stream

    std::set<uint64_t> mainUids;
    std::set<uint64_t> lowerUids;
    policy.getHDUids(mainUids, lowerUids);
    EXPECT_EQ(mainUids, (std::set<uint64_t>{3}));
    EXPECT_EQ(lowerUids, (std::set<uint64_t>{2}));
}

} // namespace
} // namespace video
} // namespace kelo
