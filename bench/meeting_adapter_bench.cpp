// The meeting adapter's roster and event translation at 100, 1000 and 5000 members, against a
// plain sort of the same member list by stamp (BM_PlainSort, the baseline):
//   BM_RosterReorder    one member's camera toggles: the roster re-sorts its whole list;
//   BM_EventTranslation a camera event as the library sends it (JSON text): parse, roster update
//                       and re-sort, signal;
//   BM_JoinLeave        a member joins and leaves again (two events, two re-sorts), with the
//                       announcements of large meetings held and cancelled.
// The counter "cost_vs_sort" is the case's time over the sort's in the same run: it stays flat
// from 100 to 5000 members when no step grows faster than n log n.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <string>
#include <vector>

#include <norvicore/proto_my_info.h>
#include <support/fake_meeting.h>

#include "bench_ratio.h"
#include "doors/adapter/meeting_info.h"
#include "doors/adapter/nc_sdk_adapter.h"

namespace {

constexpr uint64_t kOwn = 5150;
constexpr uint64_t kFirst = 100000;

void setUp() {
    static int argc = 1;
    static char name[] = "meeting_adapter_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    ProtoMyInfo::instance()->setUid(kOwn);
}

QList<MeetingUser> members(int n) {
    QList<MeetingUser> list;
    for (int i = 0; i < n; ++i) {
        MeetingUser user(kFirst + i, 4, 0);
        user.camera = i % 3 == 0 ? 0 : 1;
        user.mic = 1;
        user.stamp = (static_cast<uint64_t>(i) * 7919) % 100003;
        user.name = QStringLiteral("member %1").arg(i);
        list.append(user);
    }
    list[n / 2].role = 4;
    return list;
}

std::string joinResult(int n) {
    std::string users;
    for (int i = 0; i < n; ++i) {
        if (!users.empty()) users += ',';
        users += R"({"uid":)" + std::to_string(kFirst + i) + R"(,"dt":4,"mic":1,"camera":)" +
                 std::to_string(i % 3 == 0 ? 0 : 1) + R"(,"role":0,"speaker":0,"flag":0,"device":"d","name":"m"})";
    }
    return R"({"rescode":0,"creator":1,"start":1,"locked":0,"avd":1,"code":"1","users":[)" + users + "]}";
}

std::string key(const char* name, const benchmark::State& state) {
    return kelo_bench::caseKey(std::string(name) + "/" + std::to_string(state.range(0)), state);
}

void BM_PlainSort(benchmark::State& state) {
    setUp();
    const QList<MeetingUser> list = members(static_cast<int>(state.range(0)));
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        QList<MeetingUser> copy = list;
        std::stable_sort(copy.begin(), copy.end(),
                         [](const MeetingUser& a, const MeetingUser& b) { return a.stamp < b.stamp; });
        benchmark::DoNotOptimize(copy);
    }
    timer.baseline(key("sort", state));
    state.SetItemsProcessed(state.iterations());
}

void BM_RosterReorder(benchmark::State& state) {
    setUp();
    const int n = static_cast<int>(state.range(0));
    MeetingInfo roster;
    roster.resetUsers(members(n));
    MeetingUser toggled(kFirst + 1, 4, 0);
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        toggled.camera ^= 1;
        roster.updateCameraStatus(toggled);
    }
    timer.costRatio(key("sort", state), "cost_vs_sort");
    state.SetItemsProcessed(state.iterations());
}

void BM_EventTranslation(benchmark::State& state) {
    setUp();
    const int n = static_cast<int>(state.range(0));
    kelo::test::FakeMeeting meeting;
    NCSDKAdapter adapter(&meeting, nullptr);
    meeting.fire(77, 1, R"({"rescode":0,"code":"1"})");
    meeting.fire(77, 2, joinResult(n));
    const std::string open = R"({"uid":100001,"dt":4,"appid":1,"camera":0,"mic":1})";
    const std::string closed = R"({"uid":100001,"dt":4,"appid":1,"camera":1,"mic":1})";
    bool flip = false;
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        flip = !flip;
        adapter.onMeetingEvent(77, 106, flip ? open : closed);
    }
    timer.costRatio(key("sort", state), "cost_vs_sort");
    state.SetItemsProcessed(state.iterations());
}

void BM_JoinLeave(benchmark::State& state) {
    setUp();
    const int n = static_cast<int>(state.range(0));
    kelo::test::FakeMeeting meeting;
    NCSDKAdapter adapter(&meeting, nullptr);
    meeting.fire(77, 1, R"({"rescode":0,"code":"1"})");
    meeting.fire(77, 2, joinResult(n));
    const std::string join =
        R"({"mid":77,"uid":900001,"dt":4,"camera":1,"mic":1,"role":0,"flag":0,"speaker":0,"device":"d","name":"x"})";
    const std::string leave = R"({"mid":77,"uid":900001,"dt":4,"appid":1,"flag":0,"device":"d"})";
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        adapter.onMeetingEvent(77, 100, join);
        adapter.onMeetingEvent(77, 101, leave);
    }
    timer.costRatio(key("sort", state), "cost_vs_sort");
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_PlainSort)->Arg(100)->Arg(1000)->Arg(5000);
BENCHMARK(BM_RosterReorder)->Arg(100)->Arg(1000)->Arg(5000);
BENCHMARK(BM_EventTranslation)->Arg(100)->Arg(1000)->Arg(5000);
BENCHMARK(BM_JoinLeave)->Arg(100)->Arg(1000)->Arg(5000);
