// Readers of room-event payloads against what a server may send: missing keys, values of the
// wrong kind, ids above 2^53, long member lists and texts that are no JSON object.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vmt_payloads.h"

namespace {

using namespace confkit;

// Feeds literal JSON texts to the parse functions and compares the filled structs, field by field,
// with expected numbers and strings. The caller makes the struct and the reader writes into it, so
// a key that was not read shows as the value the field held before the call, such as the 1 that
// UserCountPayload::count starts with. The cases run from texts that fill nothing, through values
// of odd kinds, to long lists and JSON nested in a string. The tests share no state and can run in
// any order.
TEST(Payloads, EmptyOrBrokenTextFillsNothing)
{
    // The last text holds a usable object inside an array. Its uid must still come out as 0, so a
    // reader may not look into a top-level array.
    for (const char* text : {"", "{}", "[]", "null", "42", "\"x\"", "{\"uid\":", "[{\"uid\":1}]"}) {
        UserJoinPayload join;
        // Set before the call so that a name left alone can be told from one reset to empty.
        join.name = "kept";
        parseUserJoin(text, join);
        EXPECT_EQ(join.uid, 0u) << text;
        EXPECT_EQ(join.name, "kept") << text;
        UserCountPayload count;
        parseUserCount(text, count);
        // The untouched value is 1, so a reader that wrote 0 for a missing key would fail here.
        EXPECT_EQ(count.count, 1u) << text;
        MemberListPayload list;
        parseMemberList(text, list);
        EXPECT_TRUE(list.users.empty()) << text;
    }
}

TEST(Payloads, LenientKindsAndWideIds)
{
    struct Case {
        const char* text;
        uint64_t uid;
        uint32_t dt;
        std::string device;
    };
    // A number in quotes counts as a number, while true, null, an array or an object gives 0 or an
    // empty text. 9007199254740993 is 2^53 + 1, which a double cannot hold: read through one it
    // would become 9007199254740992. 18446744073709551615 is the largest uint64_t, so a signed
    // 64-bit reader would fail too.
    const std::vector<Case> cases = {
        {R"({"uid":12,"dt":"3","device":"d"})", 12, 3, "d"},
        {R"({"uid":1.5,"dt":4,"device":7})", 0, 4, "7"},  // a real is no id; a number is text
        {R"({"uid":"9007199254740993","dt":true})", 9007199254740993ULL, 0, ""},
        {R"({"uid":9007199254740993,"dt":null,"device":{"a":1}})", 9007199254740993ULL, 0, ""},
        {R"({"uid":18446744073709551615,"dt":[4],"device":["d"]})", 18446744073709551615ULL, 0, ""},
        {R"({"dt":4})", 0, 4, ""},
    };
    for (const Case& c : cases) {
        MemberDevicePayload p;
        parseKickExpire(c.text, p);
        EXPECT_EQ(p.uid, c.uid) << c.text;
        EXPECT_EQ(p.dt, c.dt) << c.text;
        EXPECT_EQ(p.device, c.device) << c.text;
    }
}

TEST(Payloads, EveryKeyOfTheJoinPayload)
{
    UserJoinPayload p;
    // The uid is again odd and above 2^53, and the time needs more than 32 bits, so a detour
    // through double or a narrower integer changes the result.
    parseUserJoin(R"({"uid":9007199254740995,"dt":4,"tenant":3,"device":"d","os":2,"mid":880000001,)"
                  R"("flag":32,"mic":1,"camera":0,"time":1700000000999,"name":"Ann"})",
                  p);
    EXPECT_EQ(p.uid, 9007199254740995ULL);
    EXPECT_EQ(p.dt, 4u);
    EXPECT_EQ(p.tenant, 3u);
    EXPECT_EQ(p.device, "d");
    EXPECT_EQ(p.os, 2u);
    EXPECT_EQ(p.mid, 880000001u);
    EXPECT_EQ(p.flag, 32u);
    EXPECT_EQ(p.mic, 1u);
    EXPECT_EQ(p.camera, 0u);
    EXPECT_EQ(p.time, 1700000000999ULL);
    EXPECT_EQ(p.name, "Ann");
}

TEST(Payloads, ThousandMemberList)
{
    std::string text = R"({"total":1000,"users":[)";
    // The ids run upward from 2^53 + 1. Read through double, neighbours would merge:
    // 9007199254740995 and 9007199254740996 would both end as the latter.
    for (int i = 0; i < 1000; ++i) {
        if (i) text += ",";
        text += R"({"uid":)" + std::to_string(9007199254740993ULL + i) + R"(,"dt":4,"os":2,"device":"dev-)" +
                std::to_string(i) + R"(","mic":1,"camera":0,"vendor":1,"url":"rtmp://x/)" + std::to_string(i) +
                R"(","role":0,"status":1,"ping":5,"flag":0,"speaker":0})";
    }
    text += "]}";
    MemberListPayload list;
    parseMemberList(text, list);
    // ASSERT rather than EXPECT, because the code below indexes users up to 999 and must not run
    // on a shorter list.
    ASSERT_EQ(list.users.size(), 1000u);
    EXPECT_EQ(list.total, 1000u);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(list.users[i].uid, 9007199254740993ULL + i);
        ASSERT_EQ(list.users[i].device, "dev-" + std::to_string(i));
    }
    // The keys "vendor" and "url" land in fields with other names, vvd and vurl.
    EXPECT_EQ(list.users[999].vvd, 1u);
    EXPECT_EQ(list.users[999].vurl, "rtmp://x/999");
    EXPECT_EQ(list.users[999].ping, 5u);

    // Elements that are no object are skipped; "users" of another kind gives no member.
    MemberListPayload mixed;
    // Skipped elements leave no gap: the object with uid 6 is the fifth element of the array but
    // users[1] in the result.
    parseMemberList(R"({"total":"3","users":[1,{"uid":5},null,"x",{"uid":6}]})", mixed);
    ASSERT_EQ(mixed.users.size(), 2u);
    EXPECT_EQ(mixed.total, 3u);
    EXPECT_EQ(mixed.users[1].uid, 6u);
    MemberListPayload wrong;
    parseMemberList(R"({"total":2,"users":{"uid":5}})", wrong);
    EXPECT_TRUE(wrong.users.empty());
    // total is read on its own, so a "users" of the wrong kind does not cost the caller the
    // number.
    EXPECT_EQ(wrong.total, 2u);
}

TEST(Payloads, VideoSelectionsInArrayOrder)
{
    std::vector<VideoSelectItem> out;
    // Four elements go in and three come out. The bare 7 is dropped, so out[2] is the fourth
    // element, and its quoted "15" is still read as 15.
    parseVideoSelect(R"({"selects":[{"uid":1,"dt":4,"width":1280,"height":720,"fps":25,"bitrate":1500000},)"
                     R"({"uid":2,"width":640},7,{"uid":3,"fps":"15"}]})",
                     out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].uid, 1u);
    EXPECT_EQ(out[0].width, 1280u);
    EXPECT_EQ(out[0].bitrate, 1500000u);
    EXPECT_EQ(out[1].uid, 2u);
    // The second element has no "height", which gives 0 and not the 720 of the element before it.
    EXPECT_EQ(out[1].height, 0u);
    EXPECT_EQ(out[2].uid, 3u);
    EXPECT_EQ(out[2].fps, 15u);
}

TEST(Payloads, NetChangeReadsItsInnerText)
{
    NetChangePayload p;
    // The value of "data" is itself JSON text inside a string, hence the escaped quotes, and has
    // to be parsed a second time. Its up_bitrate of 5000000000 is above 4294967295 and so needs a
    // 64-bit field.
    parseNetChange(R"({"uid":12,"dt":4,"data":"{\"version\":\"1.0.0\",\"net_type\":1,\"up_bitrate\":)"
                   R"(5000000000,\"hd_width\":1280,\"ld_bitrate\":\"300000\"}"})",
                   p);
    EXPECT_EQ(p.uid, 12u);
    EXPECT_EQ(p.report.version, "1.0.0");
    EXPECT_EQ(p.report.net_type, 1u);
    EXPECT_EQ(p.report.up_bitrate, 5000000000ULL);
    EXPECT_EQ(p.report.hd_width, 1280u);
    EXPECT_EQ(p.report.ld_bitrate, 300000u);

    // "data" given as an object is no JSON text: the report stays empty.
    NetChangePayload object;
    parseNetChange(R"({"uid":12,"data":{"net_type":1,"version":"1.0.0"}})", object);
    EXPECT_EQ(object.uid, 12u);
    EXPECT_EQ(object.report.net_type, 0u);
    EXPECT_EQ(object.report.version, "");
}

TEST(Payloads, MemberNetDetailKeepsChannelAndType)
{
    VmtNetInfo status;
    kelo::video::VideoStreamInfo hd;
    // channel and type are set by the caller and have no key in the text. The reader may fill in
    // the picture values but must not replace the whole struct.
    hd.channel = 1;
    hd.type = 1;
    kelo::video::VideoStreamInfo ld;
    ld.channel = 1;
    ld.type = 2;
    // One flat object feeds three structs: the hd_ keys go to hd, the ld_ keys to ld and the rest
    // to status.
    parseMemberNetDetail(R"({"version":"2","net_type":6,"up_netstatus":2,"dl_netscore":88,)"
                         R"("hd_width":1280,"hd_height":720,"hd_fps":25,"hd_bitrate":1200000,"ld_width":320})",
                         status, hd, ld);
    EXPECT_EQ(status.version, "2");
    EXPECT_EQ(status.net_type, 6u);
    EXPECT_EQ(status.up_netstatus, 2u);
    EXPECT_EQ(status.dl_netscore, 88u);
    EXPECT_EQ(hd.channel, 1);
    EXPECT_EQ(hd.type, 1);
    EXPECT_EQ(hd.width, 1280);
    EXPECT_EQ(hd.bitrate, 1200000);
    EXPECT_EQ(ld.type, 2);
    EXPECT_EQ(ld.width, 320);
    EXPECT_EQ(ld.bitrate, 0);

    kelo::video::VideoStreamInfo untouched;
    // The same struct is passed for both streams, and an empty object must leave its width at 0.
    parseMemberNetDetail("{}", status, untouched, untouched);
    EXPECT_EQ(untouched.width, 0);
}

TEST(Payloads, SmallReadersTakeTheirKeys)
{
    RulePayload rule;
    // The quoted "1011" becomes a number, while "[12]" stays text although it looks like an array.
    parseRule(R"({"uid":12,"mid":77,"rule":"1011","value":"[12]"})", rule);
    EXPECT_EQ(rule.rule, 1011u);
    EXPECT_EQ(rule.value, "[12]");
    SpeakerPayload speaker;
    parseSpeaker(R"({"uid":12,"dt":4,"speaker":1})", speaker);
    EXPECT_EQ(speaker.dt, 4u);
    EXPECT_EQ(speaker.speaker, 1u);
    StreamUrlPayload stream;
    parseStreamUrl(R"({"vendor":2,"url":"rtmp://a/b"})", stream);
    EXPECT_EQ(stream.vendor, 2u);
    EXPECT_EQ(stream.url, "rtmp://a/b");
    UserCountPayload count;
    // A count of 0 that was sent must replace the initial 1; only a missing key, as in the next
    // text, keeps it.
    parseUserCount(R"({"count":0})", count);
    EXPECT_EQ(count.count, 0u);
    UserCountPayload missing;
    parseUserCount(R"({"other":5})", missing);
    EXPECT_EQ(missing.count, 1u);
    PeerActionPayload approve;
    parseRecordAclApprove(R"({"uid":12,"dt":4,"peer":13,"action":1})", approve);
    EXPECT_EQ(approve.peer, 13u);
    EXPECT_EQ(approve.action, 1u);
    LeavePayload leave;
    parseLeave(R"({"uid":12,"dt":4,"device":"d","mid":77,"time":9,"flag":2})", leave);
    EXPECT_EQ(leave.time, 9u);
    EXPECT_EQ(leave.flag, 2u);
    CameraPayload camera;
    parseCamera(R"({"uid":12,"camera":1,"vendor":3,"url":"u"})", camera);
    EXPECT_EQ(camera.camera, 1u);
    EXPECT_EQ(camera.url, "u");
}

}  // namespace
