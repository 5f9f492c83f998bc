/*
 * Turns the JSON texts of room events and reports into plain payload structs. Most parsers pass
 * their text to readPayload, which parses it and runs a callback that copies the members by key
 * through Fields; helpers such as readHand serve events with the same layout. Nothing is returned:
 * text that is no object with members leaves the output as the caller set it, so a caller must
 * initialise the output and cannot learn of a failure from the call. MemberNetReader does its own
 * parsing, with a reader it keeps between calls.
 */
#include "vmt_payloads.h"

#include <norvicore/json_util.h>

#include <cstring>

namespace confkit {

namespace {

// The members of one payload object, read leniently.
class Fields {
public:
    // Keeps a reference, not a copy, so the JSON object must outlive the Fields made from it.
    explicit Fields(const Json::Value& object) : m_object(object) {}

    uint64_t u64(const char* key) const { return JsonUtil::getJsonUInt64(member(key)); }
    uint32_t u32(const char* key) const { return JsonUtil::getJsonUInt32(member(key)); }
    std::string str(const char* key) const { return JsonUtil::getJsonString(member(key)); }
    const Json::Value& member(const char* key) const { return JsonUtil::getMember(m_object, key); }

private:
    const Json::Value& m_object;
};

// The payload's object, or null when the text is no JSON object with at least one member.
Json::Value parseObject(const std::string& text)
{
    Json::Value value = JsonUtil::fromStringToValue(text);
    if (!value.isObject() || value.empty()) {
        // Null is the mark readPayload tests for. Both "{}" and "[1]" end here, so neither changes
        // the caller's struct.
        return Json::Value();
    }
    return value;
}

// Parses text and hands its fields to fill; does nothing for text that is no object.
template <class Fill>
void readPayload(const std::string& text, Fill fill)
{
    const Json::Value object = parseObject(text);
    if (object.isNull()) {
        return;
    }
    // The parsed tree lives until fill returns; a reference obtained from member() must not be
    // kept beyond that.
    fill(Fields(object));
}

// Assigns each field whether or not its key is present, so a report with few keys replaces the
// earlier one and is not merged into it. Bitrates are read at 64 bits, the other numbers at 32.
void readNetReport(const Fields& f, VmtNetInfo& out)
{
    out.version = f.str("version");
    out.net_type = f.u32("net_type");
    out.dl_netstatus = f.u32("dl_netstatus");
    out.dl_bitrate = f.u64("dl_bitrate");
    out.dl_max_bitrate = f.u64("dl_max_bitrate");
    out.dl_netscore = f.u32("dl_netscore");
    out.up_netstatus = f.u32("up_netstatus");
    out.up_bitrate = f.u64("up_bitrate");
    out.up_max_bitrate = f.u64("up_max_bitrate");
    out.up_netscore = f.u32("up_netscore");
    out.hd_width = f.u32("hd_width");
    out.hd_height = f.u32("hd_height");
    out.hd_fps = f.u32("hd_fps");
    out.hd_bitrate = f.u64("hd_bitrate");
    out.ld_width = f.u32("ld_width");
    out.ld_height = f.u32("ld_height");
    out.ld_fps = f.u32("ld_fps");
    out.ld_bitrate = f.u64("ld_bitrate");
}

// Shared by parseUserLeave and parseClose; a key added here changes both events.
void readUserLeave(const Fields& f, UserLeavePayload& out)
{
    out.uid = f.u64("uid");
    out.dt = f.u32("dt");
    out.mid = f.u64("mid");
    out.device = f.str("device");
    out.reason = f.u32("reason");
}

// Serves the kick-expire and kick-sharing events, which name a member's device in a meeting and
// nothing more.
void readMemberDevice(const Fields& f, MemberDevicePayload& out)
{
    out.uid = f.u64("uid");
    out.dt = f.u32("dt");
    out.mid = f.u64("mid");
    out.device = f.str("device");
}

void readHand(const Fields& f, HandPayload& out)
{
    out.uid = f.u64("uid");
    out.dt = f.u32("dt");
    out.action = f.u32("action");
}

// Shared by the approvals of a raised hand and of recording: uid and dt are read beside a separate
// peer, to be kept apart from uid.
void readPeerAction(const Fields& f, PeerActionPayload& out)
{
    out.uid = f.u64("uid");
    out.dt = f.u32("dt");
    out.peer = f.u64("peer");
    out.action = f.u32("action");
}

// Numbers of a stream description are 32-bit; a larger value is cut as the record's field is.
int32_t toInt32(uint64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

}  // namespace

void parseUserJoin(const std::string& text, UserJoinPayload& out)
{
    readPayload(text, [&](const Fields& f) {
        out.uid = f.u64("uid");
        out.dt = f.u32("dt");
        out.tenant = f.u32("tenant");
        out.device = f.str("device");
        out.os = f.u32("os");
        out.mid = f.u64("mid");
        out.flag = f.u32("flag");
        out.mic = f.u32("mic");
        out.camera = f.u32("camera");
        out.time = f.u64("time");
        out.name = f.str("name");
    });
}

void parseUserLeave(const std::string& text, UserLeavePayload& out)
{
    readPayload(text, [&](const Fields& f) { readUserLeave(f, out); });
}

// Does not use readUserLeave: this payload has a time and a flag but no reason.
void parseLeave(const std::string& text, LeavePayload& out)
{
    readPayload(text, [&](const Fields& f) {
        out.uid = f.u64("uid");
        out.dt = f.u32("dt");
        out.device = f.str("device");
        out.mid = f.u64("mid");
        out.time = f.u64("time");
        out.flag = f.u32("flag");
    });
}

void parseKickExpire(const std::string& text, MemberDevicePayload& out)
{
    readPayload(text, [&](const Fields& f) { readMemberDevice(f, out); });
}

void parseRole(const std::string& text, RolePayload& out)
{
    readPayload(text, [&](const Fields& f) {
        out.uid = f.u64("uid");
        out.dt = f.u32("dt");
        out.role = f.u32("role");
    });
}

void parseLock(const std::string& text, LockPayload& out)
{
    readPayload(text, [&](const Fields& f) {
        out.uid = f.u64("uid");
        out.dt = f.u32("dt");
        out.mid = f.u64("mid");
        out.status = f.u32("status");
        out.locked = f.u32("locked");
    });
}

void parseClose(const std::string& text, UserLeavePayload& out)
{
    readPayload(text, [&](const Fields& f) { readUserLeave(f, out); });
}

void parseStartSharing(const std::string& text, StartSharingPayload& out)
{
    readPayload(text, [&](const Fields& f) {
        out.uid = f.u64("uid");
        out.dt = f.u32("dt");
        out.mid = f.u64("mid");
        out.start = f.u64("start");
        out.vendor = f.u32("vendor");
        out.url = f.str("url");
    });
}

void parseStopSharing(const std::string& text, StopSharingPayload& out)
{
    readPayload(text, [&](const Fields& f) {
        out.uid = f.u64("uid");
        out.dt = f.u32("dt");
        out.mid = f.u64("mid");
        out.end = f.u64("end");
    });
}

void parseKickSharing(const std::string& text, MemberDevicePayload& out)
{
    readPayload(text, [&](const Fields& f) { readMemberDevice(f, out); });
}

void parseMic(const std::string& text, MicPayload& out)
{
    readPayload(text, [&](const Fields& f) {
        out.uid = f.u64("uid");
        out.dt = f.u32("dt");
        out.mic = f.u32("mic");
    });
}

void parseCamera(const std::string& text, CameraPayload& out)
{
    readPayload(text, [&](const Fields& f) {
        out.uid = f.u64("uid");
        out.dt = f.u32("dt");
        out.camera = f.u32("camera");
        out.vendor = f.u32("vendor");
        out.url = f.str("url");
    });
}

// The value stays text whatever the rule number is, so turning it into a number or switch is left
// to the caller.
void parseRule(const std::string& text, RulePayload& out)
{
    readPayload(text, [&](const Fields& f) {
        out.uid = f.u64("uid");
        out.mid = f.u64("mid");
        out.rule = f.u64("rule");
        out.value = f.str("value");
    });
}

// dt is read at 64 bits here and in parseIm; the other readers in this file take it at 32.
void parseSpeaker(const std::string& text, SpeakerPayload& out)
{
    readPayload(text, [&](const Fields& f) {
        out.uid = f.u64("uid");
        out.dt = f.u64("dt");
        out.speaker = f.u64("speaker");
    });
}

void parseStreamUrl(const std::string& text, StreamUrlPayload& out)
{
    readPayload(text, [&](const Fields& f) {
        out.vendor = f.u32("vendor");
        out.url = f.str("url");
    });
}

// Takes an object already parsed, so parseMemberList can use it on array elements without going
// through text again. Unlike the text parsers it accepts an empty object and then still assigns
// the fields.
void parseMember(const Json::Value& object, VmtUserItem& out)
{
    if (!object.isObject()) {
        return;
    }
    const Fields f(object);
    out.uid = f.u64("uid");
    out.dt = f.u32("dt");
    out.os = f.u32("os");
    out.device = f.str("device");
    out.mic = f.u32("mic");
    out.camera = f.u32("camera");
    // The keys "vendor" and "url" go into vvd and vurl; the names differ between payload and
    // record.
    out.vvd = f.u32("vendor");
    out.vurl = f.str("url");
    out.role = f.u32("role");
    out.status = f.u32("status");
    out.ping = f.u64("ping");
    out.flag = f.u32("flag");
    out.speaker = f.u32("speaker");
}

// Appends to out.users and does not clear it, so a caller that reuses the struct must empty the
// list first.
void parseMemberList(const std::string& text, MemberListPayload& out)
{
    readPayload(text, [&](const Fields& f) {
        // Taken from the payload, not counted from the array: it is set even when "users" is
        // missing, and may differ from the number of members added.
        out.total = f.u32("total");
        const Json::Value& users = f.member("users");
        if (!users.isArray()) {
            return;
        }
        // Room for the members already there plus the new ones, an upper bound since elements that
        // are no objects are skipped. With 2 present and 5 elements, one of them a number, 7 are
        // reserved and the list ends at 6.
        out.users.reserve(out.users.size() + users.size());
        for (const Json::Value& user : users) {
            // Checked before emplace_back, so a bad element leaves no blank member in the list.
            if (!user.isObject()) {
                continue;
            }
            out.users.emplace_back();
            parseMember(user, out.users.back());
        }
    });
}

// Appends in the order of the array, without clearing out or removing duplicates: a uid and dt
// listed twice give two items.
void parseVideoSelect(const std::string& text, std::vector<VideoSelectItem>& out)
{
    readPayload(text, [&](const Fields& f) {
        const Json::Value& selects = f.member("selects");
        if (!selects.isArray()) {
            return;
        }
        for (const Json::Value& select : selects) {
            if (!select.isObject()) {
                continue;
            }
            // A second Fields bound to the element; f would look the keys up in the outer object.
            const Fields s(select);
            VideoSelectItem item;
            item.uid = s.u64("uid");
            item.dt = s.u32("dt");
            item.width = s.u32("width");
            item.height = s.u32("height");
            item.fps = s.u32("fps");
            item.bitrate = s.u32("bitrate");
            out.push_back(item);
        }
    });
}

void parseUserCount(const std::string& text, UserCountPayload& out)
{
    readPayload(text, [&](const Fields& f) {
        // A null count keeps the caller's value, where the other fields in this file are assigned
        // regardless. A value set beforehand thus tells "no count sent" from a count of 0.
        if (!f.member("count").isNull()) {
            out.count = f.u32("count");
        }
    });
}

void parseIm(const std::string& text, ImPayload& out)
{
    readPayload(text, [&](const Fields& f) {
        out.uid = f.u64("uid");
        out.mid = f.u64("mid");
        out.dt = f.u64("dt");
        out.text = f.str("text");
        out.cts = f.u64("cts");
    });
}

void parseNetReport(const std::string& text, VmtNetInfo& out)
{
    readPayload(text, [&](const Fields& f) { readNetReport(f, out); });
}

// "data" is a string that holds JSON text of its own, so it is parsed a second time. With uid 7
// and a data text of {"up_netscore":3}, out.uid becomes 7 and out.report.up_netscore 3. If the
// inner text is no object, uid and dt are set all the same and the report stays as it was.
void parseNetChange(const std::string& text, NetChangePayload& out)
{
    readPayload(text, [&](const Fields& f) {
        out.uid = f.u64("uid");
        out.dt = f.u32("dt");
        parseNetReport(f.str("data"), out.report);
    });
}

void parsePasswordChange(const std::string& text, PasswordChangePayload& out)
{
    readPayload(text, [&](const Fields& f) {
        out.mid = f.u64("mid");
        out.password = f.str("password");
    });
}

void parseNameChange(const std::string& text, NameChangePayload& out)
{
    readPayload(text, [&](const Fields& f) {
        out.mid = f.u64("mid");
        out.name = f.str("name");
    });
}

void parseHandRequest(const std::string& text, HandPayload& out)
{
    readPayload(text, [&](const Fields& f) { readHand(f, out); });
}

void parseHandApprove(const std::string& text, PeerActionPayload& out)
{
    readPayload(text, [&](const Fields& f) { readPeerAction(f, out); });
}

void parseHand(const std::string& text, HandPayload& out)
{
    readPayload(text, [&](const Fields& f) { readHand(f, out); });
}

void parseRecordAclRequest(const std::string& text, RecordAclRequestPayload& out)
{
    readPayload(text, [&](const Fields& f) {
        out.uid = f.u64("uid");
        out.dt = f.u32("dt");
    });
}

void parseRecordAclApprove(const std::string& text, PeerActionPayload& out)
{
    readPayload(text, [&](const Fields& f) { readPeerAction(f, out); });
}

// Builds a parser for this one call; for a run of texts, one MemberNetReader kept by the caller
// saves that cost.
void parseMemberNetDetail(const std::string& text, VmtNetInfo& report, kelo::video::VideoStreamInfo& hd,
                          kelo::video::VideoStreamInfo& ld)
{
    MemberNetReader().read(text, report, hd, ld);
}

// newCharReader hands over a heap object that m_reader then owns; the builder is needed just for
// this call. The parser holds working state while it parses, so one MemberNetReader must not be
// used by two threads at once.
MemberNetReader::MemberNetReader() : m_reader(Json::CharReaderBuilder().newCharReader()) {}

MemberNetReader::~MemberNetReader() = default;

void MemberNetReader::read(const std::string& text, VmtNetInfo& report, kelo::video::VideoStreamInfo& hd,
                           kelo::video::VideoStreamInfo& ld)
{
    // Read as the base library's parser reads: up to the first NUL byte, any failure (jsoncpp
    // also throws on some inputs, e.g. nesting beyond its limit) giving no object.
    const char* begin = text.c_str();
    const char* end = begin + std::strlen(begin);
    // Also true for text that starts with a NUL byte; the three outputs stay untouched.
    if (begin == end) {
        return;
    }
    Json::Value object;
    try {
        // The null last argument means that jsoncpp's error text is not collected; bad input shows
        // up as the false result.
        if (!m_reader->parse(begin, end, &object, nullptr)) {
            return;
        }
    } catch (const Json::Exception&) {
        // No output has been written yet, so a parse that throws leaves the same state as one that
        // returns false.
        return;
    }
    // The same rule as in parseObject, repeated because this path does not go through it.
    if (!object.isObject() || object.empty()) {
        return;
    }
    const Fields f(object);
    readNetReport(f, report);
    // Copied from the report just filled, so both forms describe the same streams. Just these four
    // fields of hd and ld are written; others keep the caller's values.
    hd.width = toInt32(report.hd_width);
    hd.height = toInt32(report.hd_height);
    hd.fps = toInt32(report.hd_fps);
    // The bitrate is the one 64-bit source here, and its upper half is dropped: 5000000000 becomes
    // 705032704. The full value remains in report.
    hd.bitrate = toInt32(report.hd_bitrate);
    ld.width = toInt32(report.ld_width);
    ld.height = toInt32(report.ld_height);
    ld.fps = toInt32(report.ld_fps);
    ld.bitrate = toInt32(report.ld_bitrate);
}

}  // namespace confkit
