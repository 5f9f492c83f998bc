// The meeting library's HTTPS clients (the audio access-point allocation and the meeting-code
// query) trust what the one CA file setting names, and nothing reaches a server they cannot
// verify: each client against the TLS fake, for every case of the trust table.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ap_alloc_mgr.h"
#include "confkit_settings.h"
#include "support/log_capture.h"
#include "support/tls_server.h"
#include "support/trust_setting.h"
#include "vmt_helper.h"

namespace {

using kelo::test::TlsServer;

class CountingJoiner : public confkit::IAPJoiner {
public:
    void innerJoinSession(uint64_t, uint32_t address, uint16_t port, bool) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_joins.emplace_back(address, port);
    }
    std::vector<std::pair<uint32_t, uint16_t>> joins()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_joins;
    }

private:
    std::mutex m_mutex;
    std::vector<std::pair<uint32_t, uint16_t>> m_joins;
};

// Time-outs that leave room for loading the system's CA store on a loaded machine.
constexpr int kConnectTimeoutMs = 10000;
constexpr int kTimeoutMs = 15000;

// The allocation of the meeting's audio access point: true when it joined the one it was given.
bool allocationJoins(const TlsServer& server)
{
    confkit::APAllocSettings settings = confkit::APAllocSettings::fromEnvironment();
    settings.baseUrl = server.url("https", "");
    settings.allowPlainHttp = false;
    settings.attempts = 1;
    settings.connectTimeoutMs = kConnectTimeoutMs;
    settings.timeoutMs = kTimeoutMs;
    CountingJoiner joiner;
    {
        confkit::APAllocMgr allocator(
            nullptr, [] { return confkit::APIdentity{42, 3, "secret-cookie"}; }, settings, &joiner);
        allocator.allocApSession(77, false);
    }
    in_addr expected{};
    inet_pton(AF_INET, "10.0.0.2", &expected);
    const auto joins = joiner.joins();
    return joins.size() == 1 && joins[0].first == expected.s_addr && joins[0].second == 7002;
}

// The meeting-code query with the settings the program reads: true when the meeting was found;
// a refused exchange must come back as no answer, never as a meeting.
bool codeQueryFinds(const TlsServer& server)
{
    confkit::ConfkitSettings settings = confkit::ConfkitSettings::fromEnvironment();
    settings.room.scheme = "https";
    settings.room.roomHost = "127.0.0.1:" + std::to_string(server.port());
    settings.codeQuery.connectTimeoutMs = kConnectTimeoutMs;
    settings.codeQuery.timeoutMs = kTimeoutMs;
    settings.codeQuery.attempts = 1;
    const confkit::CodeQueryResult result =
        confkit::VmtHelper::queryByCode(settings, 5150, 4, "secret-cookie", "123456789", 3);
    if (!result.ok()) {
        EXPECT_EQ(result.code, confkit::kCodeQueryNoAnswer);
        EXPECT_EQ(result.meetingId, 0u);
    }
    return result.ok() && result.meetingId == 9;
}

struct HttpsClient {
    const char* name;
    const char* path;   // what the request asks for
    std::string reply;  // the fake's answer to it
    std::function<bool(const TlsServer&)> succeeds;
};

TEST(HttpsTrust, EveryClientTrustsTheSettingAndNothingElse)
{
    kelo::test::TlsCertificates certificates;
    ASSERT_TRUE(certificates.ok()) << certificates.error();
    const HttpsClient clients[] = {
        {"audio access-point allocation", "POST /api/v1/session/alloc",
         R"({"code":0,"data":{"servers":{"aps":[{"ip":"10.0.0.2","port":7002,"load":1,"maxLoad":100}]}}})",
         allocationJoins},
        {"meeting-code query", "POST /api/v1/vmt/code/query", R"({"code":0,"data":{"id":9,"servers":"10.1.2.3:8080"}})",
         codeQueryFinds},
    };
    for (const HttpsClient& client : clients) {
        for (const kelo::test::TrustCase& c : kelo::test::trustCases(certificates)) {
            SCOPED_TRACE(std::string(client.name) + ": " + c.name);
            kelo::test::LogCapture log;
            kelo::test::ScopedCaFileSetting setting(c.settingName, c.caFile);
            TlsServer server(c.identity, client.reply);
            EXPECT_EQ(client.succeeds(server), c.trusted);
            if (c.trusted) {
                EXPECT_EQ(server.requests(), std::vector<std::string>{client.path});
            } else {
                EXPECT_TRUE(server.requests().empty());
                EXPECT_TRUE(log.contains("refused, the server's TLS certificate is not trusted")) << log.text();
            }
            EXPECT_FALSE(log.contains("secret-cookie"));
        }
    }
}

}  // namespace
