/*
 * Checks the functions that turn JSON objects into Vmt items. One object holding the keys of all
 * readers is fed to each of them, first to see every value arrive, then to fill an item before
 * useless input has to reset it. The fields() overloads turn items into tuples so that whole items
 * can be compared at once. Further tests cover lenient number parsing and the servers member,
 * which follows its own rule: a missing or malformed value keeps the old address.
 */
#include "vmt_item_reader.h"

#include <tuple>
#include <type_traits>

#include <gtest/gtest.h>
#include <norvicore/json_util.h>

#include "support/log_capture.h"

namespace {

// The text may be malformed, as one input below is; the readers must then cope with whatever value
// comes back.
Json::Value json(const std::string& text) {
    return JsonUtil::fromStringToValue(text);
}

// Every key that any reader knows, each with a distinct value, as a room-server reply carries them.
const char* const kEveryKey = R"({
    "id": 18446744073709551615, "code": "842-113-907", "uid": 9007199254740993, "dt": 3,
    "shareId": 9007199254740995, "start": 1700000000123, "end": 1700003600456, "status": 4,
    "locked": 1, "tenant": 12, "avd": 2, "vvd": 5, "servers": "10.0.0.5:9001",
    "ppt_url": "rtmp://media/ppt/77", "video_url": "rtmp://media/video/77",
    "os": 6, "device": "dev-42", "mic": 1, "camera": 0, "vurl": "rtmp://media/u/42",
    "role": 4, "ping": 1700000000999, "name": "Ada", "flag": 32, "speaker": 7,
    "net_data": "{\"net_type\":1}", "mid": 1234567890123456789, "event": 104,
    "data": "{\"role\":4}", "stamp": 1700000000555, "url": "share://x", "vendor": 9,
    "rule": 2, "value": "on", "cts": 1700000000777, "text": "hello",
    "aid": 4611686018427387904, "actid": 9223372036854775807, "subject": "Weekly",
    "ip": "192.168.1.20", "port": 5004, "ssid": "office"
})";

// The tuple holds references, so it is valid only as long as the item. servers is left out on
// purpose: the reader keeps it when the key is missing, and the reset check below would fail on
// it.
auto fields(const VmtMeetingItem& i) {
    return std::tie(i.id, i.code, i.uid, i.dt, i.start, i.end, i.shareId, i.status, i.locked,
                    i.tenant, i.avd, i.vvd, i.ppt_url, i.video_url);
}
// The order here must match the make_tuple in the test below. A field missing from one of these
// lists is checked by neither the value test nor the reset test.
auto fields(const VmtUserItem& i) {
    return std::tie(i.uid, i.dt, i.os, i.device, i.mic, i.camera, i.vvd, i.vurl, i.role, i.status,
                    i.ping, i.flag, i.speaker, i.net_data, i.name);
}
// stamp is listed although the reader does not set it, so that the tests notice if it ever does.
auto fields(const VmtEventItem& i) {
    return std::tie(i.id, i.uid, i.dt, i.mid, i.event, i.data, i.device, i.stamp);
}
auto fields(const VmtSharingItem& i) {
    return std::tie(i.id, i.mid, i.uid, i.dt, i.start, i.end, i.status, i.device, i.url, i.vendor);
}
auto fields(const VmtRuleItem& i) {
    return std::tie(i.id, i.mid, i.rule, i.value, i.status, i.cts);
}
auto fields(const VmtImItem& i) {
    return std::tie(i.uid, i.dt, i.mid, i.text, i.status, i.cts);
}
auto fields(const VmtSpeakerItem& i) {
    return std::tie(i.uid, i.dt, i.mid, i.status, i.speaker);
}
auto fields(const VmtBookingItem& i) {
    return std::tie(i.id, i.uid, i.aid, i.actid, i.subject, i.start, i.end, i.status);
}
auto fields(const VmtIPInfoItem& i) {
    return std::tie(i.uid, i.dt, i.device, i.mid, i.ip, i.port, i.ssid);
}
auto fields(const VmtRecordAclItem& i) {
    return std::tie(i.id, i.uid, i.mid, i.stamp);
}

TEST(VmtItemReader, EveryReaderTakesItsKeysFromARealisticObject) {
    const Json::Value all = json(kEveryKey);

    VmtMeetingItem meeting;
    parseMeetingItem(all, meeting);
    // The largest 64-bit value, 2^64 - 1, which a signed conversion could not hold.
    EXPECT_EQ(meeting.id, 18446744073709551615ull);
    EXPECT_EQ(meeting.code, "842-113-907");
    // This is 2^53 + 1, the first whole number that a double cannot hold; read through one it
    // would end in 992.
    EXPECT_EQ(meeting.uid, 9007199254740993ull);
    EXPECT_EQ(meeting.dt, 3u);
    EXPECT_EQ(meeting.shareId, 9007199254740995ull);
    EXPECT_EQ(meeting.start, 1700000000123ull);
    EXPECT_EQ(meeting.end, 1700003600456ull);
    EXPECT_EQ(std::tie(meeting.status, meeting.locked, meeting.tenant, meeting.avd, meeting.vvd),
              std::make_tuple(4u, 1u, 12u, 2u, 5u));
    EXPECT_EQ(meeting.servers, "10.0.0.5:9001");
    EXPECT_EQ(meeting.ppt_url, "rtmp://media/ppt/77");
    EXPECT_EQ(meeting.video_url, "rtmp://media/video/77");

    VmtUserItem user;
    parseUserItem(all, user);
    EXPECT_EQ(fields(user),
              std::make_tuple(9007199254740993ull, 3u, 6u, std::string("dev-42"), 1u, 0u, 5u,
                              std::string("rtmp://media/u/42"), 4u, 4u, 1700000000999ull, 32u, 7u,
                              std::string("{\"net_type\":1}"), std::string("Ada")));

    VmtEventItem event;
    // The object has a stamp of 1700000000555, so the 99 expected below proves that the key was
    // not taken.
    event.stamp = 99;  // the reader leaves the stamp to the event channels
    parseEventItem(all, event);
    EXPECT_EQ(
        fields(event),
        std::make_tuple(18446744073709551615ull, 9007199254740993ull, 3u, 1234567890123456789ull,
                        104u, std::string("{\"role\":4}"), std::string("dev-42"), 99ull));

    VmtSharingItem sharing;
    parseSharingItem(all, sharing);
    EXPECT_EQ(fields(sharing),
              std::make_tuple(18446744073709551615ull, 1234567890123456789ull, 9007199254740993ull,
                              3u, 1700000000123ull, 1700003600456ull, 4u, std::string("dev-42"),
                              std::string("share://x"), 9u));

    VmtRuleItem rule;
    parseRuleItem(all, rule);
    EXPECT_EQ(fields(rule), std::make_tuple(18446744073709551615ull, 1234567890123456789ull, 2u,
                                            std::string("on"), 4u, 1700000000777ull));

    VmtImItem im;
    parseImItem(all, im);
    EXPECT_EQ(fields(im), std::make_tuple(9007199254740993ull, 3u, 1234567890123456789ull,
                                          std::string("hello"), 4u, 1700000000777ull));

    VmtSpeakerItem speaker;
    parseSpeakerItem(all, speaker);
    EXPECT_EQ(fields(speaker),
              std::make_tuple(9007199254740993ull, 3u, 1234567890123456789ull, 4u, 7ull));

    VmtBookingItem booking;
    parseBookingItem(all, booking);
    EXPECT_EQ(fields(booking),
              std::make_tuple(18446744073709551615ull, 9007199254740993ull, 4611686018427387904ull,
                              9223372036854775807ull, std::string("Weekly"), 1700000000123ull,
                              1700003600456ull, 4u));

    VmtIPInfoItem ip;
    parseIPInfoItem(all, ip);
    EXPECT_EQ(fields(ip), std::make_tuple(9007199254740993ull, 3u, std::string("dev-42"),
                                          1234567890123456789ull, std::string("192.168.1.20"),
                                          uint16_t{5004}, std::string("office")));

    VmtRecordAclItem acl;
    parseRecordAclItem(all, acl);
    // Here the stamp does come from the object, unlike that of VmtEventItem.
    EXPECT_EQ(fields(acl), std::make_tuple(18446744073709551615ull, 9007199254740993ull,
                                           1234567890123456789ull, 1700000000555ull));
}

// Each reader, first filled from a complete object, then handed input that carries nothing it
// can use, must end with every field reset, and must not throw or crash on the way.
template <typename Item, typename Reader>
void expectResetBy(Reader reader, const Json::Value& input) {
    Item item;
    // Filling the item first matters: a reader that merely skipped missing keys would pass on a
    // fresh item, but here it leaves old values behind and fails.
    reader(json(kEveryKey), item);
    reader(input, item);
    // A default-constructed item defines what reset means for each field.
    Item expected;
    // The branch must be constexpr, as it would not compile for items without a stamp. The event
    // reader leaves stamp as it was, so the expected item takes over the value instead of
    // demanding a change.
    if constexpr (std::is_same_v<Item, VmtEventItem>) {
        expected.stamp = item.stamp;
    }
    // A failure prints no field values; the trace set by the caller shows which input was in use.
    EXPECT_TRUE(fields(item) == fields(expected));
}

TEST(VmtItemReader, InputWithoutUsableKeysResetsEveryField) {
    // Each text is a different way of offering nothing usable. JsonCpp raises an error when a
    // member is looked up by name in an array, string or number, so a reader has to check the kind
    // of the value before it asks for a key.
    const char* const inputs[] = {
        "{}",                                           // missing keys
        "null",                                         // a missing object
        "[1, 2, 3]",                                    // an array where an object belongs
        "\"text\"",                                     // a string
        "42",                                           // a number
        "not json at all",                              // no document
        R"({"id": true, "uid": 1.5, "dt": [], "code": {}, "device": false, "name": null,
            "mid": {"a": 1}, "start": 4.2e30, "port": [7], "text": 3.5, "subject": true,
            "ppt_url": [1], "net_data": {"x": 1}, "stamp": "", "cts": "abc", "ip": null,
            "rule": "x12", "value": [], "url": {}, "event": -0.5, "vurl": 1e3,
            "ssid": true, "video_url": false, "speaker": {}, "locked": "", "actid": [],
            "status": null, "flag": "", "role": {}, "os": true, "camera": [], "mic": 0.1,
            "vvd": "", "avd": "", "tenant": 1.0, "shareId": 2.0, "end": null, "aid": "",
            "ping": "", "vendor": "", "data": 1.25})",  // every key of the wrong kind
    };
    for (const char* text : inputs) {
        SCOPED_TRACE(text);
        const Json::Value input = json(text);
        // The item type is spelled out because it cannot be deduced from the arguments; the
        // reader's type can.
        expectResetBy<VmtMeetingItem>(parseMeetingItem, input);
        expectResetBy<VmtUserItem>(parseUserItem, input);
        expectResetBy<VmtEventItem>(parseEventItem, input);
        expectResetBy<VmtSharingItem>(parseSharingItem, input);
        expectResetBy<VmtRuleItem>(parseRuleItem, input);
        expectResetBy<VmtImItem>(parseImItem, input);
        expectResetBy<VmtSpeakerItem>(parseSpeakerItem, input);
        expectResetBy<VmtBookingItem>(parseBookingItem, input);
        expectResetBy<VmtIPInfoItem>(parseIPInfoItem, input);
        expectResetBy<VmtRecordAclItem>(parseRecordAclItem, input);
    }
}

// The uid stands for the 64-bit ids here. Whole numbers and decimal text are accepted, and what
// cannot be read as either becomes 0 without an error.
TEST(VmtItemReader, NumbersAreReadLenientlyAndNeverThroughADouble) {
    struct Case {
        const char* uid;  // JSON text of the "uid" member
        uint64_t expected;
    };
    // Large values appear both bare and quoted, since the two forms can take different paths
    // through the parser. The limit is tested from both sides: 18446744073709551615 is kept, one
    // more gives 0.
    const Case cases[] = {
        {"42", 42},
        {"\"42\"", 42},                             // decimal text
        {"\" 42abc\"", 42},                         // stream reading stops at letters
        {"9007199254740993", 9007199254740993ull},  // 2^53 + 1, lost by a double
        {"\"9007199254740993\"", 9007199254740993ull},
        {"18446744073709551615", 18446744073709551615ull},  // the largest id
        {"\"18446744073709551615\"", 18446744073709551615ull},
        {"-1", 18446744073709551615ull},  // two's complement, as the getters do
        {"42.0", 0},                      // a real number is no id
        {"9007199254740993.0", 0},
        {"true", 0},
        {"\"abc\"", 0},
        {"18446744073709551616", 0},  // beyond 64 bits: parsed as a real
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uid);
        VmtUserItem user;
        // The case text goes in without added quotes, so it decides the JSON type itself: 42 gives
        // {"uid":42}, while the quoted form gives {"uid":"42"}.
        parseUserItem(json(std::string("{\"uid\":") + c.uid + "}"), user);
        EXPECT_EQ(user.uid, c.expected);
    }

    VmtIPInfoItem ip;
    parseIPInfoItem(json(R"({"port": 70000})"), ip);
    // 70000 - 65536 = 4464, so an oversized port wraps instead of being refused or clamped.
    EXPECT_EQ(ip.port, 4464);  // cut to 16 bits

    VmtMeetingItem meeting;
    parseMeetingItem(json(R"({"code": 12345})"), meeting);
    EXPECT_EQ(meeting.code, "12345");  // a number becomes its decimal text
}

// There are three outcomes: a good address replaces the old one, an absent or null member keeps it
// silently, and anything else keeps it and leaves a log line.
TEST(VmtItemReader, ServersIsTakenOnlyAsAWellFormedAddress) {
    struct Case {
        const char* servers;  // JSON text of the member, or nullptr to leave it out
        const char* expected;
        // Whether the reader must report that it ignored the value.
        bool logged;
    };
    // The ports 65535 and 65536 sit on both sides of the upper limit, and port 0 is refused as
    // well. The other refused texts each break the form in one way, such as a scheme, a path, a
    // space, an empty host or label, or a leading hyphen.
    const Case cases[] = {
        {nullptr, "old.example:80", false},
        {"null", "old.example:80", false},
        {"\"10.0.0.6:9001\"", "10.0.0.6:9001", false},
        {"\"room-3.example.org\"", "room-3.example.org", false},
        {"\"room.example.org:65535\"", "room.example.org:65535", false},
        {"12345", "12345", false},  // a number is taken over as its text
        {"\"\"", "old.example:80", true},
        {"[\"a\"]", "old.example:80", true},
        {"{\"host\":\"a\"}", "old.example:80", true},
        {"\"http://evil.example/x\"", "old.example:80", true},
        {"\"host:0\"", "old.example:80", true},
        {"\"host:65536\"", "old.example:80", true},
        {"\"host:\"", "old.example:80", true},
        {"\":80\"", "old.example:80", true},
        {"\"host:80:90\"", "old.example:80", true},
        {"\"a b\"", "old.example:80", true},
        {"\"-a.example\"", "old.example:80", true},
        {"\"a..example\"", "old.example:80", true},
        {"\"host:8x\"", "old.example:80", true},
        {"\"evil.example/../x:80\"", "old.example:80", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.servers ? c.servers : "(absent)");
        // Created before the reader runs, so that its message is caught, and anew for each case,
        // so that no case is judged by the log of another.
        kelo::test::LogCapture log;
        VmtMeetingItem meeting;
        // A recognisable old address makes a kept value differ from a cleared one.
        meeting.servers = "old.example:80";
        const std::string text =
            c.servers ? std::string("{\"id\":1,\"servers\":") + c.servers + "}" : "{\"id\":1}";
        // A null servers pointer drops the member altogether, which is a different input from a
        // JSON null.
        parseMeetingItem(json(text), meeting);
        EXPECT_EQ(meeting.servers, c.expected);
        EXPECT_EQ(log.contains("ignore servers"), c.logged);
    }
}

TEST(VmtItemReader, ServerAddressCheck) {
    EXPECT_TRUE(isServerAddress("10.0.0.5"));
    EXPECT_TRUE(isServerAddress("10.0.0.5:8090"));
    EXPECT_TRUE(isServerAddress("vmt.example.com:1"));
    // 63 characters is the longest label that DNS allows, so this one lies exactly on the limit.
    EXPECT_TRUE(isServerAddress(std::string(63, 'a') + ".example"));
    EXPECT_FALSE(isServerAddress(std::string(64, 'a') + ".example"));  // label too long
    // Beyond the 253 characters of a whole DNS name, and as a single label beyond 63 too.
    EXPECT_FALSE(isServerAddress(std::string(254, 'a')));
    // DNS allows a trailing dot for a fully qualified name, but this check refuses it.
    EXPECT_FALSE(isServerAddress("example.com."));
    // IPv6 addresses in brackets are not accepted, with or without regard to the valid port.
    EXPECT_FALSE(isServerAddress("[::1]:80"));
    EXPECT_FALSE(isServerAddress("host:99999"));
    // The explicit length of 6 keeps the zero byte and the x in the string; without it the text
    // would end after "host" and the case would test nothing special.
    EXPECT_FALSE(isServerAddress(std::string("host\0x", 6)));
}

}  // namespace
