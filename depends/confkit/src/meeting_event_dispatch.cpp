// Room events into the program's meeting events.
#include <algorithm>

#include <journal/xlog.h>

#include "log_mask.h"
#include "meeting_event_mgr.h"
#include "vmt_payloads.h"

namespace confkit {

namespace {

using xlog::ull;
// Turns an unsigned payload number into the signed type many fire methods take. The bits stay the
// same, so 5 stays 5 while 4294967295 comes out as -1.
int32_t i32(uint32_t value) { return static_cast<int32_t>(value); }

}  // namespace

// Runs the whole path on the calling thread: the number in event->event picks a handler, the
// handler parses the JSON text in data, and a fire method calls the listener before this returns.
// The event is only borrowed, so the caller keeps it alive and unchanged until then. A null event
// is ignored.
void MeetingEventMgr::handleVmtEvent(const VmtEventItem* event)
{
    if (event == nullptr) {
        return;
    }
    const uint64_t uid = event->uid;
    const uint32_t dt = event->dt;
    const uint64_t mid = event->mid;
    // A reference into the event, not a copy; the handlers read the same string.
    const std::string& data = event->data;
    // The payload is masked before it is logged because event 65, for one, carries the meeting's
    // new password in it.
    xlog::logi("[%s]: meeting event, uid=%llu, dt=%u, mid=%llu, event=%u, data=%s",
               "MeetingEventMgr::handleVmtEvent", ull(uid), dt, ull(mid), event->event,
               maskSecretsForLog(data).c_str());
    switch (event->event) {
    case 2: handleJoinEvent(uid, dt, mid, data); break;
    case 3: handleLeaveEvent(uid, dt, mid, data); break;
    case 4: handleKickExpireEvent(uid, dt, mid, data); break;
    case 6: handleRoleEvent(uid, dt, mid, data); break;
    case 7: handleKickEvent(uid, dt, mid, data); break;
    case 8: handleLockEvent(uid, dt, mid, data); break;
    case 9: handleCloseEvent(uid, dt, mid, data); break;
    case 10: handleStartSharingEvent(uid, dt, mid, data); break;
    case 11: handleStopSharingEvent(uid, dt, mid, data); break;
    case 12: handleKickSharingEvent(uid, dt, mid, data); break;
    case 20: handleMicEvent(uid, dt, mid, data); break;
    case 21: handleCameraEvent(uid, dt, mid, data); break;
    case 23: handleRuleEvent(uid, dt, mid, data); break;
    case 25: handleSpeakerEvent(uid, dt, mid, data); break;
    case 41: handleImEvent(uid, dt, mid, data); break;
    case 50: handleNetChangeEvent(uid, dt, mid, data); break;
    case 65: handlePasswordChangeEvent(uid, dt, mid, data); break;
    case 66: handleNameChangeEvent(uid, dt, mid, data); break;
    case 70: handleHandRequestEvent(uid, dt, mid, data); break;
    case 71: handleHandApproveEvent(uid, dt, mid, data); break;
    case 72: handleHandEvent(uid, dt, mid, data); break;
    case 80: handleRecordAclRequestEvent(uid, dt, mid, data); break;
    case 81: handleRecordAclApproveEvent(uid, dt, mid, data); break;
    // A number without a case raises nothing; the log line above is its only trace.
    default: break;
    }
}

// The payload's uid serves only as a test: 0 drops the event. The uid, dt and mid that go out are
// those of the room event itself, while the wishes, flag, device and name come from the payload.
void MeetingEventMgr::handleJoinEvent(uint64_t uid, uint32_t dt, uint64_t mid, const std::string& data)
{
    UserJoinPayload p;
    parseUserJoin(data, p);
    if (p.uid == 0) {
        return;
    }
    // A guest joins with its microphone and camera closed, whatever it asked for.
    const bool guest = p.flag == 32;
    // The value 1 stands for closed. With flag 32 a payload camera of 0 still goes out as 1; with
    // flag 0 it goes out as 0. The flag is compared as a whole number, not as a bit.
    const int32_t camera = guest ? 1 : i32(p.camera);
    const int32_t mic = guest ? 1 : i32(p.mic);
    xlog::logi("[%s]: user join, uid=%llu, dt=%u, mid=%llu, flag=%u, mic=%d, camera=%d",
               "MeetingEventMgr::handleJoinEvent", ull(uid), dt, ull(mid), p.flag, mic, camera);
    // Role and speaker, the two literal zeros, are not taken from the payload. A member's role
    // reaches the program through handleRoleEvent instead.
    fireJoinEvent(uid, i32(dt), mid, camera, mic, 0, i32(p.flag), p.device, 0, p.name);
}

// Only the device is taken from the payload; its uid decides whether the event is raised at all.
void MeetingEventMgr::handleLeaveEvent(uint64_t uid, uint32_t dt, uint64_t mid, const std::string& data)
{
    LeavePayload p;
    parseLeave(data, p);
    if (p.uid == 0) {
        return;
    }
    fireLeaveEvent(uid, i32(dt), mid, p.device);
}

// Raises the event at once. The waiting time of the context's kick-expire cache plays no part
// here, so an event that is to be held back must be held before it is dispatched.
void MeetingEventMgr::handleKickExpireEvent(uint64_t uid, uint32_t dt, uint64_t mid, const std::string& data)
{
    MemberDevicePayload p;
    parseKickExpire(data, p);
    if (p.uid == 0) {
        return;
    }
    xlog::logi("[%s]: kick expire, uid=%llu, dt=%u, mid=%llu", "MeetingEventMgr::handleKickExpireEvent",
               ull(uid), dt, ull(mid));
    fireKickExpireEvent(uid, i32(dt), p.device, mid);
}

// The payload supplies the new role, but the member it applies to is the uid and dt of the room
// event.
void MeetingEventMgr::handleRoleEvent(uint64_t uid, uint32_t dt, uint64_t mid, const std::string& data)
{
    RolePayload p;
    parseRole(data, p);
    if (p.uid == 0) {
        return;
    }
    xlog::logi("[%s]: role, uid=%llu, dt=%u, mid=%llu, role=%u", "MeetingEventMgr::handleRoleEvent", ull(uid),
               dt, ull(mid), p.role);
    fireRoleEvent(uid, dt, mid, i32(p.role));
}

// Shares its payload type with handleCloseEvent but keeps the zero test: without a uid in the
// payload nobody is reported as kicked, and only the log tells of it.
void MeetingEventMgr::handleKickEvent(uint64_t uid, uint32_t dt, uint64_t mid, const std::string& data)
{
    UserLeavePayload p;
    parseUserLeave(data, p);
    if (p.uid == 0) {
        xlog::logi("[%s]: kick event uid == 0", "MeetingEventMgr::handleKickEvent");
        return;
    }
    fireKickEvent(uid, i32(dt), mid, p.reason, p.device);
}

// Status and locked are two separate payload numbers and both go out unchanged; neither is derived
// from the other.
void MeetingEventMgr::handleLockEvent(uint64_t uid, uint32_t dt, uint64_t mid, const std::string& data)
{
    LockPayload p;
    parseLock(data, p);
    if (p.uid == 0) {
        return;
    }
    xlog::logi("[%s]: lock, uid=%llu, dt=%u, mid=%llu, status=%u, locked=%u", "MeetingEventMgr::handleLockEvent",
               ull(uid), dt, ull(mid), p.status, p.locked);
    fireLockEvent(uid, dt, mid, p.status, p.locked);
}

// Has no zero test, unlike the leave and kick handlers: a close is raised even when its payload
// names no member, and reason and device then go out as the parser left them.
void MeetingEventMgr::handleCloseEvent(uint64_t uid, uint32_t dt, uint64_t mid, const std::string& data)
{
    UserLeavePayload p;
    parseClose(data, p);
    xlog::logi("[%s]: close, uid=%llu, dt=%u, mid=%llu, reason=%u", "MeetingEventMgr::handleCloseEvent",
               ull(uid), dt, ull(mid), p.reason);
    fireCloseEvent(uid, i32(dt), mid, p.reason, p.device);
}

// The payload is parsed only for the zero test; the event that goes out holds nothing but uid, dt
// and mid of the room event. handleStopSharingEvent works the same way.
void MeetingEventMgr::handleStartSharingEvent(uint64_t uid, uint32_t dt, uint64_t mid, const std::string& data)
{
    StartSharingPayload p;
    parseStartSharing(data, p);
    if (p.uid == 0) {
        return;
    }
    xlog::logi("[%s]: start sharing, uid=%llu, dt=%u, mid=%llu", "MeetingEventMgr::handleStartSharingEvent",
               ull(uid), dt, ull(mid));
    fireStartSharingEvent(uid, dt, mid);
}

void MeetingEventMgr::handleStopSharingEvent(uint64_t uid, uint32_t dt, uint64_t mid, const std::string& data)
{
    StopSharingPayload p;
    parseStopSharing(data, p);
    if (p.uid == 0) {
        return;
    }
    xlog::logi("[%s]: stop sharing, uid=%llu, dt=%u, mid=%llu", "MeetingEventMgr::handleStopSharingEvent",
               ull(uid), dt, ull(mid));
    fireStopSharingEvent(uid, dt, mid);
}

// Differs from the start and stop handlers in that the payload's device goes out too.
void MeetingEventMgr::handleKickSharingEvent(uint64_t uid, uint32_t dt, uint64_t mid, const std::string& data)
{
    MemberDevicePayload p;
    parseKickSharing(data, p);
    if (p.uid == 0) {
        return;
    }
    xlog::logi("[%s]: kick sharing, uid=%llu, dt=%u, mid=%llu", "MeetingEventMgr::handleKickSharingEvent",
               ull(uid), dt, ull(mid));
    fireKickSharingEvent(uid, dt, mid, p.device);
}

// The payload's number goes out as it is. The guest rule of handleJoinEvent is not applied again,
// so a guest's later microphone change is reported with its real value; the same holds for
// handleCameraEvent.
void MeetingEventMgr::handleMicEvent(uint64_t uid, uint32_t dt, uint64_t mid, const std::string& data)
{
    MicPayload p;
    parseMic(data, p);
    if (p.uid == 0) {
        return;
    }
    xlog::logi("[%s]: mic, uid=%llu, dt=%u, mid=%llu, mic=%u", "MeetingEventMgr::handleMicEvent", ull(uid), dt,
               ull(mid), p.mic);
    fireMicEvent(uid, dt, mid, i32(p.mic));
}

void MeetingEventMgr::handleCameraEvent(uint64_t uid, uint32_t dt, uint64_t mid, const std::string& data)
{
    CameraPayload p;
    parseCamera(data, p);
    if (p.uid == 0) {
        return;
    }
    xlog::logi("[%s]: camera, uid=%llu, dt=%u, mid=%llu, camera=%u", "MeetingEventMgr::handleCameraEvent",
               ull(uid), dt, ull(mid), p.camera);
    fireCameraEvent(uid, dt, mid, i32(p.camera));
}

// Here the zero test is on the room event's uid, not on one from the payload.
void MeetingEventMgr::handleRuleEvent(uint64_t uid, uint32_t dt, uint64_t mid, const std::string& data)
{
    RulePayload p;
    parseRule(data, p);
    if (uid == 0) {
        return;
    }
    const uint32_t rule = static_cast<uint32_t>(p.rule);
    // The rule manager gets the number as the room server sent it and decides whether the program
    // hears of it; on false the event ends here with a log line.
    if (!m_rules.handleRuleEvent(rule, p.value)) {
        xlog::logi("[%s]: rule event, uid/dt/mid/rule=%llu/%u/%llu/%u ignore", "MeetingEventMgr::handleRuleEvent",
                   ull(uid), dt, ull(mid), rule);
        return;
    }
    // Mapped only after the manager has taken the rule, since the manager is given the unmapped
    // number. From here on the program's number is used.
    const uint32_t mapped = MeetingRuleMgr::mapRuleForApplication(rule);
    xlog::logi("[%s]: rule, uid=%llu, dt=%u, mid=%llu, rule=%u->%u", "MeetingEventMgr::handleRuleEvent", ull(uid),
               dt, ull(mid), rule, mapped);
    // The event names the meeting but no member, and its status is always 0.
    fireRuleEvent(mid, mapped, p.value, 0);
}

// Uid and dt come from the payload, only mid from the room event, and there is no zero test.
void MeetingEventMgr::handleSpeakerEvent(uint64_t uid, uint32_t dt, uint64_t mid, const std::string& data)
{
    SpeakerPayload p;
    parseSpeaker(data, p);
    xlog::logi("[%s]: speaker, uid=%llu, dt=%llu, mid=%llu, speaker=%llu", "MeetingEventMgr::handleSpeakerEvent",
               ull(p.uid), ull(p.dt), ull(mid), ull(p.speaker));
    fireSpeakerEvent(p.uid, static_cast<uint32_t>(p.dt), static_cast<uint32_t>(p.speaker), mid);
}

// The payload's mid serves as the validity test, yet the mid that goes out is the room event's.
void MeetingEventMgr::handleImEvent(uint64_t uid, uint32_t dt, uint64_t mid, const std::string& data)
{
    ImPayload p;
    parseIm(data, p);
    if (p.mid == 0) {
        return;
    }
    // Only the uid is compared, not dt, so a message sent from any device of the own member stops
    // here.
    if (uid == ownUid()) {
        // The own message comes back through the reply to its send.
        xlog::logi("[%s]: ignore im envent by uid is myself", "MeetingEventMgr::handleImEvent");
        return;
    }
    xlog::logi("[%s]: im, uid=%llu, dt=%u, mid=%llu, cts=%llu", "MeetingEventMgr::handleImEvent", ull(uid), dt,
               ull(mid), ull(p.cts));
    fireImEvent(uid, i32(dt), mid, p.text, p.cts);
}

void MeetingEventMgr::handleNetChangeEvent(uint64_t, uint32_t, uint64_t, const std::string& data)
{
    // The room event handler acts on a member's network report; the program is not told.
    NetChangePayload p;
    parseNetChange(data, p);
}

void MeetingEventMgr::handlePasswordChangeEvent(uint64_t, uint32_t, uint64_t, const std::string& data)
{
    PasswordChangePayload p;
    parsePasswordChange(data, p);
    // Names the meeting but leaves the password out; it goes to the listener only.
    xlog::logi("[%s]: password changed, mid=%llu", "MeetingEventMgr::handlePasswordChangeEvent", ull(p.mid));
    // The meeting id is the payload's, not the room event's; handleNameChangeEvent does the same.
    firePasswordChangeEvent(p.mid, p.password);
}

void MeetingEventMgr::handleNameChangeEvent(uint64_t, uint32_t, uint64_t, const std::string& data)
{
    NameChangePayload p;
    parseNameChange(data, p);
    xlog::logi("[%s]: name changed, mid=%llu, name=%s", "MeetingEventMgr::handleNameChangeEvent", ull(p.mid),
               p.name.c_str());
    fireNameChangeEvent(p.mid, p.name);
}

// Member and action come from the payload and the meeting from the room event, whose own uid and
// dt are ignored. handleHandEvent differs only in the parser and the event type.
void MeetingEventMgr::handleHandRequestEvent(uint64_t, uint32_t, uint64_t mid, const std::string& data)
{
    HandPayload p;
    parseHandRequest(data, p);
    fireHandRequestEvent(p.uid, i32(p.dt), mid, i32(p.action));
}

void MeetingEventMgr::handleHandApproveEvent(uint64_t, uint32_t, uint64_t mid, const std::string& data)
{
    // An approval for uid 5 therefore goes out with uid 5 and peer 5, whereas
    // handleRecordAclApproveEvent passes on a peer of its own.
    PeerActionPayload p;
    parseHandApprove(data, p);
    // The approval names the member whose hand was taken in "uid".
    fireHandApproveEvent(p.uid, i32(p.dt), mid, p.uid, i32(p.action));
}

void MeetingEventMgr::handleHandEvent(uint64_t, uint32_t, uint64_t mid, const std::string& data)
{
    HandPayload p;
    parseHand(data, p);
    fireHandEvent(p.uid, i32(p.dt), mid, i32(p.action));
}

// A request has no action or peer, so only the payload's member and the meeting go out.
void MeetingEventMgr::handleRecordAclRequestEvent(uint64_t, uint32_t, uint64_t mid, const std::string& data)
{
    RecordAclRequestPayload p;
    parseRecordAclRequest(data, p);
    fireRecordAclRequestEvent(p.uid, i32(p.dt), mid);
}

void MeetingEventMgr::handleRecordAclApproveEvent(uint64_t, uint32_t, uint64_t mid, const std::string& data)
{
    PeerActionPayload p;
    parseRecordAclApprove(data, p);
    fireRecordAclApproveEvent(p.uid, i32(p.dt), mid, p.peer, i32(p.action));
}

// Returns true at the first event numbered 7 and looks at nothing behind it. Events 3, 7, 4 give
// one warning for the 3 and then true; an empty list gives false. The uid is not compared, so the
// caller must pass only events about the member it asks about.
bool MeetingEventMgr::checkUserKicked(const std::vector<VmtEventItem*>& events)
{
    xlog::logi("[%s]: events.size=%d", "MeetingEventMgr::checkUserKicked", static_cast<int>(events.size()));
    for (const VmtEventItem* event : events) {
        if (event == nullptr) {
            continue;
        }
        if (event->event == 7) {
            xlog::logi("[%s]: user is kicked, uid=%llu, dt=%u, reason:%u", "MeetingEventMgr::checkUserKicked",
                       ull(event->uid), event->dt, event->event);
            return true;
        }
        xlog::logw("[%s]: user is not exist, the reason is :%u", "MeetingEventMgr::checkUserKicked", event->event);
    }
    return false;
}

// Orders the pointers by rising id; the events themselves are not moved. A null counts as id 0 and
// so goes to the front: ids 7, null, 3 become null, 3, 7. The sort is stable, so events with equal
// ids keep their order.
void MeetingEventMgr::sortVmtEvents(std::vector<VmtEventItem*>& events)
{
    std::stable_sort(events.begin(), events.end(), [](const VmtEventItem* a, const VmtEventItem* b) {
        const uint64_t ia = a != nullptr ? a->id : 0;
        const uint64_t ib = b != nullptr ? b->id : 0;
        return ia < ib;
    });
}

}  // namespace confkit
