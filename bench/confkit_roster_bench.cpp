// Roster operations at 100, 1000 and 5000 members against a plain std::unordered_map doing the
// same stores and lookups: merging a full member list (new, then known members), looking members
// up by uid, and answering a member query by uids (BM_RosterRound); syncing the room's uid list
// three times, so the members it lacks are dropped at the third miss and its new uids are taken
// in (BM_UidListSync). The counter "ratio_to_map" is our time over the baseline's in the same
// run; "per_member_ns" shows that no step grows faster than the list.
//
// BM_RosterRound also compares itself with the rosters as they were before their member reports
// shared one JSON reader and their event details were written directly (each member's report
// parsed twice with a reader made each time, the query answer built as a tree of JSON values):
// "per_member_vs_before" is per_member_ns over that code's figure on the same machine, and
// "map_ratio_vs_before" is ratio_to_map over that code's ratio_to_map, which holds better on a
// loaded machine since both sides of it ran at the same time. The same two figures by the
// thread's CPU time ("cpu_per_member_ns", "cpu_ratio_to_map") leave out the time the thread
// waited for a core, which on a machine with more runnable threads than cores is most of the
// difference between runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <list>
#include <unordered_set>
#include <memory>
#include <unordered_map>
#include <vector>

#include "meeting_context.h"
#include "meeting_event_mgr.h"
#include "meeting_user_mgr.h"

namespace {

using namespace confkit;

class SilentHost : public RosterHost {
public:
    kelo::video::UserKey ownKey() override { return kelo::video::UserKey(1, 1, 4); }
    MeetingContext& context() override { return m_context; }
    MeetingEventMgr& events() override { return m_events; }
    kelo::video::IMediaEngine* mediaEngine() override { return nullptr; }
    void policyAddUser(const kelo::video::UserKey&) override {}
    void policyRemoveUser(const kelo::video::UserKey&) override {}
    void policyAddPeerReport(uint64_t, const std::vector<kelo::video::VideoStreamInfo>&) override {}
    void policyRemoveSubscribeUser(const kelo::video::UserKey&) override {}

private:
    MeetingContext m_context{1};
    MeetingEventMgr m_events{nullptr, 1};
};

std::vector<VmtUserItem> members(int n)
{
    std::vector<VmtUserItem> list(n);
    for (int i = 0; i < n; ++i) {
        list[i].uid = 1000 + i;
        list[i].dt = 4;
        list[i].device = "device-" + std::to_string(i);
        list[i].name = "member " + std::to_string(i);
        list[i].camera = i % 2;
    }
    return list;
}

// The baseline's store of one member record.
void storeMember(std::unordered_map<uint64_t, MeetingUser>& map, const VmtUserItem& item)
{
    MeetingUser& user = map[item.uid];
    user.uid = item.uid;
    user.dt = static_cast<int32_t>(item.dt);
    user.device = item.device;
    user.name = item.name;
    user.camera = static_cast<int32_t>(item.camera);
}

// The counters of a case: our time over the baseline's, and our time per member.
void reportRatio(benchmark::State& state, double ours, double baseline, int n)
{
    state.counters["ratio_to_map"] = ours / baseline;
    state.counters["per_member_ns"] = ours * 1e9 / (static_cast<double>(state.iterations()) * n);
}

// Seconds of CPU time the calling thread has used.
double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Both clocks of one timed span.
struct Span {
    double wall = 0;
    double cpu = 0;
};

class SpanTimer {
public:
    Span stop() const
    {
        return {std::chrono::duration<double>(std::chrono::steady_clock::now() - m_wall).count(),
                threadCpuSeconds() - m_cpu};
    }

private:
    std::chrono::steady_clock::time_point m_wall = std::chrono::steady_clock::now();
    double m_cpu = threadCpuSeconds();
};

// The earlier rosters' round, medians of seven interleaved runs of five repetitions on the
// 8-core development machine under the load of parallel builds.
struct Before {
    int members;
    double perMemberNs;
    double ratioToMap;
};
constexpr Before kBefore[] = {{100, 9100, 18}, {1000, 14300, 75}, {5000, 11200, 84}};

void reportAgainstBefore(benchmark::State& state, int n)
{
    for (const Before& before : kBefore) {
        if (before.members == n) {
            state.counters["per_member_vs_before"] = state.counters["per_member_ns"] / before.perMemberNs;
            state.counters["map_ratio_vs_before"] = state.counters["ratio_to_map"] / before.ratioToMap;
        }
    }
}

// Our rosters: merge the list twice (new, then known), look every member up, answer a query.
Span rosterRound(const std::vector<VmtUserItem>& list)
{
    SilentHost host;
    MeetingUserMgr users(host, nullptr);
    std::vector<VmtUserItem*> items;
    std::list<uint64_t> uids;
    for (const VmtUserItem& item : list) {
        items.push_back(const_cast<VmtUserItem*>(&item));
        uids.push_back(item.uid);
    }
    const SpanTimer timer;
    users.syncUserList(items, false);
    users.syncUserList(items, false);
    MeetingUser out;
    for (const VmtUserItem& item : list) {
        benchmark::DoNotOptimize(users.getMeetingUser(item.uid, item.dt, out, 0));
    }
    users.queryMeetingUserByUids(uids, 0);
    return timer.stop();
}

// The baseline: the same stores and lookups in one unordered map.
Span mapRound(const std::vector<VmtUserItem>& list)
{
    const SpanTimer timer;
    std::unordered_map<uint64_t, MeetingUser> map;
    for (int pass = 0; pass < 2; ++pass) {
        for (const VmtUserItem& item : list) {
            storeMember(map, item);
        }
    }
    for (const VmtUserItem& item : list) {
        benchmark::DoNotOptimize(map.find(item.uid));
    }
    std::vector<VmtUserItem> answer;
    for (const VmtUserItem& item : list) {
        auto it = map.find(item.uid);
        VmtUserItem copy;
        copy.uid = it->second.uid;
        copy.name = it->second.name;
        copy.device = it->second.device;
        answer.push_back(copy);
    }
    benchmark::DoNotOptimize(answer.data());
    return timer.stop();
}

void BM_RosterRound(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<VmtUserItem> list = members(n);
    Span ours;
    Span baseline;
    for (auto _ : state) {
        const Span round = rosterRound(list);
        state.PauseTiming();
        const Span map = mapRound(list);
        state.ResumeTiming();
        ours.wall += round.wall;
        ours.cpu += round.cpu;
        baseline.wall += map.wall;
        baseline.cpu += map.cpu;
    }
    reportRatio(state, ours.wall, baseline.wall, n);
    reportAgainstBefore(state, n);
    state.counters["cpu_ratio_to_map"] = ours.cpu / baseline.cpu;
    state.counters["cpu_per_member_ns"] = ours.cpu * 1e9 / (static_cast<double>(state.iterations()) * n);
}
BENCHMARK(BM_RosterRound)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// The room's uid list against a roster of n members: a tenth of them are gone and as many new
// uids came, so each sync finds n/10 missing and n/10 new.
std::vector<uint64_t> roomUids(const std::vector<VmtUserItem>& list)
{
    const std::size_t n = list.size();
    std::vector<uint64_t> uids;
    for (std::size_t i = n / 10; i < n; ++i) {
        uids.push_back(list[i].uid);
    }
    for (std::size_t i = 0; i < n / 10; ++i) {
        uids.push_back(1000 + n + i);
    }
    return uids;
}

// Our rosters: three syncs of the same uid list; the third drops the missing members.
double uidSyncRound(const std::vector<VmtUserItem>& list, const std::vector<uint64_t>& room)
{
    SilentHost host;
    MeetingUserMgr users(host, nullptr);
    std::vector<VmtUserItem*> items;
    for (const VmtUserItem& item : list) {
        items.push_back(const_cast<VmtUserItem*>(&item));
    }
    users.syncUserList(items, false);
    const auto start = std::chrono::steady_clock::now();
    for (int pass = 0; pass < 3; ++pass) {
        users.syncUidList(room, 0);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    MeetingUser gone;
    if (users.getMeetingUser(list.front().uid, list.front().dt, gone, 0)) {
        std::abort();  // the third sync must have dropped the missing tenth
    }
    return seconds;
}

// The baseline: the members and their miss counts in unordered maps, the same three syncs.
double uidSyncMapRound(const std::vector<VmtUserItem>& list, const std::vector<uint64_t>& room)
{
    std::unordered_map<uint64_t, MeetingUser> members;
    for (const VmtUserItem& item : list) {
        storeMember(members, item);
    }
    std::vector<uint64_t> order;
    for (const VmtUserItem& item : list) {
        order.push_back(item.uid);
    }
    const auto start = std::chrono::steady_clock::now();
    std::unordered_map<uint64_t, int> misses;
    for (int pass = 0; pass < 3; ++pass) {
        const std::unordered_set<uint64_t> old(order.begin(), order.end());
        const std::unordered_set<uint64_t> listed(room.begin(), room.end());
        std::vector<uint64_t> fresh;
        for (uint64_t uid : room) {
            if (old.count(uid) == 0) fresh.push_back(uid);
        }
        std::vector<uint64_t> kept;
        for (uint64_t uid : order) {
            if (listed.count(uid) != 0 || ++misses[uid] < 3) {
                kept.push_back(uid);
            } else {
                members.erase(uid);
                misses.erase(uid);
            }
        }
        kept.insert(kept.end(), fresh.begin(), fresh.end());
        order.swap(kept);
    }
    benchmark::DoNotOptimize(order.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_UidListSync(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<VmtUserItem> list = members(n);
    const std::vector<uint64_t> room = roomUids(list);
    double ours = 0;
    double baseline = 0;
    for (auto _ : state) {
        // Only the three syncs are counted; the roster's set-up and the baseline are not.
        const double round = uidSyncRound(list, room);
        ours += round;
        baseline += uidSyncMapRound(list, room);
        state.SetIterationTime(round);
    }
    reportRatio(state, ours, baseline, n);
}
BENCHMARK(BM_UidListSync)->Arg(100)->Arg(1000)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
