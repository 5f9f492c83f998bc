/*
 * Exercises the engine as a whole: creation and release, the scene's record of members, reports,
 * selections and sharing, and calls from several threads. Actions go through the policy interface,
 * and the scene tests then look into the inner managers to see what each call left behind. Reports
 * and selections are kept by uid, members by uid and device type, which is why removing or
 * clearing one does not always take the others along.
 */
#include "policy_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

namespace kelo {
namespace video {
namespace {

using testing::Engine;
using testing::key;
using testing::kSelf;
using testing::stream;

TEST(ViewpolicyFactory, CreatesAndReleasesEngines)
{
    IViewpolicy* policy = ViewpolicyFactory::createViewpolicy();
    ASSERT_NE(policy, nullptr);
    policy->init(7, 4);
    VideoStreamInfo info;
    policy->getDftInfoByBitrate(716800, info);
    EXPECT_EQ(info.height, 720);
    ViewpolicyFactory::releaseViewpolicy(policy);
    // Releasing null has to be harmless; the test passes only if this call returns normally.
    ViewpolicyFactory::releaseViewpolicy(nullptr);
}

TEST(Scene, MembersCountOthersPlusSelf)
{
    Engine engine;
    IViewpolicy& policy = engine.policy;
    // A reference, not a copy, so the later checks see each change made through the policy.
    const VSPSceneMgr& scene = engine.mgr().scene();
    policy.addUser(key(kSelf, 4));
    EXPECT_EQ(scene.memberCount(), 1) << "the local user is never a member twice";
    policy.addUser(key(2, 1));
    policy.addUser(key(2, 4));
    EXPECT_EQ(scene.memberCount(), 3) << "one user on two devices counts twice";
    EXPECT_TRUE(scene.hasDeviceType1User());
    policy.removeUser(key(2, 1));
    EXPECT_FALSE(scene.hasDeviceType1User());
    EXPECT_EQ(scene.memberCount(), 2);
}

TEST(Scene, RemovingAUserDropsItsReportAndSelectionWhateverTheDevice)
{
    Engine engine;
    IViewpolicy& policy = engine.policy;
    policy.addUser(key(2, 4));
    policy.addPeerReport(2, {stream(1, 640, 480, 400000)});
    policy.setPeers({key(2, 4)});
    ASSERT_TRUE(engine.mgr().dlPolicy().hasSelect(2));

    // Device type 1 does not match the stored 4, so the member stays, yet the report and the
    // selection go because they are found by uid alone.
    policy.removeUser(key(2, 1));
    EXPECT_EQ(engine.mgr().scene().memberCount(), 2) << "the stored device type differs";
    EXPECT_FALSE(engine.mgr().dlPolicy().hasSelect(2));
    std::vector<VideoStreamInfo> report;
    EXPECT_FALSE(engine.mgr().peerMgr().getPeer(2, report));
}

TEST(Scene, ReportsOfUnwatchedPeersAreKeptForLater)
{
    Engine engine;
    IViewpolicy& policy = engine.policy;
    policy.addPeerReport(kSelf, {stream(1, 640, 480, 400000)});
    EXPECT_EQ(engine.mgr().peerMgr().size(), 0u) << "the local user is never a peer";

    policy.addPeerReport(3, {stream(1, 640, 480, 400000)});
    EXPECT_FALSE(engine.mgr().dlPolicy().hasSelect(3));
    // The report that arrived before is used as soon as peer 3 is watched. The repeated key and
    // the uid 0 check that duplicates do no harm and that zero gets no selection.
    policy.setPeers({key(3), key(3), key(0)});
    VideoStreamInfo select;
    ASSERT_TRUE(engine.mgr().dlPolicy().getSelect(3, select));
    EXPECT_EQ(select.bitrate, 400000);
    EXPECT_FALSE(engine.mgr().dlPolicy().hasSelect(0));

    policy.clearPeers();
    EXPECT_TRUE(engine.mgr().dlPolicy().hasSelect(3)) << "selections outlive the reports";
    std::map<uint64_t, VideoStreamInfo> requests;
    policy.setDownloadNetStatus(2, 100, 300000, 0);
    // Status 2 with score 100 would allow a raise and the selection still exists, so only the
    // cleared report explains the answer.
    EXPECT_FALSE(policy.adjustDownload(1, requests)) << "no report, no adjustment";
}

TEST(Scene, SharingOffKeepsTheSharer)
{
    Engine engine;
    IViewpolicy& policy = engine.policy;
    policy.setSharing(true, kSelf);
    EXPECT_TRUE(engine.mgr().scene().isSelfSharing());
    policy.setSharing(false, kSelf);
    EXPECT_EQ(engine.mgr().scene().sharingUid, kSelf);
    // The sharer's uid is still the local one, so self sharing must depend on the sharing flag as
    // well as on the uid.
    EXPECT_FALSE(engine.mgr().scene().isSelfSharing());
}

// These values hold until the first status arrives. They count as good, so a peer watched before
// that can get its main stream.
TEST(Scene, FreshNetworkRecordsAreNormal)
{
    Engine engine;
    for (const VSPNetMgr* net : {&engine.mgr().downloadNet(), &engine.mgr().uploadNet()}) {
        EXPECT_EQ(net->net_status, 1);
        EXPECT_EQ(net->score, 100);
        EXPECT_EQ(net->bitrate, 300000);
        EXPECT_EQ(net->max_bitrate, 0);
        EXPECT_TRUE(net->isGood());
    }
    EXPECT_TRUE(engine.mgr().uploadNet().upload);
    EXPECT_FALSE(engine.mgr().downloadNet().upload);
}

// Callers on several threads at once: every call is serialised by the engine's lock.
TEST(Engine, ServesCallersOnManyThreads)
{
    IViewpolicy* policy = ViewpolicyFactory::createViewpolicy();
    policy->init(kSelf, 4);
    std::atomic<int> published{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([policy, t, &published]() {
            for (int i = 0; i < 200; ++i) {
                // Uids run from 2 to 6 and overlap between threads, so the same peers are added,
                // reselected and removed concurrently.
                uint64_t uid = 2 + (i + t) % 5;
                policy->addUser(key(uid));
                policy->addPeerReport(uid, {stream(1, 1080, 720, 800000), stream(2, 320, 240, 200000)});
                policy->setPeers({key(uid), key(uid + 1)});
                // Cycles through statuses 2 to 5, so both raising and lowering run while other
                // threads change the peers.
                policy->setDownloadNetStatus(2 + (i % 4), 90, 300000, 0);
                policy->addSelectReq(640, 480, 15, 150000 + 1000 * i);
                std::vector<VideoStreamInfo> infos;
                policy->adjustUpload(1, infos);
                published += infos.empty() ? 0 : 1;
                std::map<uint64_t, VideoStreamInfo> requests;
                policy->adjustDownload(1, requests);
                std::set<uint64_t> mainUids;
                std::set<uint64_t> lowerUids;
                policy->getHDUids(mainUids, lowerUids);
                // Runs four times per thread and keeps the pending requests from piling up over
                // all 800 rounds.
                if (i % 50 == 0) {
                    policy->clearSelectReqs();
                    policy->removeUser(key(uid));
                }
            }
        });
    }
    // Every thread must end before the checks and the release, since the lambdas use the raw
    // policy pointer and a reference to the local counter.
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Only a lower bound can be checked: how many calls yield streams depends on how the threads
    // interleave.
    EXPECT_GT(published.load(), 0);
    ViewpolicyFactory::releaseViewpolicy(policy);
}

} // namespace
} // namespace video
} // namespace kelo
