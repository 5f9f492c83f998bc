/*
 * Turns meeting happenings into JSON texts and hands them to one listener. A fire method builds
 * the text from its arguments and ends in deliver, which logs the event and calls the listener on
 * the same thread; nothing is queued here. The member lists of the join result and of the user
 * query share one writer that appends straight to the text. The query answer is put together by
 * hand in a UserAnswer: construct it, add the members one by one, then fire it once.
 */
#include "meeting_event_mgr.h"

#include <journal/xlog.h>

#include "event_json.h"

namespace confkit {

namespace {

using xlog::ull;

// A member object of the "users" arrays, written in place; "vvd" only in the join result.
// The keys go out in byte order, as the compact writer orders them.
void writeMemberObject(std::string& out, const VmtUserItem& user, bool withVvd)
{
    // Appends to out without clearing it, so the caller can be in the middle of an array. The
    // commas are part of the key literals; a new key must be put at its place in byte order by
    // hand, with its comma.
    JsonRun run(out);
    run.literal("{\"camera\":").number(user.camera);
    run.literal(",\"device\":").quoted(user.device);
    run.literal(",\"dt\":").number(user.dt);
    run.literal(",\"flag\":").number(user.flag);
    run.literal(",\"mic\":").number(user.mic);
    run.literal(",\"name\":").quoted(user.name);
    run.literal(",\"os\":").number(user.os);
    run.literal(",\"role\":").number(user.role);
    run.literal(",\"speaker\":").number(user.speaker);
    run.literal(",\"status\":").number(user.status);
    run.literal(",\"uid\":").number(user.uid);
    // "vvd" sorts after "uid", so the optional key can simply follow the last one.
    if (withVvd) {
        run.literal(",\"vvd\":").number(user.vvd);
    }
    run.literal("}");
}

// Writes the rule number as the item holds it. The mapping done in handleRuleEvent is not repeated
// here, so a caller that wants the program's numbers in the join result must map them beforehand.
EventJson ruleObject(const VmtRuleItem& rule)
{
    EventJson object;
    object.u64("id", rule.id)
        .u64("mid", rule.mid)
        .u32("rule", rule.rule)
        .str("value", rule.value)
        .u32("status", rule.status)
        .u64("cts", rule.cts);
    return object;
}

// Member, device and meeting of the events about one member device.
EventJson memberEvent(uint64_t uid, int32_t dt, uint64_t mid)
{
    EventJson json;
    json.u64("uid", uid).i32("dt", dt).u64("mid", mid);
    return json;
}

// The twin of memberEvent for callers with an unsigned dt. A dt of 4294967295 is written as such
// here, while memberEvent would write -1 for the same bits.
EventJson memberEventU(uint64_t uid, uint32_t dt, uint64_t mid)
{
    EventJson json;
    json.u64("uid", uid).u32("dt", dt).u64("mid", mid);
    return json;
}

}  // namespace

// A null listener is allowed; events are then only logged. Otherwise the listener must stay alive
// for as long as events can be fired.
MeetingEventMgr::MeetingEventMgr(IMeetingListener* listener, uint64_t ownUid)
    : m_listener(listener), m_ownUid(ownUid)
{
}

// The way to the listener for the fire methods. The detail text is kept out of the log line
// because it can hold a password. The listener runs inside this call, so a slow one holds up the
// thread that fired the event.
void MeetingEventMgr::deliver(uint64_t mid, int type, const std::string& detail)
{
    xlog::logi("[%s]: meeting event type=%d, mid=%llu", "MeetingEventMgr::fireEvent", type, ull(mid));
    if (m_listener != nullptr) {
        m_listener->onMeetingEvent(mid, type, detail);
    }
}

// Here, as in most fire methods, the meeting id goes out twice: in the text and as the listener's
// own argument, so it can be read without parsing.
void MeetingEventMgr::fireCreateResEvent(uint64_t mid, const std::string& code, uint32_t avd, uint32_t vvd,
                                         int32_t rescode, uint64_t start)
{
    EventJson json;
    json.u64("mid", mid).str("code", code).u32("avd", avd).u32("vvd", vvd).i32("rescode", rescode).u64("start", start);
    deliver(mid, MEETING_EVENT_CREATE_RES, json.text());
}

void MeetingEventMgr::fireJoinResEvent(int32_t rescode, const VmtMeetingItem* meeting,
                                       const std::vector<VmtUserItem*>& users,
                                       const std::vector<VmtRuleItem*>& rules)
{
    // A null meeting is replaced by a default item, so the text keeps its full set of keys and
    // deliver still gets an id. The item must live as long as the reference m bound to it below.
    const VmtMeetingItem none;
    const VmtMeetingItem& m = meeting != nullptr ? *meeting : none;
    EventJson json;
    json.str("code", m.code)
        .u64("mid", m.id)
        .u32("avd", m.avd)
        .u32("vvd", m.vvd)
        .i32("rescode", rescode)
        .u64("start", m.start)
        .u32("locked", m.locked)
        .u64("creator", m.uid);
    // Null entries are skipped. The "users" key comes into being with the first append, so a list
    // that is empty or holds only nulls leaves it out; "rules" behaves the same way.
    for (const VmtUserItem* user : users) {
        if (user != nullptr) {
            // The member is written directly into the event's text, without an EventJson of its
            // own as the rules get. The true adds "vvd", which the user query leaves out.
            json.appendWritten("users", [user](std::string& out) { writeMemberObject(out, *user, true); });
        }
    }
    for (const VmtRuleItem* rule : rules) {
        if (rule != nullptr) {
            json.append("rules", ruleObject(*rule));
        }
    }
    deliver(m.id, MEETING_EVENT_JOIN_RES, json.text());
}

// Carries a result code and no member; fireStartSharingEvent is the one that names who shares. The
// stop pair is split in the same way.
void MeetingEventMgr::fireStartSharingResEvent(uint64_t mid, int32_t rescode)
{
    EventJson json;
    json.u64("mid", mid).i32("rescode", rescode);
    deliver(mid, MEETING_EVENT_START_SHARING_RES, json.text());
}

void MeetingEventMgr::fireStopSharingResEvent(uint64_t mid, int32_t rescode)
{
    EventJson json;
    json.u64("mid", mid).i32("rescode", rescode);
    deliver(mid, MEETING_EVENT_STOP_SHARING_RES, json.text());
}

// The listener may ask for the meeting's state from inside this call, so it must not be made with
// the context's mutex held.
void MeetingEventMgr::fireStatusChangeEvent(uint64_t mid, int32_t status)
{
    EventJson json;
    json.u64("mid", mid).i32("status", status);
    deliver(mid, MEETING_EVENT_STATUS_CHANGE, json.text());
}

void MeetingEventMgr::fireErrorEvent(uint64_t mid, int32_t error)
{
    EventJson json;
    json.u64("mid", mid).i32("error", error);
    deliver(mid, MEETING_EVENT_ERROR, json.text());
}

// Same layout as fireKickEvent, told apart only by the event type.
void MeetingEventMgr::fireCloseEvent(uint64_t uid, int32_t dt, uint64_t mid, uint32_t reason,
                                     const std::string& device)
{
    EventJson json = memberEvent(uid, dt, mid);
    json.str("device", device).u32("reason", reason);
    deliver(mid, MEETING_EVENT_CLOSE, json.text());
}

void MeetingEventMgr::fireCallRespEvent(uint64_t mid, uint64_t callee, uint32_t os, int32_t rescode)
{
    EventJson json;
    // The called member goes under "callee", not "uid", and the text has no "mid": the meeting
    // reaches the listener only as an argument.
    json.u64("callee", callee).u32("os", os).i32("rescode", rescode);
    deliver(mid, MEETING_EVENT_CALL_RESP, json.text());
}

// Speaker comes before mid in this parameter list. Both are integers, so swapped arguments would
// still compile.
void MeetingEventMgr::fireSpeakerEvent(uint64_t uid, uint32_t dt, uint32_t speaker, uint64_t mid)
{
    EventJson json = memberEventU(uid, dt, mid);
    json.u32("speaker", speaker);
    deliver(mid, MEETING_EVENT_SPEAKER, json.text());
}

void MeetingEventMgr::fireSyncUserCountEvent(uint64_t uid, int32_t dt, uint64_t mid, int32_t count)
{
    EventJson json = memberEvent(uid, dt, mid);
    json.i32("count", count);
    deliver(mid, MEETING_EVENT_SYNC_USER_COUNT, json.text());
}

void MeetingEventMgr::fireImEvent(uint64_t uid, int32_t dt, uint64_t mid, const std::string& text, uint64_t cts)
{
    EventJson json = memberEvent(uid, dt, mid);
    json.str("text", text).u64("cts", cts);
    deliver(mid, MEETING_EVENT_IM, json.text());
}

// handleNetChangeEvent does not call this, so dispatching room event 50 does not by itself raise
// the event.
void MeetingEventMgr::fireNetLevelChangeEvent(uint64_t uid, int32_t dt, uint64_t mid, int32_t type,
                                              int32_t status)
{
    EventJson json = memberEvent(uid, dt, mid);
    json.i32("type", type).i32("status", status);
    deliver(mid, MEETING_EVENT_NET_CHANGE, json.text());
}

// The password stands in the text in the clear. It stays out of the log only because deliver
// writes just the type and the meeting id.
void MeetingEventMgr::firePasswordChangeEvent(uint64_t mid, const std::string& password)
{
    EventJson json;
    json.u64("mid", mid).str("password", password);
    deliver(mid, MEETING_EVENT_PASSWORD_CHANGE, json.text());
}

void MeetingEventMgr::fireNameChangeEvent(uint64_t mid, const std::string& name)
{
    EventJson json;
    json.u64("mid", mid).str("name", name);
    deliver(mid, MEETING_EVENT_NAME_CHANGE, json.text());
}

// The text has the same keys as that of fireHandEvent; a listener can tell a request from a hand
// event only by the type.
void MeetingEventMgr::fireHandRequestEvent(uint64_t uid, int32_t dt, uint64_t mid, int32_t action)
{
    EventJson json = memberEvent(uid, dt, mid);
    json.i32("action", action);
    deliver(mid, MEETING_EVENT_HAND_REQUEST, json.text());
}

void MeetingEventMgr::fireHandEvent(uint64_t uid, int32_t dt, uint64_t mid, int32_t action)
{
    EventJson json = memberEvent(uid, dt, mid);
    json.i32("action", action);
    deliver(mid, MEETING_EVENT_HAND, json.text());
}

// Uid and peer are written independently. handleHandApproveEvent passes the same number for both,
// so a listener should not expect two different members.
void MeetingEventMgr::fireHandApproveEvent(uint64_t uid, int32_t dt, uint64_t mid, uint64_t peer, int32_t action)
{
    EventJson json = memberEvent(uid, dt, mid);
    json.u64("peer", peer).i32("action", action);
    deliver(mid, MEETING_EVENT_HAND_APPROVE, json.text());
}

void MeetingEventMgr::fireRecordAclApproveEvent(uint64_t uid, int32_t dt, uint64_t mid, uint64_t peer,
                                                int32_t action)
{
    EventJson json = memberEvent(uid, dt, mid);
    json.u64("peer", peer).i32("action", action);
    deliver(mid, MEETING_EVENT_RECORD_ACL_APPROVE, json.text());
}

void MeetingEventMgr::fireRecordAclRequestEvent(uint64_t uid, int32_t dt, uint64_t mid)
{
    // The temporary EventJson lives until deliver has returned, so its text stays valid while the
    // listener reads it.
    deliver(mid, MEETING_EVENT_RECORD_ACL_REQUEST, memberEvent(uid, dt, mid).text());
}

// Camera, mic, role and flag are four int32_t in a row, so a mix-up compiles without a word. For a
// guest, handleJoinEvent passes 1, 1, 0, 32.
void MeetingEventMgr::fireJoinEvent(uint64_t uid, int32_t dt, uint64_t mid, int32_t camera, int32_t mic,
                                    int32_t role, int32_t flag, const std::string& device, int32_t speaker,
                                    const std::string& name)
{
    EventJson json = memberEvent(uid, dt, mid);
    json.i32("camera", camera)
        .i32("mic", mic)
        .i32("role", role)
        .i32("flag", flag)
        .str("device", device)
        .i32("speaker", speaker)
        .str("name", name);
    deliver(mid, MEETING_EVENT_USER_JOIN, json.text());
}

void MeetingEventMgr::fireLeaveEvent(uint64_t uid, int32_t dt, uint64_t mid, const std::string& device)
{
    EventJson json = memberEvent(uid, dt, mid);
    json.str("device", device);
    deliver(mid, MEETING_EVENT_USER_LEAVE, json.text());
}

// Device stands before mid here, unlike in fireLeaveEvent, though both texts have the same keys.
void MeetingEventMgr::fireKickExpireEvent(uint64_t uid, int32_t dt, const std::string& device, uint64_t mid)
{
    EventJson json = memberEvent(uid, dt, mid);
    json.str("device", device);
    deliver(mid, MEETING_EVENT_USER_KICK_EXPIRE, json.text());
}

void MeetingEventMgr::fireRoleEvent(uint64_t uid, uint32_t dt, uint64_t mid, int32_t role)
{
    EventJson json = memberEventU(uid, dt, mid);
    json.i32("role", role);
    deliver(mid, MEETING_EVENT_USER_ROLE, json.text());
}

void MeetingEventMgr::fireMicEvent(uint64_t uid, uint32_t dt, uint64_t mid, int32_t mic)
{
    EventJson json = memberEventU(uid, dt, mid);
    json.i32("mic", mic);
    deliver(mid, MEETING_EVENT_USER_MIC, json.text());
}

void MeetingEventMgr::fireCameraEvent(uint64_t uid, uint32_t dt, uint64_t mid, int32_t camera)
{
    EventJson json = memberEventU(uid, dt, mid);
    json.i32("camera", camera);
    deliver(mid, MEETING_EVENT_USER_CAMERA, json.text());
}

void MeetingEventMgr::fireKickEvent(uint64_t uid, int32_t dt, uint64_t mid, uint32_t reason,
                                    const std::string& device)
{
    EventJson json = memberEvent(uid, dt, mid);
    json.str("device", device).u32("reason", reason);
    deliver(mid, MEETING_EVENT_USER_KICK, json.text());
}

// Status and locked are neighbours of the same type; their order must match the call in
// handleLockEvent.
void MeetingEventMgr::fireLockEvent(uint64_t uid, uint32_t dt, uint64_t mid, uint32_t status, uint32_t locked)
{
    EventJson json = memberEventU(uid, dt, mid);
    json.u32("status", status).u32("locked", locked);
    deliver(mid, MEETING_EVENT_USER_LOCK, json.text());
}

// Writes the rule number as given, so it must already be the mapped one, as handleRuleEvent passes
// it. No member is named.
void MeetingEventMgr::fireRuleEvent(uint64_t mid, uint32_t rule, const std::string& value, uint32_t status)
{
    EventJson json;
    json.u64("mid", mid).u32("rule", rule).str("value", value).u32("status", status);
    deliver(mid, MEETING_EVENT_USER_RULE, json.text());
}

void MeetingEventMgr::fireTypeEvent(uint64_t uid, uint32_t dt, const std::string& device, uint64_t mid,
                                    uint32_t status)
{
    EventJson json = memberEventU(uid, dt, mid);
    json.str("device", device).u32("status", status);
    deliver(mid, MEETING_EVENT_USER_TYPE, json.text());
}

void MeetingEventMgr::fireStartSharingEvent(uint64_t uid, uint32_t dt, uint64_t mid)
{
    deliver(mid, MEETING_EVENT_START_SHARING, memberEventU(uid, dt, mid).text());
}

void MeetingEventMgr::fireStopSharingEvent(uint64_t uid, uint32_t dt, uint64_t mid)
{
    deliver(mid, MEETING_EVENT_STOP_SHARING, memberEventU(uid, dt, mid).text());
}

void MeetingEventMgr::fireKickSharingEvent(uint64_t uid, uint32_t dt, uint64_t mid, const std::string& device)
{
    EventJson json = memberEventU(uid, dt, mid);
    json.str("device", device);
    deliver(mid, MEETING_EVENT_KICK_SHARING, json.text());
}

// Ties the error to one member's device, where fireErrorEvent reports one for the meeting alone.
void MeetingEventMgr::fireVideoEvent(uint64_t uid, uint32_t dt, uint64_t mid, int32_t error)
{
    EventJson json = memberEventU(uid, dt, mid);
    json.i32("error", error);
    deliver(mid, MEETING_EVENT_VIDEO_ERROR, json.text());
}

void MeetingEventMgr::firePingStatusEvent(uint64_t mid, int32_t error, int32_t status, int32_t tryTimes)
{
    EventJson json;
    // The key is "try_times", spelled differently from the parameter; listeners look for the key.
    json.u64("mid", mid).i32("error", error).i32("status", status).i32("try_times", tryTimes);
    deliver(mid, MEETING_EVENT_PING_STATUS, json.text());
}

// The caller chooses the event type, so one layout serves several results. The type is not
// repeated in the text.
void MeetingEventMgr::fireRecordAclResEvent(uint64_t uid, uint64_t id, uint64_t mid, uint64_t stamp, int type,
                                            int32_t code)
{
    EventJson json;
    json.u64("uid", uid).u64("id", id).u64("mid", mid).u64("stamp", stamp).i32("code", code);
    deliver(mid, type, json.text());
}

void MeetingEventMgr::fireQueryUserResEvent(int32_t code, uint64_t mid, const std::vector<VmtUserItem*>& users)
{
    // The size counts null entries too, which at worst reserves more than needed: three pointers
    // with one null reserve for three and write two.
    UserAnswer answer(code, mid, users.size());
    for (const VmtUserItem* user : users) {
        if (user != nullptr) {
            answer.add(*user);
        }
    }
    fireQueryUserResEvent(answer);
}

// Begins the text and leaves its object open, for example {"code":0,"mid":42 without the closing
// brace. The expected count is only remembered as a size, so an answer that gets no members never
// takes the large buffer.
MeetingEventMgr::UserAnswer::UserAnswer(int32_t code, uint64_t mid, std::size_t expected)
    : m_mid(mid), m_reserve(expected * kBytesPerUser)
{
    m_text = "{\"code\":";
    m_text += std::to_string(code);
    m_text += ",\"mid\":";
    m_text += std::to_string(mid);
}

void MeetingEventMgr::UserAnswer::add(const VmtUserItem& user)
{
    if (m_hasUsers) {
        m_text += ',';
    } else {
        // Reserved once, at the first member. The extra 16 covers the 10 characters that open the
        // array and the 3 that close the text. It is only an estimate: longer members make the
        // string grow as usual.
        m_text.reserve(m_text.size() + m_reserve + 16);
        m_text += ",\"users\":[";
        // Later calls then write a comma instead of opening the array again, and
        // fireQueryUserResEvent knows that there is an array to close.
        m_hasUsers = true;
    }
    writeMemberObject(m_text, user, false);
}

// Closes the text inside the answer itself, so an answer is fired once and takes no members
// afterwards. Code 0 and meeting 42 without members give {"code":0,"mid":42} and a line break.
void MeetingEventMgr::fireQueryUserResEvent(UserAnswer& answer)
{
    // The same text EventJson writes of these keys; an answer without users has no array.
    answer.m_text += answer.m_hasUsers ? "]}\n" : "}\n";
    deliver(answer.m_mid, MEETING_EVENT_QUERY_USER_RES, answer.m_text);
}

// The type is both the event type and a key in the text. The data is written as a JSON string, so
// a listener that expects JSON inside it has to parse it a second time.
void MeetingEventMgr::fireAgrEvent(int type, uint64_t mid, const std::string& data)
{
    EventJson json;
    json.i32("type", type).u64("mid", mid).str("data", data);
    deliver(mid, type, json.text());
}

}  // namespace confkit
