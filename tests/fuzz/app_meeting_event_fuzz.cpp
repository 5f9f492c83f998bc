// What the meeting library hands the program from the room server and the other members, as the
// meeting adapter reads it: event details (members, volumes, rules, chat text), the meeting-code
// reply that decides a join, and the detail as it is logged.
//
// Input: one byte picks the reader; the rest is the detail or reply text.
#include "fuzz_input.h"

#include "doors/adapter/meeting_event_json.h"

#include <norvicore/json_util.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void fail(const char* what)
{
    std::fprintf(stderr, "wrong result: %s\n", what);
    std::abort();
}

// Every "password" or "pwd" member at any depth holds the mask.
bool masked(const Json::Value& value)
{
    if (value.isObject()) {
        for (const std::string& name : value.getMemberNames()) {
            const Json::Value& member = value[name];
            if ((name == "password" || name == "pwd") && !(member.isString() && member.asString() == "***"))
                return false;
            if (!masked(member))
                return false;
        }
    } else if (value.isArray()) {
        for (const Json::Value& element : value)
            if (!masked(element))
                return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    const uint8_t what = in.take<uint8_t>();
    const std::string text = in.takeRest();
    uint64_t sum = 0;
    switch (what % 5) {
    case 0: {
        const MeetingCodeResult result = readMeetingCodeReply(text);
        // A join needs code 0 and a meeting id; a failure never carries an id.
        if (result.code == 0 && result.meetingId == 0)
            fail("a code reply without id taken as an answer");
        if (result.code != 0 && result.meetingId != 0)
            fail("a failed code reply carries an id");
        const Json::Value root = JsonUtil::fromStringToValue(text);
        if (result.ok() && !(root.isObject() && JsonUtil::getMember(root, "code").isIntegral() &&
                             JsonUtil::getMember(root, "code").asInt64() == 0))
            fail("a join answer from a reply whose code is not 0");
        break;
    }
    case 1: {
        const EventDetail detail(text);
        const MeetingUser user = readMember(detail);
        sum += user.uid + uint64_t(user.name.size() + user.device.size()) + uint64_t(user.camera + user.mic);
        for (const EventDetail& rule : detail.objects("rules"))
            sum += uint64_t(rule.i32("rule")) + rule.u64("cts") + uint64_t(rule.text("value").size());
        for (const EventDetail& entry : detail.objects("users"))
            sum += readMember(entry).uid;
        sum += uint64_t(detail.stdText("data").size()) + (detail.number("ts") > 0 ? 1 : 0);
        break;
    }
    case 2: {
        const VolumeMap volumes = readVolumes(EventDetail(text));
        for (auto it = volumes.cbegin(); it != volumes.cend(); ++it)
            sum += it.key() + uint64_t(it.value());
        break;
    }
    case 3: {
        const QString shown = chatMessageText(text);
        sum += uint64_t(shown.size());
        break;
    }
    default: {
        const std::string logged = detailForLog(text);
        // What is logged, read as the JSON it is, holds no password (a "password" member written
        // with escapes is one too).
        const Json::Value value = JsonUtil::fromStringToValue(logged);
        if (!value.isNull() && !masked(value))
            fail("a password logged");
        sum += logged.size();
    }
    }
    (void)sum;
    return 0;
}
