// Parsing a service reply of 1000 top-level members with JsonUtil, against jsoncpp called
// directly with its default reader; and writing it back compactly against jsoncpp's writer.
#include <norvicore/json_util.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

// Numbers, 64-bit ids as numbers and as strings, texts and small objects, 1000 members in all.
std::string makeReply()
{
    std::string text = "{\"code\":0";
    for (int i = 1; i < 1000; ++i) {
        const std::string name = "\"m" + std::to_string(i) + "\":";
        switch (i % 5) {
        case 0: text += "," + name + std::to_string(i * 7); break;
        case 1: text += "," + name + std::to_string(9007199254740993ull + static_cast<uint64_t>(i)); break;
        case 2: text += "," + name + "\"" + std::to_string(1234567890123ull + static_cast<uint64_t>(i)) + "\""; break;
        case 3: text += "," + name + "\"member name " + std::to_string(i) + "\""; break;
        default: text += "," + name + "{\"id\":" + std::to_string(i) + ",\"on\":true,\"tags\":[1,2,3]}"; break;
        }
    }
    return text + "}";
}

const std::string& reply()
{
    static const std::string text = makeReply();
    return text;
}

void BM_JsonUtilFromString(benchmark::State& state)
{
    for (auto _ : state) {
        auto members = JsonUtil::fromString(reply());
        benchmark::DoNotOptimize(members);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(reply().size()));
}
BENCHMARK(BM_JsonUtilFromString);

void BM_JsonUtilFromStringToValue(benchmark::State& state)
{
    for (auto _ : state) {
        Json::Value value = JsonUtil::fromStringToValue(reply());
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(reply().size()));
}
BENCHMARK(BM_JsonUtilFromStringToValue);

void BM_JsoncppParse(benchmark::State& state)
{
    const Json::CharReaderBuilder builder;
    for (auto _ : state) {
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value value;
        reader->parse(reply().data(), reply().data() + reply().size(), &value, nullptr);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(reply().size()));
}
BENCHMARK(BM_JsoncppParse);

void BM_JsonUtilToString(benchmark::State& state)
{
    const Json::Value value = JsonUtil::fromStringToValue(reply());
    for (auto _ : state) {
        std::string text = JsonUtil::toString(value);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_JsonUtilToString);

void BM_JsoncppWrite(benchmark::State& state)
{
    const Json::Value value = JsonUtil::fromStringToValue(reply());
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    for (auto _ : state) {
        std::string text = Json::writeString(builder, value);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_JsoncppWrite);

} // namespace
