/*
 * Checks how JsonUtil parses, reads and prints JSON by feeding it text or Json::Value objects and
 * comparing the results. Text enters through fromString, which yields the top-level members of an
 * object, or fromStringToValue, which yields a single value; the getters then turn a value into a
 * string or an unsigned integer, giving an empty string or 0 for a kind they cannot use. Printing
 * goes through toString, for single values and for maps. The tests share no state, so their order
 * does not matter.
 */
#include <norvicore/json_util.h>

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

TEST(JsonUtilTest, FromStringKeepsTheTopLevelMembersOfAnObject)
{
    const auto members = JsonUtil::fromString(R"({"code": 0, "data": {"id": 7, "list": [1, 2]}})");
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members.at("code").asInt(), 0);
    EXPECT_EQ(JsonUtil::toString(members.at("data")), R"({"id":7,"list":[1,2]})");

    // Text after a NUL byte is not part of the document.
    const std::string withNul("{\"a\":1}\0{\"b\":", 13);
    // The explicit length of 13 covers 7 characters of the first object, the NUL and 5 of the
    // second. Without it the string would stop at the NUL and hold nothing to ignore.
    EXPECT_EQ(JsonUtil::fromString(withNul).size(), 1u);
}

TEST(JsonUtilTest, AnythingButAWholeObjectGivesNoMembers)
{
    const std::vector<std::string> texts = {
        "",
        "[1, 2]",
        "42",
        "\"text\"",
        "null",
        "not json",
        R"({"code": 0, "data": {"id": 7)", // cut off: no half-read members
        std::string(100000, '['),          // too deep to read
    };
    for (const std::string& text : texts) {
        EXPECT_TRUE(JsonUtil::fromString(text).empty()) << text.substr(0, 40);
    }
    // Unlike fromString, this call accepts any kind of root, so an array comes back as an array;
    // broken or cut-off text gives null.
    EXPECT_TRUE(JsonUtil::fromStringToValue("not json").isNull());
    EXPECT_TRUE(JsonUtil::fromStringToValue(R"({"code": 0, "data": )").isNull());
    EXPECT_TRUE(JsonUtil::fromStringToValue("[1, 2]").isArray());
}

// One row of the table below: an input value and what each of the four getters must answer for it.
struct GetterCase {
    const char* json; // the value of member "v"; nullptr for a missing member
    std::string text;
    uint16_t u16;
    uint32_t u32;
    uint64_t u64;
};

TEST(JsonUtilTest, GettersAreLenientAboutKinds)
{
    const uint64_t max64 = std::numeric_limits<uint64_t>::max();
    // Integers too large or negative wrap to the getter's width: 70000 - 65536 = 4464, 65536 - 5 =
    // 65531 and 5000000000 - 4294967296 = 705032704. Strings are read up to the first character
    // that is no digit, after leading spaces, while reals, booleans and containers give nothing.
    const std::vector<GetterCase> cases = {
        {nullptr, "", 0, 0, 0},
        {"null", "", 0, 0, 0},
        {"[]", "", 0, 0, 0},
        {"{}", "", 0, 0, 0},
        {"42", "42", 42, 42, 42},
        {"-5", "-5", 65531, 4294967291u, max64 - 4},
        {"-1", "-1", 65535, 4294967295u, max64},
        {"70000", "70000", 4464, 70000, 70000},
        {"3000000000", "3000000000", 24064, 3000000000u, 3000000000u},
        {"5000000000", "5000000000", 61952, 705032704u, 5000000000u},
        {"18446744073709551615", "18446744073709551615", 65535, 4294967295u, max64},
        {"\"123\"", "123", 123, 123, 123},
        {"\"  42abc\"", "  42abc", 42, 42, 42},
        {"\"abc\"", "abc", 0, 0, 0},
        {"\"\"", "", 0, 0, 0},
        {"1.5", "", 0, 0, 0},
        {"true", "", 0, 0, 0},
        {"[1]", "", 0, 0, 0},
        {"{\"a\":1}", "", 0, 0, 0},
    };
    for (const GetterCase& c : cases) {
        const std::string document = c.json != nullptr ? std::string("{\"v\":") + c.json + "}" : "{}";
        const Json::Value root = JsonUtil::fromStringToValue(document);
        // root is const, so looking up a missing "v" gives a null value and inserts no member.
        const Json::Value& value = root["v"];
        EXPECT_EQ(JsonUtil::getJsonString(value), c.text) << document;
        EXPECT_EQ(JsonUtil::getJsonUInt16(value), c.u16) << document;
        EXPECT_EQ(JsonUtil::getJsonUInt32(value), c.u32) << document;
        EXPECT_EQ(JsonUtil::getJsonUInt64(value), c.u64) << document;
    }
}

TEST(JsonUtilTest, SixtyFourBitIdsNeverPassThroughADouble)
{
    // 2^53 + 1 has no double of its own.
    const auto members = JsonUtil::fromString(R"({"n": 9007199254740993, "s": "9007199254740993"})");
    // Rounding through a double would give 9007199254740992, one less than expected.
    EXPECT_EQ(JsonUtil::getJsonUInt64(members.at("n")), 9007199254740993ull);
    EXPECT_EQ(JsonUtil::getJsonUInt64(members.at("s")), 9007199254740993ull);
    EXPECT_EQ(JsonUtil::getJsonString(members.at("n")), "9007199254740993");
}

TEST(JsonUtilTest, GetMemberIsSafeOnEveryKind)
{
    const Json::Value object = JsonUtil::fromStringToValue(R"({"code": 3})");
    EXPECT_EQ(JsonUtil::getJsonUInt32(JsonUtil::getMember(object, "code")), 3u);
    EXPECT_TRUE(JsonUtil::getMember(object, "missing").isNull());
    // JsonCpp treats indexing an array or a scalar by name as an error, whereas getMember has to
    // answer null.
    for (const char* text : {"[1, 2]", "7", "\"code\"", "true", "null"}) {
        EXPECT_TRUE(JsonUtil::getMember(JsonUtil::fromStringToValue(text), "code").isNull()) << text;
    }
}

TEST(JsonUtilTest, ToStringIsCompactWithSortedMembersAndEscapes)
{
    Json::Value value;
    value["b"] = "q\"b\\s\nc\x01/\xc3\xa9\t";
    value["a"] = Json::Value(Json::UInt64(18446744073709551615ull));
    value["c"] = Json::Value(Json::arrayValue);
    value["c"].append(-2);
    value["c"].append(1.5);
    value["c"].append(true);
    value["c"].append(Json::Value());
    value["c"].append(Json::Value(Json::objectValue));
    EXPECT_EQ(JsonUtil::toString(value),
              R"({"a":18446744073709551615,"b":"q\"b\\s\nc\u0001/\u00e9\t","c":[-2,1.5,true,null,{}]})");
    EXPECT_EQ(JsonUtil::toString(Json::Value()), "null");
    EXPECT_EQ(JsonUtil::toString(Json::Value("x")), "\"x\"");
}

TEST(JsonUtilTest, MapsBecomeArraysOfOneMemberObjectsInKeyOrder)
{
    EXPECT_EQ(JsonUtil::toString(std::map<std::string, std::string>{{"b", "x"}, {"a", "1"}}),
              R"([{"a":"1"},{"b":"x"}])");

    std::map<std::string, Json::Value> values;
    values["z"] = Json::Value(Json::objectValue);
    values["z"]["k"] = 1;
    values["y"] = 2;
    EXPECT_EQ(JsonUtil::toString(values), R"([{"y":2},{"z":{"k":1}}])");

    // Keys are ordered as numbers although printed as strings: as text, "18446744073709551615"
    // would come before "7".
    EXPECT_EQ(JsonUtil::toString(std::map<uint64_t, uint64_t>{{18446744073709551615ull, 18446744073709551615ull},
                                                               {7, 9}}),
              R"([{"7":9},{"18446744073709551615":18446744073709551615}])");

    // An empty map prints null and not [], so a reader of this output must accept both.
    EXPECT_EQ(JsonUtil::toString(std::map<std::string, std::string>{}), "null");
    EXPECT_EQ(JsonUtil::toString(std::map<std::string, Json::Value>{}), "null");
    EXPECT_EQ(JsonUtil::toString(std::map<uint64_t, uint64_t>{}), "null");
}

} // namespace
