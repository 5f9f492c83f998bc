// The member panel's list at 100, 1000 and 5000 members, against plain code over the same list:
//   BM_PlainStableSort  baseline: std::stable_sort of the members' sort keys by the list's order;
//   BM_BulkInsert       a join's members into an empty list: rows made, inserted at once, sorted
//                       once by the proxy ("cost_vs_stable_sort");
//   BM_InsertOneByOne   the same members one row at a time, each placed as it comes;
//   BM_MakeRows         the part of it spent making the rows (items with their eight roles);
//   BM_PlainScan        baseline: a linear scan of the lower-cased names with the same pattern;
//   BM_Filter           a new search text re-filters every row of the proxy ("cost_vs_scan");
//   BM_Keystroke        one keystroke of a search at that size (the next text filters the whole
//                       list): "ms_per_keystroke", the goal being under 16 ms (one frame).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QRegExp>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <norvicore/proto_my_info.h>

#include "bench_ratio.h"
#include "meeting/members/member_list_model.h"

namespace {

constexpr uint64_t kOwn = 5150;
constexpr uint64_t kFirst = 100000;

void setUp() {
    static int argc = 1;
    static char name[] = "member_list_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    ProtoMyInfo::instance()->setUid(kOwn);
}

QList<MeetingUser> members(int n) {
    QList<MeetingUser> list;
    for (int i = 0; i < n; ++i) {
        MeetingUser user(kFirst + static_cast<uint64_t>((i * 7919) % 100003), 4, 0);
        user.camera = i % 3 == 0 ? 0 : 1;
        user.mic = 1;
        user.flag = i % 50 == 7 ? kMemberFlagGuest : 0;
        user.name = QStringLiteral("Member %1 张").arg(i);
        list.append(user);
    }
    list[n / 2].role = kMemberRoleHost;
    list[n / 3].speaker = kMemberSpeaker;
    return list;
}

MemberSortKey keyOf(const MeetingUser& user) {
    MemberSortKey key;
    key.uid = user.uid;
    key.speaker = user.speaker;
    key.role = user.role;
    key.camera = user.camera;
    key.flag = user.flag;
    return key;
}

std::string key(const char* name, const benchmark::State& state) {
    return kelo_bench::caseKey(std::string(name) + "/" + std::to_string(state.range(0)), state);
}

// Two search texts the filter cases alternate between, so every iteration filters anew.
const QString kTexts[2] = {QStringLiteral("mber 1.3"), QStringLiteral("mber 2.4")};

void BM_PlainStableSort(benchmark::State& state) {
    setUp();
    std::vector<MemberSortKey> keys;
    for (const MeetingUser& user : members(static_cast<int>(state.range(0)))) keys.push_back(keyOf(user));
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        std::vector<MemberSortKey> copy = keys;
        std::stable_sort(copy.begin(), copy.end(),
                         [](const MemberSortKey& a, const MemberSortKey& b) { return memberListedBefore(a, b, kOwn); });
        benchmark::DoNotOptimize(copy.data());
    }
    timer.baseline(key("sort", state));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_BulkInsert(benchmark::State& state) {
    setUp();
    const QList<MeetingUser> list = members(static_cast<int>(state.range(0)));
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        MemberListModel model;
        model.setMyUid(kOwn);
        MemberListItemMgr mgr;
        QObject::connect(&mgr, &MemberListItemMgr::sigUpdateAddUserItems, &model, &MemberListModel::addItems);
        mgr.updateAddUserItems(list);
        benchmark::DoNotOptimize(model.sortModel()->rowCount());
    }
    timer.costRatio(key("sort", state), "cost_vs_stable_sort");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The same members appended one row at a time, each placed by the proxy as it comes.
void BM_InsertOneByOne(benchmark::State& state) {
    setUp();
    const QList<MeetingUser> list = members(static_cast<int>(state.range(0)));
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        MemberListModel model;
        model.setMyUid(kOwn);
        for (const MeetingUser& user : list) model.addItem(makeMemberItem(user));
        benchmark::DoNotOptimize(model.sortModel()->rowCount());
    }
    timer.costRatio(key("sort", state), "cost_vs_stable_sort");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The share of BM_BulkInsert spent making the rows alone (no model, no proxy).
void BM_MakeRows(benchmark::State& state) {
    setUp();
    const QList<MeetingUser> list = members(static_cast<int>(state.range(0)));
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        QList<QStandardItem*> items;
        for (const MeetingUser& user : list) items << makeMemberItem(user);
        benchmark::DoNotOptimize(items.size());
        qDeleteAll(items);
    }
    timer.costRatio(key("sort", state), "cost_vs_stable_sort");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PlainScan(benchmark::State& state) {
    setUp();
    QStringList names;
    for (const MeetingUser& user : members(static_cast<int>(state.range(0)))) names << user.name;
    int turn = 0;
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        const QRegExp pattern(kTexts[turn++ & 1].toLower());
        int found = 0;
        for (const QString& name : names) found += pattern.indexIn(name.toLower()) >= 0 ? 1 : 0;
        benchmark::DoNotOptimize(found);
    }
    timer.baseline(key("scan", state));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Filter(benchmark::State& state) {
    setUp();
    MemberListModel model;
    model.setMyUid(kOwn);
    MemberListItemMgr mgr;
    QObject::connect(&mgr, &MemberListItemMgr::sigUpdateAddUserItems, &model, &MemberListModel::addItems);
    mgr.updateAddUserItems(members(static_cast<int>(state.range(0))));
    int turn = 0;
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        model.onSearchMember(kTexts[turn++ & 1]);
        benchmark::DoNotOptimize(model.sortModel()->rowCount());
    }
    timer.costRatio(key("scan", state), "cost_vs_scan");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Keystroke(benchmark::State& state) {
    setUp();
    MemberListModel model;
    model.setMyUid(kOwn);
    MemberListItemMgr mgr;
    QObject::connect(&mgr, &MemberListItemMgr::sigUpdateAddUserItems, &model, &MemberListModel::addItems);
    mgr.updateAddUserItems(members(static_cast<int>(state.range(0))));
    // A user typing "member 4" and a pattern, one character at a time, then clearing it.
    const QString typed = QStringLiteral("member 4.9");
    int position = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        position = position % (typed.size() + 1);
        model.onSearchMember(typed.left(position++));
        benchmark::DoNotOptimize(model.sortModel()->rowCount());
    }
    const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
    if (state.iterations() > 0) {
        state.counters["ms_per_keystroke"] = spent.count() / static_cast<double>(state.iterations());
        state.counters["frame_budget_share"] = spent.count() / static_cast<double>(state.iterations()) / 16.0;
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_PlainStableSort)->Arg(100)->Arg(1000)->Arg(5000);
BENCHMARK(BM_BulkInsert)->Arg(100)->Arg(1000)->Arg(5000);
BENCHMARK(BM_InsertOneByOne)->Arg(100)->Arg(1000)->Arg(5000);
BENCHMARK(BM_MakeRows)->Arg(100)->Arg(1000)->Arg(5000);
BENCHMARK(BM_PlainScan)->Arg(100)->Arg(1000)->Arg(5000);
BENCHMARK(BM_Filter)->Arg(100)->Arg(1000)->Arg(5000);
BENCHMARK(BM_Keystroke)->Arg(5000);
