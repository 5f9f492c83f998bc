// Latency of one room-server request over loopback: the client keeps its libcurl handle (and so
// its kept-alive connection) per URL, against a fresh client, and a fresh connection, for every
// request. The fake room server answers "/ping" from its model. The fresh client runs first; the
// kept one prints its cost over it as "cost_vs_fresh".
#include <norvicore/http_client.h>

#include "bench_ratio.h"

#include <benchmark/benchmark.h>

#include <string>

#include "support/fake_room_server.h"

namespace {

using kelo::video::HttpFactory;
using kelo::video::IHttpClient;

struct Loopback {
    Loopback() : mid(server.addMeeting(0, 1))
    {
        server.addMember(mid, {1, 1, "device-1", "Ann"});
        url = server.url(kelo::test::FakeRoomServer::kDomain, "/ping");
        body = R"({"cookie":"c","device":"device-1","dt":1,"mid":)" + std::to_string(mid) +
               R"(,"tick":1,"uid":1})";
    }

    kelo::test::FakeRoomServer server{1};
    uint64_t mid;
    std::string url;
    std::string body;
};

Loopback& loopback()
{
    static Loopback instance;
    return instance;
}

void postOnce(IHttpClient& client, benchmark::State& state)
{
    std::string response;
    const int result = client.post(loopback().url, loopback().body, response, 2000, 2000, 1);
    if (result != 0 || response.empty()) {
        state.SkipWithError("loopback request failed");
    }
    benchmark::DoNotOptimize(response);
}

void BM_PingFreshHandle(benchmark::State& state)
{
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        IHttpClient* client = HttpFactory::createHttpClient();
        postOnce(*client, state);
        HttpFactory::releaseHttpClient(client);
    }
    timer.baseline("ping");
}
BENCHMARK(BM_PingFreshHandle)->Unit(benchmark::kMicrosecond);

void BM_PingCachedHandle(benchmark::State& state)
{
    IHttpClient* client = HttpFactory::createHttpClient();
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        postOnce(*client, state);
    }
    HttpFactory::releaseHttpClient(client);
    timer.costRatio("ping", "cost_vs_fresh");
}
BENCHMARK(BM_PingCachedHandle)->Unit(benchmark::kMicrosecond);

} // namespace
