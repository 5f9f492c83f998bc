/*
 * Checks the process-wide record of the local user: how it is created, shared between threads,
 * dropped and started afresh, how its triplet id is laid out in bytes, and how the collector
 * settings are picked from environment variables. Tests reach the record through instance(), so
 * its state would leak from one test to the next; the fixture releases it before and after each
 * test. A pointer from instance() counts until the next release(), after which the record is
 * fetched again.
 */
#include <norvicore/proto_my_info.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

namespace {

class ProtoMyInfoTest : public ::testing::Test {
protected:
    // Starting from a released record lets a test rely on the defaults, whatever ran before it in
    // the process.
    void SetUp() override { ProtoMyInfo::release(); }
    void TearDown() override
    {
        for (const char* name : kOpsVariables) {
            unsetenv(name);
        }
        ProtoMyInfo::release();
    }

    // Has to name each variable that a test sets, since one left out would stay in the environment
    // for later tests.
    static constexpr const char* kOpsVariables[] = {
        "KELO_OPS_INTERNAL_HOST",      "KELO_OPS_PUBLIC_HOST",      "KELO_OPS_APPKEY",
        "KELO_OPS_CLIENT_ID_INTERNAL", "KELO_OPS_CLIENT_ID_PUBLIC", "KELO_OPS_SECRET_INTERNAL",
        "KELO_OPS_SECRET_PUBLIC",
    };
};

void expectFresh(const ProtoMyInfo& info)
{
    EXPECT_EQ(info.getAppid(), 1);
    EXPECT_EQ(info.getDeviceType(), 1);
    EXPECT_EQ(info.getUid(), 0u);
    EXPECT_EQ(info.getSid(), 0u);
    EXPECT_EQ(info.getRole(), 0);
    EXPECT_EQ(info.getServerStamp(), 0u);
    EXPECT_FALSE(info.getIsRejoin());
    EXPECT_EQ(info.getTenantId(), 0u);
    EXPECT_EQ(info.getEnv(), 0u);
    EXPECT_EQ(info.getMeetingId(), 0u);
    EXPECT_EQ(info.getLastMeetingId(), 0u);
    EXPECT_EQ(info.getSystemSDKVersion(), 0u);
    EXPECT_EQ(info.getMicrophoneStatus(), 0u);
    EXPECT_EQ(info.getCookie(), "");
    EXPECT_EQ(info.getPassword(), "");
    EXPECT_EQ(info.getDeviceId(), "");
    EXPECT_EQ(info.getAssistInfo(), "");
    EXPECT_EQ(info.getAccessToken(), "");
}

TEST_F(ProtoMyInfoTest, ReleaseGivesAFreshRecordNextTime)
{
    ProtoMyInfo* info = ProtoMyInfo::instance();
    expectFresh(*info);

    // Does not fit in 32 bits, so a uid cut on its way in or out would show.
    info->setUid(12345678901234ull);
    info->setCookie("session=secret");
    info->setTenantId(9);
    info->setRole(65535);
    info->setAssistInfo("assist");
    EXPECT_EQ(ProtoMyInfo::instance(), info);
    EXPECT_EQ(info->getUid(), 12345678901234ull);
    EXPECT_EQ(info->getCookie(), "session=secret");
    EXPECT_EQ(info->getRole(), 65535);
    info->clearAssistInfo();
    EXPECT_EQ(info->getAssistInfo(), "");

    ProtoMyInfo::release();
    expectFresh(*ProtoMyInfo::instance());
}

TEST_F(ProtoMyInfoTest, ConcurrentFirstCallsCreateOneRecord)
{
    // Sized before the threads start: each thread writes its own element and the vector does not
    // reallocate, so no lock is needed.
    std::vector<ProtoMyInfo*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = ProtoMyInfo::instance(); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(std::set<ProtoMyInfo*>(seen.begin(), seen.end()).size(), 1u);
    // Eight null pointers would also make a set of size 1, so the check above needs this one.
    EXPECT_NE(seen[0], nullptr);
}

TEST_F(ProtoMyInfoTest, TripletUidIsTwelveBigEndianBytes)
{
    ProtoMyInfo* info = ProtoMyInfo::instance();
    info->setUid(42);
    info->setAppid(7);
    info->setDeviceType(3);
    const TripletUid triplet = info->getTripletUid();

    sox::Pack pack;
    triplet.marshal(pack);
    // Eight bytes of uid (42 is 0x2a), two of app id, two of device type. The length 12 is spelled
    // out because the literal begins with a zero byte, where a plain C string would end.
    EXPECT_EQ(std::string(pack.data(), pack.size()), std::string("\0\0\0\0\0\0\0\x2a\0\x07\0\x03", 12));

    sox::Unpack unpack(pack.data(), pack.size());
    TripletUid back;
    back.unmarshal(unpack);
    EXPECT_EQ(back, triplet);

    // Uid and app id use 10 of the 11 bytes, which leaves one for the two-byte device type.
    sox::Unpack shortUnpack(pack.data(), 11);
    EXPECT_THROW(back.unmarshal(shortUnpack), sox::UnpackError);
}

TEST_F(ProtoMyInfoTest, CollectorSettingsFollowTheEnvironment)
{
    setenv("KELO_OPS_INTERNAL_HOST", "ops.internal.example", 1);
    setenv("KELO_OPS_PUBLIC_HOST", "ops.public.example", 1);
    setenv("KELO_OPS_APPKEY", "com.example.kelo", 1);
    setenv("KELO_OPS_CLIENT_ID_INTERNAL", "1111", 1);
    setenv("KELO_OPS_CLIENT_ID_PUBLIC", "2222", 1);
    setenv("KELO_OPS_SECRET_INTERNAL", "aaaa", 1);
    setenv("KELO_OPS_SECRET_PUBLIC", "bbbb", 1);
    ProtoMyInfo* info = ProtoMyInfo::instance();

    struct Case {
        uint32_t env;
        const char* host;
        const char* appKey;
        const char* clientId;
        const char* secret;
    };
    // Env 0 takes the internal host, client id and secret, 1 and 2 take the public ones, and the
    // tested values above 2 give empty strings. The app key is the same for both sides.
    const Case cases[] = {
        {0, "http://ops.internal.example:8413/ops/api/collector/v1", "com.example.kelo", "1111", "aaaa"},
        {1, "http://ops.public.example:8413/ops/api/collector/v1", "com.example.kelo", "2222", "bbbb"},
        {2, "http://ops.public.example:8413/ops/api/collector/v1", "com.example.kelo", "2222", "bbbb"},
        {3, "", "", "", ""},
        {5, "", "", "", ""},
    };
    for (const Case& c : cases) {
        info->setEnv(c.env);
        EXPECT_EQ(info->getOpsHost(), c.host) << "env " << c.env;
        EXPECT_EQ(info->getOpsWebAppkey(), c.appKey) << "env " << c.env;
        EXPECT_EQ(info->getOpsWebClientId(), c.clientId) << "env " << c.env;
        EXPECT_EQ(info->getOpsWebSecret(), c.secret) << "env " << c.env;
    }
}

} // namespace
