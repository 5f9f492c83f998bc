// The translation of the meeting library's events into the adapter's signals and roster changes.
#include "doors/adapter/log_number.h"
#include "doors/adapter/nc_sdk_adapter.h"

#include <journal/xlog.h>
#include <norvicore/clock.h>
#include <norvicore/proto_my_info.h>

namespace {

using kelo::ull;

// The text value sent with this rule is what m_nAllMuteRule holds; onJoinResult and the rule event
// both store it.
constexpr int kRuleAllMute = 1001;
constexpr int kErrorMeetingClosed = 2002;
// Both ends are included; a video error outside 109 to 110 is dropped without a signal.
constexpr int kVideoErrorFirst = 109;
constexpr int kVideoErrorLast = 110;
// Both try counts are compared by equality: 5 starts the online check, 0 stops it, and 3 or 6
// changes nothing.
constexpr int kPingTriesRestartCheck = 5;
constexpr int kPingTriesStopCheck = 0;

// The batcher gets its time from here both for a change and for a tick, so the two can be
// compared. The division drops the remainder: 12999 gives 12.
uint64_t nowSeconds() { return protoMonotonicTime64() / 1000; }

// The parameter order differs from UserKey's, which takes appid before dt. Both are cut to 16
// bits, so 65537 would become 1.
UserKey memberKey(uint64_t uid, int dt, int appid = 0) {
    return UserKey(uid, static_cast<uint16_t>(appid), static_cast<uint16_t>(dt));
}

bool isShareEntry(int flag) { return flag == kMemberFlagShareEntry || flag == kMemberFlagCastEntry; }

// Takes off line ends at the back only; those inside the text stay. The empty test must come
// first, because back() on an empty string is undefined.
std::string trimmed(const std::string& text) {
    std::string out = text;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

} // namespace

// Turns one library event into state changes and signals. Each case reads its values from the
// parsed detail, updates the roster, the host tracker or the atomics, and then emits, so a slot
// that asks the adapter finds the new state. Events with more work go to the handlers below, which
// rely on the lock taken here and do not take it themselves.
void NCSDKAdapter::onMeetingEvent(uint64_t meetingId, int eventType, std::string detail) {
    // The volume event comes several times a second and is not logged.
    if (eventType != 609) {
        xlog::logi("PC_APP:%d:[%s]: meetingId=%llu, eventType=%d, detail=%s", __LINE__, "NCSDKAdapter::onMeetingEvent",
                   ull(meetingId), eventType, trimmed(detailForLog(detail)).c_str());
    }
    // Built from this call's own copy of the text, so it needs no lock and does not hold up
    // another thread's event.
    const EventDetail d(detail);
    // Held across the emits as well: releasing it earlier would let another event's signals slip
    // in between this one's.
    std::lock_guard<std::recursive_mutex> lock(m_eventMutex);
    switch (eventType) {
    case confkit::MEETING_EVENT_CREATE_RES:
        onCreateResult(meetingId, d);
        break;
    case confkit::MEETING_EVENT_JOIN_RES:
        onJoinResult(meetingId, d);
        break;
    case confkit::MEETING_EVENT_START_SHARING_RES:
        emit sigMyShareChange(true);
        break;
    case confkit::MEETING_EVENT_STOP_SHARING_RES:
        emit sigMyShareChange(false);
        break;
    case confkit::MEETING_EVENT_STATUS_CHANGE:
        onStatus(meetingId, d);
        break;
    case confkit::MEETING_EVENT_ERROR:
        onError(d);
        break;
    case confkit::MEETING_EVENT_CLOSE:
        xlog::logi("PC_APP:%d:[%s]: MEETING_EVENT_CLOSE nReason:%d", __LINE__, "NCSDKAdapter::onMeetingEvent",
                   d.i32("reason"));
        // The room server closed the meeting (it has it no more): the user is told it ended.
        emit meetingEndedByServer();
        // Sent after the ended notice, as in onError, so the reason reaches the windows first. The
        // roster is not touched here; onStatus resets it when the left status comes.
        emit leaveMeetingNotify();
        break;
    case confkit::MEETING_EVENT_SPEAKER: {
        // An event of another meeting, such as a late one from the meeting before, must not change
        // this roster.
        if (d.u64("mid") != m_pMeetingInfo->getMeetingId()) break;
        const uint64_t uid = d.u64("uid");
        const int speaker = d.i32("speaker");
        m_pMeetingInfo->updateSpeaker(uid, speaker);
        if (speaker == kMemberSpeaker) {
            // The record is cleared only by the member it names: with 7 recorded, an event that 5
            // stopped speaking leaves 7 in place.
            m_nSpeakerUid = uid;
        } else if (m_nSpeakerUid.load() == uid) {
            m_nSpeakerUid = 0;
        }
        emit meetingSpeakerNotify(speaker, uid);
        break;
    }
    case confkit::MEETING_EVENT_SYNC_USER_COUNT:
        emit sigSyncMeetingCount(d.i32("count"));
        break;
    case confkit::MEETING_EVENT_IM:
        emit imMsgNotify(d.u64("uid"), chatMessageText(d.stdText("text")));
        break;
    case confkit::MEETING_EVENT_NET_CHANGE:
        emit netLevelChange(d.i32("status"));
        break;
    case confkit::MEETING_EVENT_PASSWORD_CHANGE:
        emit meetingPwdChanged(d.text("password"));
        break;
    case confkit::MEETING_EVENT_NAME_CHANGE:
        emit meetingNameChanged(d.text("name"));
        break;
    case confkit::MEETING_EVENT_USER_JOIN:
        onMemberJoined(d);
        break;
    case confkit::MEETING_EVENT_USER_LEAVE:
    case confkit::MEETING_EVENT_USER_KICK_EXPIRE:
    case confkit::MEETING_EVENT_USER_KICK:
        onMemberLeft(eventType, d);
        break;
    case confkit::MEETING_EVENT_USER_ROLE:
        onRoleChanged(d);
        break;
    case confkit::MEETING_EVENT_USER_MIC: {
        MeetingUser user(d.u64("uid"), d.i32("dt"), 0);
        user.mic = d.i32("mic");
        m_pMeetingInfo->updateMicStatus(user);
        // The signal's flag means closed, so the test is inverted: every mic value other than open
        // is reported as closed.
        emit userMicStatusChange(memberKey(user.uid, user.dt, d.i32("appid")), user.mic != kMemberDeviceOpen);
        break;
    }
    case confkit::MEETING_EVENT_USER_CAMERA:
        onCameraChanged(d);
        break;
    case confkit::MEETING_EVENT_USER_LOCK: {
        const int locked = d.i32("locked");
        xlog::logi("PC_APP:%d:[%s]: MEETING_EVENT_USER_LOCK status: %d", __LINE__, "NCSDKAdapter::onMeetingEvent",
                   locked);
        // The step through uint32_t prevents sign extension: -1 goes out as 4294967295, not as
        // 18446744073709551615.
        emit meetingLocked(static_cast<uint64_t>(static_cast<uint32_t>(locked)));
        break;
    }
    case confkit::MEETING_EVENT_USER_RULE: {
        const int status = d.i32("status");
        const int rule = d.i32("rule");
        xlog::logi("PC_APP:%d:[%s]: MEETING_EVENT_USER_RULE nRule : %d ", __LINE__, "NCSDKAdapter::onMeetingEvent", rule);
        // With a non-zero status the rule is neither stored nor signalled.
        if (status != 0) {
            xlog::logi("PC_APP:%d:[%s]: MEETING_EVENT_USER_RULE status error", __LINE__, "NCSDKAdapter::onMeetingEvent");
            break;
        }
        if (d.u64("mid") != m_pMeetingInfo->getMeetingId()) break;
        const QString value = d.text("value");
        // Stored before the signal, so a slot that calls getAllMuteRule sees the new value. Text
        // that is not a number gives 0, which means no mute.
        if (rule == kRuleAllMute) m_nAllMuteRule = value.toInt();
        // This path passes 0 as the rule's time; onJoinResult passes the time it reads from the
        // rule.
        emit meetingRuleNotify(rule, value, 0);
        break;
    }
    case confkit::MEETING_EVENT_START_SHARING:
    case confkit::MEETING_EVENT_STOP_SHARING:
        onShareChanged(eventType, d);
        break;
    case confkit::MEETING_EVENT_KICK_SHARING:
        onShareKicked(d);
        break;
    case confkit::MEETING_EVENT_VIDEO_ERROR: {
        const int error = d.i32("error");
        if (error < kVideoErrorFirst || error > kVideoErrorLast) break;
        const uint64_t uid = d.u64("uid");
        const uint64_t mid = d.u64("mid");
        // The signal names both a member and a meeting, so an error lacking either is only logged.
        if (uid != 0 && mid != 0) {
            emit videoErrorStatus(memberKey(uid, d.i32("dt")), mid, error);
        } else {
            xlog::logi("PC_APP:%d:[%s]: MEETING_EVENT_VIDEO_ERROR error mid==%llu, uid=%llu, exist", __LINE__,
                       "NCSDKAdapter::onMeetingEvent", ull(mid), ull(uid));
        }
        break;
    }
    case confkit::MEETING_EVENT_PING_STATUS: {
        const int tries = d.i32("try_times");
        emit pingStatusNotify(d.i32("status"), tries);
        if (tries == kPingTriesRestartCheck) {
            startNetworkCheck();
        } else if (tries == kPingTriesStopCheck) {
            stopNetworkCheck();
        }
        break;
    }
    case confkit::MEETING_EVENT_QUERY_USER_RES:
        onMemberQuery(d);
        break;
    case confkit::MEETING_EVENT_AGORA_LAST:
        emit sigVolumeChange(readVolumes(d));
        break;
    default:
        break;
    }
}

// Starts the new meeting's state. The old roster, host and held changes are dropped before the
// result code is looked at, so a failed create clears them too. The signal goes out last, with the
// result code, for success and failure alike.
void NCSDKAdapter::onCreateResult(uint64_t meetingId, const EventDetail& d) {
    m_pMeetingInfo->clear();
    m_hosts.reset();
    m_batcher.reset();
    const int rescode = d.i32("rescode");
    const QString code = d.text("code");
    const UserKey own = UserKey::myUserKey();
    m_nCreatorUid = own.uid;
    m_nAvd = static_cast<uint32_t>(d.i32("avd"));
    if (rescode == 0) {
        stopNetworkCheck();
        m_bIsCustomName = false;
        // No member list is read from this event, so the creator's own roster entry is built here
        // from the own key.
        MeetingUser host(own.uid, own.dt, 0, 0, 0, kMemberFlagOrdinary, QString::fromStdString(own.deviceId));
        host.role = kMemberRoleHost;
        host.stamp = protoSystemTime64();
        m_pMeetingInfo->addUser(host);
        // The tracker and its mirror m_nCurRole are set together; getCurRole reads the mirror
        // without the event lock.
        m_hosts.setHost(own.uid);
        m_nCurRole = own.uid;
    }
    // The speaker, rule and role events are compared with this id and ignored when theirs differs.
    m_pMeetingInfo->setMeetingId(meetingId);
    m_nCurMeetingId = meetingId;
    setMeetingCode(code);
    emit createMeetingRes(static_cast<uint32_t>(rescode), meetingId, code);
}

// Rebuilds the meeting's state from the member list in the answer. Ordinary members replace the
// roster, while guests are kept apart and announced by a signal of their own. On success the own
// entry is added and the all-mute rule applied. The signals leave in the order rule, join result,
// guests.
void NCSDKAdapter::onJoinResult(uint64_t meetingId, const EventDetail& d) {
    xlog::logi("PC_APP:%d:[%s]: MEETING_EVENT_JOIN_RES___begin", __LINE__, "NCSDKAdapter::onJoinResult");
    const UserKey ownKey = UserKey::myUserKey();
    MeetingUser own(ownKey.uid, ownKey.dt, 0);
    m_nCreatorUid = d.u64("creator");
    // The host, held changes and speaker of the meeting before must go before the loop, which
    // fills in the new host and speaker.
    m_hosts.reset();
    m_batcher.reset();
    m_nSpeakerUid = 0;
    const uint64_t now = protoSystemTime64();
    QList<MeetingUser> members;
    MeetingUserMap guests;
    for (const EventDetail& entry : d.objects("users")) {
        MeetingUser user = readMember(entry);
        user.stamp = now;
        if (user.uid == ownKey.uid) {
            // The lock covers this one assignment and ends with the block, so it is not held while
            // signals are emitted.
            std::lock_guard<std::mutex> lock(m_textMutex);
            m_strOnMeetingUserName = user.name;
        }
        // The host role is the one value copied from the listed entry to own, the entry added to
        // the roster further down.
        if (user.uid == ownKey.uid && user.role == kMemberRoleHost) own.role = kMemberRoleHost;
        if (user.role == kMemberRoleHost) m_hosts.setHost(user.uid);
        if (user.speaker == kMemberSpeaker) m_nSpeakerUid = user.uid;
        if (user.isGuest()) {
            // Keyed by uid and dt, so a guest listed twice with the same pair is announced once,
            // with the later entry.
            guests[memberKey(user.uid, user.dt)] = user;
        } else {
            members.append(user);
        }
    }
    m_nCurRole = m_hosts.currentHost();
    // Runs before the result code is tested, so a failed join replaces the roster too.
    m_pMeetingInfo->resetUsers(members);
    const int rescode = d.i32("rescode");
    const double start = d.number("start");
    const int locked = d.i32("locked");
    m_nAvd = static_cast<uint32_t>(d.i32("avd"));
    if (rescode == 0) {
        stopNetworkCheck();
        m_nCurMeetingId = meetingId;
        own.camera = kMemberDeviceOpen;
        own.mic = kMemberDeviceOpen;
        own.flag = kMemberFlagOrdinary;
        own.stamp = protoSystemTime64();
        // Must precede the rules: a mute-all among them changes the microphone state of this
        // entry.
        m_pMeetingInfo->addUser(own);
        for (const EventDetail& rule : d.objects("rules")) {
            const int kind = rule.i32("rule");
            xlog::logi("PC_APP:%d:[%s]: MEETING_EVENT_USER_RULE nRule type = %d", __LINE__, "NCSDKAdapter::onJoinResult",
                       kind);
            // Other rules in the join answer are logged and otherwise skipped.
            if (kind != kRuleAllMute) continue;
            const QString value = rule.text("value");
            const uint64_t cts = rule.u64("cts");
            m_nAllMuteRule = value.toInt();
            emit meetingRuleNotify(kRuleAllMute, value, cts);
            // A mute-all older than the user's own latest opening of the microphone is overtaken.
            if ((cts == 0 || cts > m_nLastMicOpenTime.load()) && value.toInt() == 1) {
                // With the last opening at 1000, a rule of time 1001 closes the microphone here
                // and one of 900 or 1000 does not; time 0 counts as unknown and closes it. Value 2
                // leaves it as it is.
                MeetingUser muted = own;
                muted.mic = kMemberDeviceClosed;
                m_pMeetingInfo->updateMicStatus(muted);
            }
        }
    }
    // The list is the one read from the event; the own entry and the mute applied above are found
    // in the roster, not in it.
    emit joinMeetingRes(static_cast<uint32_t>(rescode), meetingId, start, static_cast<uint32_t>(locked), members);
    xlog::logi("PC_APP:%d:[%s]: guest count = %d", __LINE__, "NCSDKAdapter::onJoinResult", static_cast<int>(guests.size()));
    // Sent even when there are no guests, with an empty map.
    emit meetingMembersChange(guests, MeetingUserMap());
    xlog::logi("PC_APP:%d:[%s]: MEETING_EVENT_JOIN_RES___end", __LINE__, "NCSDKAdapter::onJoinResult");
}

// Follows the library's meeting status. Being in a meeting records its id, idle and left set it to
// 0, and other statuses leave it alone. The signal carries the event's own id, so listeners still
// learn which meeting was left.
void NCSDKAdapter::onStatus(uint64_t meetingId, const EventDetail& d) {
    const int status = d.i32("status");
    if (status == confkit::MEETING_STATUS_IN_MEETING) {
        m_nCurMeetingId = meetingId;
    } else if (status == confkit::MEETING_STATUS_IDLE || status == confkit::MEETING_STATUS_LEFT) {
        m_nCurMeetingId = 0;
    }
    // Done before the status is stored and signalled, so whoever sees the left status finds the
    // roster and host already reset.
    if (status == confkit::MEETING_STATUS_LEFT) resetMeetingState();
    m_nMeetingStatus = status;
    emit meetingStatusChanged(meetingId, status);
}

void NCSDKAdapter::onError(const EventDetail& d) {
    const int rescode = d.i32("rescode");
    const int error = d.i32("error");
    xlog::logi("PC_APP:%d:[%s]: MEETING_EVENT_ERROR, Value:%d, error:%d", __LINE__, "NCSDKAdapter::onError", rescode,
               error);
    // The code may stand in either field. The return keeps the meeting's close away from the
    // device and recording signals below.
    if (rescode == kErrorMeetingClosed || error == kErrorMeetingClosed) {
        xlog::logi("PC_APP:%d:[%s]: MEETING_EVENT_ERROR, VMT_ERROR_CLOSED", __LINE__, "NCSDKAdapter::onError");
        emit meetingEndedByServer();
        emit leaveMeetingNotify();
        return;
    }
    if (error == 16 || error == 10 || error == 11) {
        emit deviceErrorChange();
    } else if (error == confkit::MEETING_ERROR_SET_MIC) {
        emit setMicError();
    } else if (error == confkit::MEETING_ERROR_SET_CAMERA) {
        emit setCameraError();
    }
    // Not an else branch: a device error signalled above is passed on here as well.
    emit sigRecordError(error);
}

// Hands one change to the batcher, which either returns a batch to announce now or an empty one
// while it holds the change for onMemberFlushTick. Callers update the roster first, so the count
// passed already includes the change.
void NCSDKAdapter::announceChange(const UserKey& key, const MeetingUser& user, bool added) {
    const MemberChangeBatcher::Batch batch =
        m_batcher.onChange(key, user, added, m_pMeetingInfo->getListedMemberCount(), nowSeconds());
    if (!batch.empty()) announceMembers(batch);
}

void NCSDKAdapter::announceMembers(const MemberChangeBatcher::Batch& batch) {
    emit meetingMembersChange(batch.adds, batch.dels);
}

void NCSDKAdapter::onMemberFlushTick() {
    // The tick does not come through onMeetingEvent, so it takes the lock itself; the batcher is
    // guarded by it and a flush must not fall between an event's signals.
    std::lock_guard<std::recursive_mutex> lock(m_eventMutex);
    const MemberChangeBatcher::Batch batch = m_batcher.onTick(nowSeconds());
    if (!batch.empty()) announceMembers(batch);
}

// Publishes what the host tracker decided. The roster and m_nCurRole are brought up to date for
// every notice before the first signal, so no slot sees a half-made change of host.
void NCSDKAdapter::emitRoleNotices(const HostTracker::Notices& notices, uint64_t eventUid) {
    for (const auto& notice : notices) {
        // A host other than the event's member gets the role back in the roster too.
        if (notice.first == kMemberRoleHost && notice.second != eventUid) {
            // If host 5 leaves and the tracker names 7, the event was about 5, so 7 is updated
            // here. The event's own member needs nothing, as the join and role handlers have
            // already set its role.
            m_pMeetingInfo->updateRoleStatus(notice.second, kMemberRoleHost);
        }
    }
    m_nCurRole = m_hosts.currentHost();
    for (const auto& notice : notices) emit meetingRoleNotify(notice.first, notice.second);
}

void NCSDKAdapter::onMemberJoined(const EventDetail& d) {
    if (d.u64("mid") == 0) return;
    MeetingUser user = readMember(d);
    user.stamp = protoSystemTime64();
    // Made from uid and dt with appid 0, as in onMemberLeft, so a join and a leave of the same
    // member meet under one key.
    const UserKey key = memberKey(user.uid, user.dt);
    if (isShareEntry(user.flag)) {
        // A share or cast entry comes back as a new entry: the old one goes first.
        m_pMeetingInfo->removeUser(user);
        MeetingUserMap dels;
        dels[key] = user;
        // Emitted directly and not through the batcher, which could hold the removal back until
        // after the add.
        emit meetingMembersChange(MeetingUserMap(), dels);
    }
    // Guests stay out of the roster but are still announced below.
    if (!user.isGuest()) m_pMeetingInfo->addUser(user);
    announceChange(key, user, true);
    if (user.role == kMemberRoleHost) {
        // The roster holds one host: the one who joined.
        if (!user.isGuest()) m_pMeetingInfo->updateRoleStatus(user.uid, kMemberRoleHost);
        xlog::logi("PC_APP:%d:[%s]: meetingRoleNotify-MEETING_EVENT_USER_JOIN", __LINE__, "NCSDKAdapter::onMemberJoined");
        emitRoleNotices(m_hosts.onHostJoined(user.uid), user.uid);
    }
}

void NCSDKAdapter::onMemberLeft(int eventType, const EventDetail& d) {
    const uint64_t uid = d.u64("uid");
    const std::string device = d.stdText("device");
    const UserKey own = UserKey::myUserKey();
    xlog::logi("PC_APP:%d:[%s]: object[device] = %s, my device id = %s", __LINE__, "NCSDKAdapter::onMemberLeft",
               device.c_str(), own.deviceId.c_str());
    // The device must match too: the same user kicked on another device is not a kick of this
    // program.
    if (eventType == confkit::MEETING_EVENT_USER_KICK && uid == own.uid && device == own.deviceId) {
        const int reason = d.i32("reason");
        emit meetingUserKicked(d.u64("mid") == m_pMeetingInfo->getMeetingId(), reason);
    }
    const int dt = d.i32("dt");
    // Taken before the removal, because the announcement, the offline signal and the host check
    // below still need the member's data.
    const MeetingUser copy = m_pMeetingInfo->getUser(uid);
    if (!copy.isGuest() && copy.uid != 0) m_pMeetingInfo->removeUser(copy);
    // The key comes from the event, so it names the member even when the roster had no entry and
    // the copy is empty.
    announceChange(memberKey(uid, dt), copy, false);
    emit memberLeaveOffline(copy, eventType);
    // The role in the copy tells the tracker whether the host has left; it could no longer be read
    // from the roster.
    emitRoleNotices(m_hosts.onMemberLeft(uid, copy.role == kMemberRoleHost), uid);
}

void NCSDKAdapter::onRoleChanged(const EventDetail& d) {
    if (d.u64("mid") != m_pMeetingInfo->getMeetingId()) {
        xlog::logi("PC_APP:%d:[%s]: MEETING_EVENT_USER_ROLE ignore", __LINE__, "NCSDKAdapter::onRoleChanged");
        return;
    }
    const uint64_t uid = d.u64("uid");
    const int role = d.i32("role");
    // Must come before the notices, since emitRoleNotices leaves the event's own member out of its
    // roster update.
    m_pMeetingInfo->updateRoleStatus(uid, role);
    xlog::logi("PC_APP:%d:[%s]: MEETING_EVENT_USER_ROLE meetingRoleNotify", __LINE__, "NCSDKAdapter::onRoleChanged");
    emitRoleNotices(m_hosts.onRoleChanged(uid, role), uid);
}

void NCSDKAdapter::onCameraChanged(const EventDetail& d) {
    const uint64_t uid = d.u64("uid");
    const int camera = d.i32("camera");
    // A repeat of the known camera state ends here, so the windows are not signalled twice for one
    // change.
    if (m_pMeetingInfo->getUser(uid).camera == camera) return;
    MeetingUser user(uid, d.i32("dt"), 0);
    user.camera = camera;
    user.mic = d.i32("mic");
    m_pMeetingInfo->updateCameraStatus(user);
    emit userCameraStatusChange(memberKey(uid, user.dt, d.i32("appid")), camera != kMemberDeviceOpen);
}

void NCSDKAdapter::onShareChanged(int eventType, const EventDetail& d) {
    const uint64_t uid = d.u64("uid");
    const UserKey key = memberKey(uid, d.i32("dt"));
    const bool started = eventType == confkit::MEETING_EVENT_START_SHARING;
    // A starting share first reports the own share as off, and then the share itself is announced.
    if (started) emit sigMyShareChange(false);
    emit shareStatusChange(key, started, d.i32("flag"));
    if (!started) {
        const MeetingUser copy = m_pMeetingInfo->getUser(uid);
        // Only a share or cast entry goes with its share; an ordinary member who stops sharing
        // stays in the roster.
        if (copy.uid != 0 && isShareEntry(copy.flag)) m_pMeetingInfo->removeUser(copy);
    }
}

void NCSDKAdapter::onShareKicked(const EventDetail& d) {
    const uint64_t uid = d.u64("uid");
    const uint64_t mid = d.u64("mid");
    const std::string device = d.stdText("device");
    const UserKey key = memberKey(uid, d.i32("dt"), d.i32("appid"));
    const UserKey own = UserKey::myUserKey();
    // The kick is for this program only when user and device both match. The meeting code is then
    // cleared before the signal, and the roster is left alone.
    if (uid == own.uid && device == own.deviceId) {
        setMeetingCode(QString());
        xlog::logi("PC_APP:%d:[%s]: MEETING_EVENT_KICK_SHARING, kicked", __LINE__, "NCSDKAdapter::onShareKicked");
        emit shareKicked(key, mid);
        return;
    }
    const MeetingUser copy = m_pMeetingInfo->getUser(uid);
    // For others, the signal is tied to removing a share or cast entry; a kick that names an
    // ordinary or unknown member is only logged.
    if (copy.uid != 0 && isShareEntry(copy.flag)) {
        m_pMeetingInfo->removeUser(copy);
        emit shareKicked(key, mid);
    }
    xlog::logi("PC_APP:%d:[%s]: MEETING_EVENT_KICK_SHARING, else exit, uid/myuid/device/mydevice=%llu/%llu/%s/%s",
               __LINE__, "NCSDKAdapter::onShareKicked", ull(uid), ull(own.uid), device.c_str(), own.deviceId.c_str());
}

// Keeps just the guests of the answer, with their speaker state cleared. Each answer replaces the
// stored list and is not merged into it.
void NCSDKAdapter::onMemberQuery(const EventDetail& d) {
    QList<MeetingUser> guests;
    for (const EventDetail& entry : d.objects("users")) {
        MeetingUser user = readMember(entry);
        user.speaker = 0;
        if (user.isGuest()) guests.append(user);
    }
    {
        std::lock_guard<std::mutex> lock(m_textMutex);
        m_lstGuests = guests;
    }
    // Emitted after the text lock is released: getGuests returns data under that lock, and a
    // directly connected slot calling it would otherwise block on its own thread.
    emit sigQueryGuestUserInfoRes(guests);
}
