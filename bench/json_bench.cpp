// Parsing a service reply of 1000 top-level members with JsonUtil, against jsoncpp called
// directly with its default reader; and writing it back compactly against jsoncpp's writer.
// jsoncpp runs first; our cases print their cost over its as "cost_vs_jsoncpp".
#include <norvicore/json_util.h>

#include "bench_ratio.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

// Numbers, 64-bit ids as numbers and as strings, texts and small objects, 1000 members in all.
std::string makeReply()
{
    // The first member is written here, so each one added in the loop can begin with a comma; the
    // loop adds 999 more.
    std::string text = "{\"code\":0";
    for (int i = 1; i < 1000; ++i) {
        const std::string name = "\"m" + std::to_string(i) + "\":";
        switch (i % 5) {
        case 0: text += "," + name + std::to_string(i * 7); break;
        // These ids lie above 2^53, where a double no longer holds every integer: i = 6 gives
        // 9007199254740999, which only a 64-bit integer keeps exactly.
        case 1: text += "," + name + std::to_string(9007199254740993ull + static_cast<uint64_t>(i)); break;
        case 2: text += "," + name + "\"" + std::to_string(1234567890123ull + static_cast<uint64_t>(i)) + "\""; break;
        case 3: text += "," + name + "\"member name " + std::to_string(i) + "\""; break;
        // Taken when i % 5 is 4, so m4 becomes an object with id 4, a flag and a three-element
        // array, which makes the parser go two levels deeper.
        default: text += "," + name + "{\"id\":" + std::to_string(i) + ",\"on\":true,\"tags\":[1,2,3]}"; break;
        }
    }
    return text + "}";
}

const std::string& reply()
{
    // Built on the first call and kept, so every case works on the same text.
    static const std::string text = makeReply();
    return text;
}

void BM_JsoncppParse(benchmark::State& state)
{
    const Json::CharReaderBuilder builder;
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        // A reader is made for each parse, so its construction is part of the baseline's cost.
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value value;
        reader->parse(reply().data(), reply().data() + reply().size(), &value, nullptr);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(reply().size()));
    timer.baseline("parse");
}
BENCHMARK(BM_JsoncppParse);

void BM_JsonUtilFromString(benchmark::State& state)
{
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        auto members = JsonUtil::fromString(reply());
        benchmark::DoNotOptimize(members);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(reply().size()));
    // Both JsonUtil parse cases use the key "parse" and so are measured against the same jsoncpp
    // figure.
    timer.costRatio("parse", "cost_vs_jsoncpp");
}
BENCHMARK(BM_JsonUtilFromString);

void BM_JsonUtilFromStringToValue(benchmark::State& state)
{
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        Json::Value value = JsonUtil::fromStringToValue(reply());
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(reply().size()));
    timer.costRatio("parse", "cost_vs_jsoncpp");
}
BENCHMARK(BM_JsonUtilFromStringToValue);

void BM_JsoncppWrite(benchmark::State& state)
{
    // Parsed before the loop, so only writing repeats in it. Both write cases get their tree from
    // the same call and therefore write the same members.
    const Json::Value value = JsonUtil::fromStringToValue(reply());
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        // writeString makes a new writer from the builder at each call, which counts towards the
        // baseline.
        std::string text = Json::writeString(builder, value);
        benchmark::DoNotOptimize(text);
    }
    timer.baseline("write");
}
// Registered ahead of BM_JsonUtilToString, which needs the "write" figure recorded here.
BENCHMARK(BM_JsoncppWrite);

void BM_JsonUtilToString(benchmark::State& state)
{
    const Json::Value value = JsonUtil::fromStringToValue(reply());
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        std::string text = JsonUtil::toString(value);
        benchmark::DoNotOptimize(text);
    }
    timer.costRatio("write", "cost_vs_jsoncpp");
}
BENCHMARK(BM_JsonUtilToString);

} // namespace
