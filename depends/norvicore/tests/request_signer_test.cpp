/*
 * Checks the authorization value built for an HTTP request: a fixed prefix, the client id, a colon
 * and the Base64 form of an HMAC-SHA1 over method, path and date. The fixture installs a clock
 * that the tests set, since the signed date is taken from wall time. Expected signatures are
 * computed directly through OpenSSL over the date that the call handed back, and one is also held
 * as a literal.
 */
#include <norvicore/clock.h>
#include <norvicore/request_signer.h>
#include <norvicore/text_util.h>

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>
#include <vector>

namespace {

// Wall time that the test sets; every reading moves it on by step milliseconds.
class SteppingClock : public norvicore::ClockSource {
public:
    uint64_t wallMs() override
    {
        // The reading is taken before the step, so the first one after set() is exactly the time
        // given.
        const uint64_t now = m_now;
        m_now += m_step;
        return now;
    }
    uint64_t monotonicMs() override { return m_now; }
    // An hour off UTC, so a date written in local time would miss the GMT expectations.
    int64_t localOffsetSeconds() override { return 3600; }

    void set(uint64_t ms, uint64_t step = 0)
    {
        m_now = ms;
        m_step = step;
    }

private:
    uint64_t m_now = 0;
    uint64_t m_step = 0;
};

std::string referenceSignature(const std::string& key, const std::string& toSign)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Lengths are passed explicitly, so zero bytes in the key or the text count like others.
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(toSign.data()),
         toSign.size(), digest, &length);
    return Base64Helper::encode(std::string(reinterpret_cast<const char*>(digest), length));
}

class RequestSignerTest : public ::testing::Test {
protected:
    void SetUp() override { norvicore::setClockSource(&m_clock); }
    // The clock is a member of the fixture and dies with it, so the pointer must not stay
    // installed.
    void TearDown() override { norvicore::setClockSource(nullptr); }

    SteppingClock m_clock;
};

TEST_F(RequestSignerTest, SignsMethodPathAndDateWithHmacSha1)
{
    m_clock.set(784111777000); // Sun, 06 Nov 1994 08:49:37 GMT
    std::string date;
    const std::string value = BAUtil::getAuthorization("1234567890123456", "test-secret-key",
                                                       "/api/v1/upload?x=1", "GET", date);
    EXPECT_EQ(date, "Sun, 06 Nov 1994 08:49:37 GMT");
    // Reference from `openssl dgst -sha1 -hmac test-secret-key -binary | base64` over the same text.
    EXPECT_EQ(value, "ZWS 1234567890123456:prd/uour8TYKZytXwkaIRLzGxPw=");
    EXPECT_EQ(value, "ZWS 1234567890123456:" +
                         referenceSignature("test-secret-key", "GET /api/v1/upload?x=1\n" + date));
}

TEST_F(RequestSignerTest, EmptyClientIdAndBinaryKeyStillSign)
{
    m_clock.set(1709208000000);
    // The explicit length keeps all four bytes, although the first is zero.
    const std::string key("\0k\xffy", 4);
    std::string date;
    const std::string value = BAUtil::getAuthorization("", key, "/p", "POST", date);
    EXPECT_EQ(value, "ZWS :" + referenceSignature(key, "POST /p\n" + date));
    // The prefix with its space takes 4 characters, the colon 1, and the 20 digest bytes become 28
    // in Base64.
    EXPECT_EQ(value.size(), 4u + 1u + 28u);
}

TEST_F(RequestSignerTest, DateIsUtcWithTheCalendarYear)
{
    struct Case {
        uint64_t ms;
        const char* date;
    };
    // Milliseconds are dropped, not rounded: 1609459200999 still gives 00:00:00.
    const std::vector<Case> cases = {
        {1546300799000, "Mon, 31 Dec 2018 23:59:59 GMT"}, // its ISO week belongs to 2019
        {1609459200999, "Fri, 01 Jan 2021 00:00:00 GMT"}, // its ISO week belongs to 2020
        {1709208000000, "Thu, 29 Feb 2024 12:00:00 GMT"},
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
    };
    for (const Case& c : cases) {
        m_clock.set(c.ms);
        std::string date;
        BAUtil::getAuthorization("id", "key", "/", "GET", date);
        EXPECT_EQ(date, c.date);
        EXPECT_EQ(date.size(), 29u);
    }
}

TEST_F(RequestSignerTest, HandsBackTheDateItSignedAcrossASecondChange)
{
    m_clock.set(1609459199999, 1); // each reading 1 ms later, across the new year
    std::string date;
    const std::string value = BAUtil::getAuthorization("id", "key", "/path", "GET", date);
    // A signature made from a second reading would cover 1 Jan 2021 while the date handed back
    // said 31 Dec 2020, and the two would not match.
    EXPECT_EQ(value, "ZWS id:" + referenceSignature("key", "GET /path\n" + date));
}

} // namespace
