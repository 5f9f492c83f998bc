// The policy engine's decisions for a meeting of 50 members, against a baseline that only walks
// and copies the 50 members' stream records, the least work any decision has to do. The baseline
// runs first; each decision prints its cost over it as "cost_vs_copy".
#include <viewpolicy/viewpolicy.h>

#include "bench_ratio.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace {

using kelo::video::IViewpolicy;
using kelo::video::UserKey;
using kelo::video::VideoStreamInfo;
using kelo::video::ViewpolicyFactory;

// Counts the local user too: the loops below add 49 peers with uids 100 to 148, and uid 1 is the
// meeting's own member.
constexpr int kMembers = 50;
constexpr uint64_t kSelf = 1;

std::vector<VideoStreamInfo> twoStreams(int mainBitrate)
{
    return {VideoStreamInfo{1, 1, 1080, 720, 30, mainBitrate, 1024000, 512000},
            VideoStreamInfo{1, 2, 320, 240, 15, 204800, 256000, 102400}};
}

struct Meeting {
    Meeting() : policy(ViewpolicyFactory::createViewpolicy(), &ViewpolicyFactory::releaseViewpolicy)
    {
        policy->init(kSelf, 4);
        std::vector<UserKey> watched;
        for (int i = 0; i < kMembers - 1; ++i) {
            UserKey key;
            key.uid = 100 + i;
            key.dt = 4;
            policy->addUser(key);
            // Bitrates climb by 1000 a peer, from 600000 for uid 100 to 648000 for uid 148, so no
            // two peers report the same main stream.
            policy->addPeerReport(key.uid, twoStreams(600000 + 1000 * i));
            watched.push_back(key);
        }
        policy->setPeers(watched);
        policy->setSpeaker(true, kSelf);
        for (int i = 0; i < 6; ++i) {
            policy->addSelectReq(640, 480, 15, 150000 + 100000 * i);
        }
    }

    // The deleter is the factory's own release function, so the policy goes back through the
    // library that made it instead of being deleted here.
    std::unique_ptr<IViewpolicy, void (*)(IViewpolicy*)> policy;
};

void BM_BaselineCopy50MemberRecords(benchmark::State& state)
{
    std::map<uint64_t, VideoStreamInfo> selections;
    for (int i = 0; i < kMembers - 1; ++i) {
        selections[100 + i] = twoStreams(600000 + 1000 * i)[0];
    }
    std::map<uint64_t, VideoStreamInfo> copy;
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        copy = selections;
        benchmark::DoNotOptimize(copy.size());
    }
    timer.baseline("members");
}
// Benchmarks run in registration order, so this one has to stay above the two decisions that print
// their cost against its "members" figure.
BENCHMARK(BM_BaselineCopy50MemberRecords);

void BM_UploadDecision50Members(benchmark::State& state)
{
    // Built before the loop, so adding the members stays out of the measured time.
    Meeting meeting;
    std::vector<VideoStreamInfo> infos;
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        meeting.policy->adjustUpload(1, infos);
        benchmark::DoNotOptimize(infos.data());
    }
    timer.costRatio("members", "cost_vs_copy");
}
BENCHMARK(BM_UploadDecision50Members);

void BM_DownloadDecision50Members(benchmark::State& state)
{
    Meeting meeting;
    std::map<uint64_t, VideoStreamInfo> requests;
    std::set<uint64_t> mainUids;
    std::set<uint64_t> lowerUids;
    int round = 0;
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        // Alternate bad and good network, as a fluctuating link does.
        meeting.policy->setDownloadNetStatus(++round % 2 == 0 ? 4 : 2, 90, 300000, 0);
        meeting.policy->adjustDownload(1, requests);
        // Both sets outlive the round; emptying them keeps the previous round's uids out of this
        // result.
        mainUids.clear();
        lowerUids.clear();
        meeting.policy->getHDUids(mainUids, lowerUids);
        benchmark::DoNotOptimize(requests.size() + mainUids.size());
    }
    timer.costRatio("members", "cost_vs_copy");
}
BENCHMARK(BM_DownloadDecision50Members);

} // namespace
