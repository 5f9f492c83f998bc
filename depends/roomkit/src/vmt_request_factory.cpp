/*
 * Turns room operations into JSON request bodies, ready to be posted; nothing here touches the
 * network. A builder copies the session values out of the shared context, lets a helper write the
 * keys that identify the caller, adds the operation's own arguments and serialises the result.
 * Three helpers cover the usual callers: a member in a meeting, a host acting on others, and a
 * user managing bookings. Arguments are passed on unchecked, so ranges and preconditions are up to
 * the calling code. The builders hold no state between calls apart from the ping counter kept in
 * the context.
 */
#include "vmt_request_factory.h"

#include <json/value.h>

#include <journal/xlog.h>
#include <norvicore/json_util.h>
#include <norvicore/text_util.h>

#include "vmt_context.h"
#include "vmt_log_mask.h"

namespace {

// How a device type is written into the body. The width is part of the format of the single
// request, so a builder that changes it changes what the server reads for negative values.
enum class DtWidth { Signed32, Unsigned64 };

// The cast names the jsoncpp constructor outright, so the number stays unsigned and 64 bits wide
// whichever built-in type uint64_t is on the platform.
Json::Value u64(uint64_t value) {
    return Json::Value(static_cast<Json::UInt64>(value));
}

Json::Value u32(uint32_t value) {
    return Json::Value(static_cast<Json::UInt>(value));
}

Json::Value i32(int32_t value) {
    return Json::Value(static_cast<Json::Int>(value));
}

// For zero and above both widths print the same digits. They differ below zero: -1 stays -1 as
// Signed32, but is first widened with its sign and then goes out as 18446744073709551615 as
// Unsigned64.
Json::Value dtValue(int32_t dt, DtWidth width) {
    // Some calls send the device type as an unsigned 64-bit number; a negative one wraps.
    return width == DtWidth::Unsigned64 ? u64(static_cast<uint64_t>(static_cast<int64_t>(dt)))
                                        : i32(dt);
}

// "uid", "dt", "cookie", "mid" and, unless left out, "device" of the signed-in member.
Json::Value memberKeys(const VmtContextValues& ctx, bool withDevice,
                       DtWidth width = DtWidth::Signed32) {
    Json::Value body(Json::objectValue);
    body["uid"] = u64(ctx.uid);
    body["dt"] = dtValue(ctx.dt, width);
    body["cookie"] = ctx.cookie;
    if (withDevice) {
        // With the device left out the key is missing altogether, not sent as an empty string.
        body["device"] = ctx.device;
    }
    body["mid"] = u64(ctx.mid);
    return body;
}

// The signed-in user goes under "admin" here, which leaves "uid", "dt" and "device" free for the
// member acted upon in setRole, kick and setSpeaker. Adding the caller's own values under those
// keys would be overwritten by some builders and mislead in the others.
Json::Value hostKeys(const VmtContextValues& ctx) {
    Json::Value body(Json::objectValue);
    body["admin"] = u64(ctx.uid);
    body["cookie"] = ctx.cookie;
    body["mid"] = u64(ctx.mid);
    return body;
}

// Bookings are not tied to a running meeting, so there is no "mid" here, and no device either.
Json::Value bookingKeys(const VmtContextValues& ctx) {
    Json::Value body(Json::objectValue);
    body["uid"] = u64(ctx.uid);
    body["dt"] = dtValue(ctx.dt, DtWidth::Unsigned64);
    body["cookie"] = ctx.cookie;
    return body;
}

// An empty list is sent as null, as the server has always received it.
Json::Value uidList(const std::vector<uint64_t>& uids) {
    // Left without a type on purpose: the value starts as null and the first append turns it into
    // an array. Uids 7 and 9 give [7,9], none gives null; starting from Json::arrayValue would
    // send [] instead.
    Json::Value list;
    for (uint64_t uid : uids) {
        list.append(u64(uid));
    }
    return list;
}

// Writes the body and, where a name is given, logs it after the label with its secrets masked.
std::string finish(const Json::Value& body, const char* name = nullptr, const char* label = "") {
    // Masking applies to the logged copy only; the text returned must keep the real cookie, since
    // it is what gets posted.
    std::string text = JsonUtil::toString(body);
    // Without a name nothing is logged and the label is ignored. Builders such as those for chat
    // messages, statistics and user names rely on this to keep their content out of the log.
    if (name) {
        xlog::logi("[%s]: %s%s", name, label, maskSecrets(text).c_str());
    }
    return text;
}

}  // namespace

// VmtMgr declares its context ahead of the factory, so the context already exists when it is
// passed in here; that order of members has to stay.
VmtRequestFactory::VmtRequestFactory(VmtContext& context) : m_context(context) {}

std::string VmtRequestFactory::createMeeting() {
    // All keys are read from this one local copy, so a later change of the context cannot leave
    // the body with values from two sessions.
    const VmtContextValues ctx = m_context.snapshot();
    Json::Value body(Json::objectValue);
    body["uid"] = u64(ctx.uid);
    body["dt"] = i32(ctx.dt);
    body["cookie"] = ctx.cookie;
    body["os"] = i32(ctx.os);
    body["device"] = ctx.device;
    body["tenant"] = i32(ctx.tenant);
    return finish(body, "VmtRequestFactory::createMeeting", "create meeting, body=");
}

// The meeting id comes from the argument, not from the context, which need not hold the meeting
// being joined. The servers are only logged and never become part of the body.
std::string VmtRequestFactory::joinMeeting(uint64_t mid, const std::string& password, uint32_t flag,
                                           const std::string& servers, int32_t camera, int32_t mic,
                                           const std::string& name) {
    const VmtContextValues ctx = m_context.snapshot();
    Json::Value body(Json::objectValue);
    body["uid"] = u64(ctx.uid);
    body["dt"] = i32(ctx.dt);
    body["cookie"] = ctx.cookie;
    body["os"] = i32(ctx.os);
    body["device"] = ctx.device;
    body["mid"] = u64(mid);
    body["tenant"] = i32(ctx.tenant);
    body["flag"] = u32(flag);
    body["password"] = password;
    body["mic"] = i32(mic);
    body["camera"] = i32(camera);
    body["name"] = name;
    // Serialised here and not through finish, because the log line also carries the servers.
    const std::string text = JsonUtil::toString(body);
    xlog::logi("[%s]: join meeting, body=%s, servers=%s", "VmtRequestFactory::joinMeeting",
               maskSecrets(text).c_str(), servers.c_str());
    return text;
}

// The body names whichever meeting the context holds at this moment. It therefore has to be built
// after a create's answer has supplied the id, and before the context moves on to another meeting.
std::string VmtRequestFactory::leaveMeeting(uint32_t flag) {
    Json::Value body = memberKeys(m_context.snapshot(), true);
    body["flag"] = u32(flag);
    return finish(body, "VmtRequestFactory::leaveMeeting", "leave meeting, body=");
}

std::string VmtRequestFactory::call(uint64_t callee, uint32_t calleeOs, const std::string& title,
                                    const std::string& data) {
    Json::Value body = memberKeys(m_context.snapshot(), true);
    body["callee"] = u64(callee);
    body["callee_os"] = u32(calleeOs);
    body["title"] = title;
    // Base64 lets any bytes travel inside a JSON string: "abc" is sent as "YWJj". The title goes
    // as plain text, so the receiver decodes this key only.
    body["data"] = Base64Helper::encode(data);
    return finish(body, "VmtRequestFactory::call", "call request, body=");
}

std::string VmtRequestFactory::startSharing(int32_t vendor, const std::string& url) {
    Json::Value body = memberKeys(m_context.snapshot(), true);
    body["vendor"] = i32(vendor);
    body["url"] = url;
    return finish(body, "VmtRequestFactory::startSharing", "start sharing, body=");
}

std::string VmtRequestFactory::stopSharing() {
    return finish(memberKeys(m_context.snapshot(), true));
}

std::string VmtRequestFactory::reportIPInfo(const std::string& ip, int32_t port,
                                            const std::string& ssid) {
    Json::Value body = memberKeys(m_context.snapshot(), true);
    body["ip"] = ip;
    body["port"] = i32(port);
    body["ssid"] = ssid;
    return finish(body, "VmtRequestFactory::reportIPInfo", "body=");
}

std::string VmtRequestFactory::queryIPInfo() {
    return finish(memberKeys(m_context.snapshot(), false), "VmtRequestFactory::queryIPInfo",
                  "body=");
}

std::string VmtRequestFactory::ping() {
    // The tick is taken from this call and not from the snapshot below, so another ping raising it
    // in between does not alter the number sent here. Building a body already uses up a tick, even
    // if it is never posted.
    const int32_t tick = m_context.raisePingTick();
    const VmtContextValues ctx = m_context.snapshot();
    Json::Value body = memberKeys(ctx, true);
    // Sent as unsigned, so a counter that has passed the signed range still reads as growing:
    // -2147483648 goes out as 2147483648, one above the largest signed value.
    body["tick"] = u32(static_cast<uint32_t>(tick));
    // Camera, microphone and share state come from the context, so a ping reports what was last
    // stored there and takes no arguments.
    body["camera"] = i32(ctx.camera);
    body["mic"] = i32(ctx.mic);
    body["shareId"] = i32(ctx.shareId);
    return finish(body, "VmtRequestFactory::ping", "body=");
}

std::string VmtRequestFactory::notifyNet(const VmtNetInfo& report) {
    Json::Value detail(Json::objectValue);
    detail["version"] = report.version;
    detail["net_type"] = u32(report.net_type);
    detail["dl_netstatus"] = u32(report.dl_netstatus);
    detail["dl_bitrate"] = u64(report.dl_bitrate);
    detail["dl_max_bitrate"] = u64(report.dl_max_bitrate);
    detail["dl_netscore"] = u32(report.dl_netscore);
    detail["up_netstatus"] = u32(report.up_netstatus);
    detail["up_bitrate"] = u64(report.up_bitrate);
    detail["up_max_bitrate"] = u64(report.up_max_bitrate);
    detail["up_netscore"] = u32(report.up_netscore);
    detail["hd_width"] = u32(report.hd_width);
    detail["hd_height"] = u32(report.hd_height);
    detail["hd_fps"] = u32(report.hd_fps);
    detail["hd_bitrate"] = u64(report.hd_bitrate);
    detail["ld_width"] = u32(report.ld_width);
    detail["ld_height"] = u32(report.ld_height);
    detail["ld_fps"] = u32(report.ld_fps);
    detail["ld_bitrate"] = u64(report.ld_bitrate);
    Json::Value body = memberKeys(m_context.snapshot(), true);
    // The report is sent as a string that itself contains JSON, not as a nested object:
    // {"hd_fps":30} arrives with its quotes escaped, and the receiver has to parse it a second
    // time.
    body["detail"] = JsonUtil::toString(detail);
    return finish(body);
}

std::string VmtRequestFactory::videoSelect(const std::vector<VideoSelectItem>& selections) {
    // Starts as null like the uid list, so an empty selection is sent as "selects": null, not as
    // an empty array.
    Json::Value selects;
    for (const VideoSelectItem& item : selections) {
        Json::Value select(Json::objectValue);
        select["uid"] = u64(item.uid);
        // The selected stream's device type is written as an unsigned 32-bit number, unlike the
        // caller's own "dt" in the same body: -1 would read 4294967295 here.
        select["dt"] = u32(item.dt);
        select["width"] = u32(item.width);
        select["height"] = u32(item.height);
        select["fps"] = u32(item.fps);
        select["bitrate"] = u32(item.bitrate);
        selects.append(select);
    }
    Json::Value body = memberKeys(m_context.snapshot(), true);
    body["selects"] = selects;
    return finish(body, "VmtRequestFactory::videoSelect", "videoSelect strJson=");
}

std::string VmtRequestFactory::setMic(int32_t mic) {
    Json::Value body = memberKeys(m_context.snapshot(), true);
    body["mic"] = i32(mic);
    return finish(body);
}

std::string VmtRequestFactory::setCamera(int32_t camera, int32_t vendor, const std::string& url) {
    Json::Value body = memberKeys(m_context.snapshot(), true);
    body["camera"] = i32(camera);
    body["vendor"] = i32(vendor);
    body["url"] = url;
    return finish(body, "VmtRequestFactory::setCamera", "set camera, strJson=");
}

std::string VmtRequestFactory::queryUsersByUids(const std::vector<uint64_t>& uids) {
    Json::Value body = memberKeys(m_context.snapshot(), false);
    body["uids"] = uidList(uids);
    return finish(body);
}

std::string VmtRequestFactory::sendStatInfo(const std::string& data) {
    Json::Value body = memberKeys(m_context.snapshot(), false);
    body["data"] = data;
    return finish(body);
}

// Takes no lock state: locking and unlocking have identical bodies, so the caller has to express
// the difference outside the body.
std::string VmtRequestFactory::setLock() {
    return finish(memberKeys(m_context.snapshot(), true));
}

std::string VmtRequestFactory::setRule(int32_t rule, const std::string& value) {
    Json::Value body = hostKeys(m_context.snapshot());
    body["rule"] = i32(rule);
    body["value"] = value;
    return finish(body);
}

std::string VmtRequestFactory::setRole(uint64_t uid, int32_t dt, const std::string& device,
                                       int32_t role) {
    Json::Value body = hostKeys(m_context.snapshot());
    // Names the member whose role changes; the host who asks is already in the body as "admin".
    body["uid"] = u64(uid);
    body["dt"] = i32(dt);
    body["device"] = device;
    body["role"] = i32(role);
    return finish(body);
}

std::string VmtRequestFactory::kick(uint64_t uid, int32_t dt, const std::string& device) {
    Json::Value body = hostKeys(m_context.snapshot());
    body["uid"] = u64(uid);
    body["dt"] = i32(dt);
    body["device"] = device;
    return finish(body);
}

std::string VmtRequestFactory::sendImMsg(const std::string& text, uint64_t to) {
    // The chat requests use the wide device type, while most other member requests use the signed
    // one; the two are not interchangeable for negative values.
    Json::Value body = memberKeys(m_context.snapshot(), true, DtWidth::Unsigned64);
    body["to"] = u64(to);
    body["text"] = text;
    return finish(body);
}

std::string VmtRequestFactory::broadcastImMsg(const std::string& text) {
    Json::Value body = memberKeys(m_context.snapshot(), true, DtWidth::Unsigned64);
    body["text"] = text;
    return finish(body);
}

// The target is identified by uid and device type alone, without a device key as in setRole and
// kick.
std::string VmtRequestFactory::setSpeaker(uint64_t uid, int32_t dt, bool speaker) {
    Json::Value body = hostKeys(m_context.snapshot());
    body["uid"] = u64(uid);
    body["dt"] = dtValue(dt, DtWidth::Unsigned64);
    // Sent as the number 1 or 0, not as a JSON boolean.
    body["speaker"] = u32(speaker ? 1 : 0);
    return finish(body, "VmtRequestFactory::setSpeaker", "");
}

std::string VmtRequestFactory::startCloudRecord() {
    return finish(memberKeys(m_context.snapshot(), false, DtWidth::Unsigned64),
                  "VmtRequestFactory::startCloudRecord", "");
}

// Same keys as for starting the recording, so only the request path tells the two apart.
std::string VmtRequestFactory::stopCloudRecord() {
    return finish(memberKeys(m_context.snapshot(), false, DtWidth::Unsigned64),
                  "VmtRequestFactory::stopCloudRecord", "");
}

std::string VmtRequestFactory::addBooking(uint64_t aid, uint64_t actid, const std::string& subject,
                                          const std::vector<uint64_t>& uids, uint64_t start,
                                          uint64_t end) {
    Json::Value body = bookingKeys(m_context.snapshot());
    body["aid"] = u64(aid);
    body["actid"] = u64(actid);
    body["subject"] = subject;
    body["start"] = u64(start);
    body["end"] = u64(end);
    // With nobody invited this key is still present, holding null.
    body["uids"] = uidList(uids);
    return finish(body, "VmtRequestFactory::addBooking", "body: ");
}

std::string VmtRequestFactory::removeBooking(uint64_t bid) {
    Json::Value body = bookingKeys(m_context.snapshot());
    body["bid"] = u64(bid);
    return finish(body, "VmtRequestFactory::removeBooking", "");
}

std::string VmtRequestFactory::queryBooking(uint64_t start, uint64_t end) {
    Json::Value body = bookingKeys(m_context.snapshot());
    body["start"] = u64(start);
    body["end"] = u64(end);
    return finish(body, "VmtRequestFactory::queryBooking", "");
}

// Differs from queryBooking by the "aid" key alone; "uid" remains the signed-in user.
std::string VmtRequestFactory::queryBookingByAid(uint64_t aid, uint64_t start, uint64_t end) {
    Json::Value body = bookingKeys(m_context.snapshot());
    body["aid"] = u64(aid);
    body["start"] = u64(start);
    body["end"] = u64(end);
    return finish(body, "VmtRequestFactory::queryBookingByAid", "");
}

std::string VmtRequestFactory::recordAclRequest() {
    return finish(memberKeys(m_context.snapshot(), true), "VmtRequestFactory::recordAclRequest",
                  "");
}

std::string VmtRequestFactory::recordAclApprove(uint64_t peer, int32_t action) {
    Json::Value body = memberKeys(m_context.snapshot(), true);
    body["peer"] = u64(peer);
    body["action"] = i32(action);
    return finish(body, "VmtRequestFactory::recordAclApprove", "");
}

std::string VmtRequestFactory::recordAclQuery() {
    return finish(memberKeys(m_context.snapshot(), false), "VmtRequestFactory::recordAclQuery", "");
}

std::string VmtRequestFactory::handRequest(int32_t action) {
    Json::Value body = memberKeys(m_context.snapshot(), true);
    body["action"] = i32(action);
    return finish(body, "VmtRequestFactory::handRequest", "");
}

// "peer" is the member being answered, while "uid" stays the one who answers. The action is passed
// through as given.
std::string VmtRequestFactory::handApprove(uint64_t peer, int32_t action) {
    Json::Value body = memberKeys(m_context.snapshot(), true);
    body["peer"] = u64(peer);
    body["action"] = i32(action);
    return finish(body, "VmtRequestFactory::handApprove", "");
}

// Only the body carries the new name; the context is not changed here.
std::string VmtRequestFactory::setUserName(const std::string& name) {
    Json::Value body = memberKeys(m_context.snapshot(), true);
    body["name"] = name;
    return finish(body);
}
