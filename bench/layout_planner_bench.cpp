// The tile layout planner on a 5000-member roster after one member change, against a pass that
// recomputes the page from scratch over the same display list:
//   BM_FromScratch   baseline: walks the whole display list to find the current page's members
//                    (counting positions past the speaker), releases every tile and takes one
//                    for every member of the page, and builds the order and subscription;
//   BM_ChangeOffPage a member joins on a later page: the planner finds the page unchanged
//                    ("speed_vs_scratch");
//   BM_ChangeOnPage  a member joins on the shown page: one tile out, one in ("speed_vs_scratch").
// Both cases run on page 0 and on a middle page, at 9 tiles per page. BM_PlannerBySize runs the
// planner's pass at 500, 5000 and 50 000 members in turn, to show that a pass does not grow with
// the roster.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_ratio.h"
#include "meeting/window/layout_planner.h"

namespace {

namespace mw = kelo::meetingwindow;

constexpr int kMembers = 5000;
constexpr int kSplit = 9;
constexpr uint64_t kOwn = 5000000123ULL;
constexpr uint64_t kFirst = 4000000000ULL;

MeetingUser memberAt(int i) {
    MeetingUser user(kFirst + static_cast<uint64_t>(i) * 3, 1, 0);
    user.camera = i % 3 == 0 ? kMemberDeviceClosed : kMemberDeviceOpen;
    return user;
}

QList<MeetingUser> rosterOf(int n) {
    QList<MeetingUser> list;
    list.reserve(n + 1);
    for (int i = 0; i < n; ++i) list.append(memberAt(i));
    list[3].uid = kOwn;
    return list;
}

mw::LayoutState stateAt(int page) {
    mw::LayoutState st;
    st.currentPage = page;
    st.splitViewCount = kSplit;
    st.ownUid = kOwn;
    return st;
}

struct Scene {
    QList<MeetingUser> display;  // after the change
    std::vector<UserKey> tiles;  // the page before the change
    MeetingUserMap adds;
};

// page: the page shown; onPage: the joining member lands on it, else at the end of the roster.
Scene sceneOf(int page, bool onPage, int members = kMembers) {
    Scene scene;
    const QList<MeetingUser> before = rosterOf(members);
    for (const UserKey& key : mw::LayoutPlanner::plan(before, stateAt(page), {}).order) scene.tiles.push_back(key);
    MeetingUser joined(kFirst - 7, 1, 0);
    scene.display = before;
    scene.display.insert(onPage ? page * kSplit + 2 : scene.display.size(), joined);
    scene.adds.emplace(joined.key(), joined);
    return scene;
}

// The pass without the change test and without position arithmetic: the whole list is walked.
mw::LayoutPlan fromScratch(const QList<MeetingUser>& display, const mw::LayoutState& st,
                           const std::vector<UserKey>& tiles) {
    mw::LayoutPlan plan;
    plan.rebuild = true;
    plan.removeKeys = tiles;
    const bool speakerFirst = !display.isEmpty() && display.first().speaker == kMemberSpeaker;
    const int page = st.memberPage();
    int position = 0;
    for (int i = 0; i < display.size(); ++i) {
        const MeetingUser& user = display.at(i);
        int onPage = -1;
        if (speakerFirst && i == 0) {
            onPage = 0;
        } else {
            onPage = position / st.splitViewCount + (speakerFirst ? 1 : 0);
            ++position;
        }
        if (onPage != page) continue;
        plan.addList.append(user);
        plan.order.push_back(user.key());
        if (mw::isSubscribable(user.key(), st.ownUid) && user.camera == kMemberDeviceOpen) {
            plan.subscription.push_back(user.key());
        }
    }
    return plan;
}

std::string key(const benchmark::State& state) {
    return kelo_bench::caseKey("scratch/" + std::to_string(state.range(0)) + "/" + std::to_string(state.range(1)),
                               state);
}

void BM_FromScratch(benchmark::State& state) {
    const Scene scene = sceneOf(static_cast<int>(state.range(0)), state.range(1) != 0);
    const mw::LayoutState st = stateAt(static_cast<int>(state.range(0)));
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        mw::LayoutPlan plan = fromScratch(scene.display, st, scene.tiles);
        benchmark::DoNotOptimize(plan.subscription.data());
    }
    timer.baseline(key(state));
}

void BM_Planner(benchmark::State& state) {
    const Scene scene = sceneOf(static_cast<int>(state.range(0)), state.range(1) != 0);
    const mw::LayoutState st = stateAt(static_cast<int>(state.range(0)));
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        mw::LayoutPlan plan = mw::LayoutPlanner::plan(scene.display, st, scene.tiles, scene.adds);
        benchmark::DoNotOptimize(plan.subscription.data());
    }
    timer.speedRatio(key(state), "speed_vs_scratch");
}

// Arguments: page shown, whether the change lands on it.
void cases(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"page", "on_page"});
    for (int page : {0, 277}) {
        for (int onPage : {0, 1}) bench->Args({page, onPage});
    }
}

// The planner's pass at 500, 5000 and 50 000 members (a member joins on the first page shown),
// the three sizes in turn in each iteration, each timed on its own: "ns_<members>" is a pass at
// that size and "vs_500_<members>" its time over the pass at 500, which stays near 1 while a
// pass does not grow with the roster.
void BM_PlannerBySize(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    constexpr int kSizes[] = {500, 5000, 50000};
    constexpr int kPasses = 16;
    std::vector<Scene> scenes;
    for (int members : kSizes) scenes.push_back(sceneOf(0, true, members));
    const mw::LayoutState st = stateAt(0);
    Clock::duration spent[3] = {};
    for (auto _ : state) {
        for (size_t s = 0; s < scenes.size(); ++s) {
            const auto started = Clock::now();
            for (int pass = 0; pass < kPasses; ++pass) {
                mw::LayoutPlan plan = mw::LayoutPlanner::plan(scenes[s].display, st, scenes[s].tiles, scenes[s].adds);
                benchmark::DoNotOptimize(plan.subscription.data());
            }
            spent[s] += Clock::now() - started;
        }
    }
    const double passes = static_cast<double>(state.iterations()) * kPasses;
    for (size_t s = 0; s < scenes.size(); ++s) {
        const std::string size = std::to_string(kSizes[s]);
        state.counters["ns_" + size] = std::chrono::duration<double, std::nano>(spent[s]).count() / passes;
        if (s > 0 && spent[0].count() > 0) {
            state.counters["vs_500_" + size] =
                std::chrono::duration<double>(spent[s]) / std::chrono::duration<double>(spent[0]);
        }
    }
}

} // namespace

BENCHMARK(BM_FromScratch)->Apply(cases);
BENCHMARK(BM_Planner)->Apply(cases);
BENCHMARK(BM_PlannerBySize);
