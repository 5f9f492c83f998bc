// Reading the member list of a 1000-member meeting (room event 27) into member records, against
// the baseline of parsing the same text with jsoncpp and reading nothing. The counter
// "ratio_to_parse" is our time per list over the baseline's, both measured in the same run.
#include <benchmark/benchmark.h>

#include <json/reader.h>

#include <chrono>
#include <memory>
#include <string>

#include "vmt_payloads.h"

namespace {

const std::string& memberList()
{
    static const std::string text = [] {
        std::string t = R"({"total":1000,"users":[)";
        for (int i = 0; i < 1000; ++i) {
            if (i) t += ",";
            t += R"({"uid":)" + std::to_string(9007199254740993ULL + i) + R"(,"dt":4,"os":2,"device":"device-)" +
                 std::to_string(i) + R"(","mic":1,"camera":0,"vendor":1,"url":"rtmp://stream.example/video/)" +
                 std::to_string(i) + R"(","role":0,"status":1,"ping":1700000000000,"flag":0,"speaker":0})";
        }
        return t + "]}";
    }();
    return text;
}

// jsoncpp alone: the text into a value tree, nothing read out.
bool parseOnly(const std::string& text)
{
    static const Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    const bool ok = reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    benchmark::DoNotOptimize(value);
    return ok;
}

double secondsPerCall(int calls, bool (*once)())
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) {
        benchmark::DoNotOptimize(once());
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls;
}

bool readList()
{
    confkit::MemberListPayload list;
    confkit::parseMemberList(memberList(), list);
    benchmark::DoNotOptimize(list.users.data());
    return list.users.size() == 1000;
}

bool parseList() { return parseOnly(memberList()); }

void BM_ParseOnlyBaseline(benchmark::State& state)
{
    for (auto _ : state) {
        if (!parseList()) state.SkipWithError("baseline parse failed");
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ParseOnlyBaseline)->Unit(benchmark::kMicrosecond);

void BM_ParseMemberList1000(benchmark::State& state)
{
    for (auto _ : state) {
        if (!readList()) state.SkipWithError("member list not read");
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    // Both sides timed again here, back to back, so the ratio holds on a busy machine.
    const double baseline = secondsPerCall(50, parseList);
    const double ours = secondsPerCall(50, readList);
    state.counters["ratio_to_parse"] = ours / baseline;
}
BENCHMARK(BM_ParseMemberList1000)->Unit(benchmark::kMicrosecond);

}  // namespace
