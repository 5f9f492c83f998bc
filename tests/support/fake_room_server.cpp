/*
 * Answers HTTP requests for a simulated room server out of one in-memory model that several
 * endpoints share. The handlers on each endpoint pass the request and the endpoint's index to
 * Model::handle, which logs it, takes out silent members, runs the test's hook, and then returns a
 * scripted reply or one computed from the meetings. GET paths contain a meeting id, so they are
 * registered when a meeting is made, while the POST paths are registered at construction. One
 * mutex guards the model's changing state. The request hook, the callback for departed members and
 * the path registration run without it, so the first two may use the server's methods; the id and
 * account-name callbacks run with it held and must not.
 */
#include "support/fake_room_server.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

#include <norvicore/json_util.h>

namespace kelo {
namespace test {

namespace {

// Compared with a member's whole flag value, not as a bit: a member with flag 33 counts as normal,
// not as a guest.
constexpr uint32_t kGuestFlag = 32;
constexpr uint32_t kHostRole = 4;
// Also the code for a known meeting whose member is not found, so a test that must tell the two
// cases apart has to look at msg.
constexpr uint32_t kNoMeetingCode = 2002;
constexpr uint32_t kNoSuchCode = 2001;
constexpr uint32_t kLockedCode = 2004;

// The POST paths the model answers; the GET paths come with each meeting.
const char* const kPostPaths[] = {
    "/create", "/join", "/leave", "/call", "/sharing/start", "/sharing/stop",
    "/sharing/ip/report", "/sharing/ip/query", "/ping", "/notify/net", "/video/select", "/mic/set",
    "/camera/set", "/user/query", "/stat/add", "/lock", "/unlock", "/admin/rule/set",
    "/admin/role/set", "/admin/kick", "/im/send", "/im/broadcast", "/admin/set/speaker",
    "/record/start", "/record/stop", "/booking/add", "/booking/remove", "/booking/query",
    "/alias/bookings", "/record/acl/request", "/record/acl/approve", "/record/acl/query",
    "/hand/request", "/hand/approve", "/user/set/name", "/code/query"};

// The order is a contract with answerGet, which switches on the position in this list: for meeting
// 77, "/77/rules" is at position 4 and must stay case 4. The last path, the count, falls to that
// switch's default, so a path added at the end needs a case of its own for the count.
std::vector<std::string> meetingGetPaths(uint64_t mid) {
    const std::string m = std::to_string(mid);
    return {"/" + m + "/users", "/" + m + "/users/vips", "/" + m + "/users/normal",
            "/" + m + "/users/guests", "/" + m + "/rules", "/ulist/" + m + "/uids",
            "/ulist/" + m + "/uids/normal", "/ulist/" + m + "/uids/guest",
            "/ulist/" + m + "/users/count"};
}

// The cast names jsoncpp's own 64-bit type; on platforms where uint64_t is a different built-in
// type, the constructor call could otherwise be ambiguous.
Json::Value u64(uint64_t value) {
    return Json::Value(static_cast<Json::UInt64>(value));
}

uint64_t readU64(const Json::Value& body, const char* name) {
    return JsonUtil::getJsonUInt64(JsonUtil::getMember(body, name));
}

uint32_t readU32(const Json::Value& body, const char* name) {
    return JsonUtil::getJsonUInt32(JsonUtil::getMember(body, name));
}

std::string readText(const Json::Value& body, const char* name) {
    return JsonUtil::getJsonString(JsonUtil::getMember(body, name));
}

// Null data leaves the "data" member out altogether, so ok() gives just the code 0. An empty
// object is not null and is still written as "data".
HttpReply ok(const Json::Value& data = Json::Value()) {
    Json::Value root(Json::objectValue);
    root["code"] = 0;
    if (!data.isNull()) {
        root["data"] = data;
    }
    return HttpReply(200, JsonUtil::toString(root));
}

// A refusal travels as HTTP 200 with the error in the body, such as code 2004 with msg "meeting
// locked"; a client sees it only by reading "code".
HttpReply refusal(uint32_t code, const char* msg) {
    Json::Value root(Json::objectValue);
    root["code"] = code;
    root["msg"] = msg;
    return HttpReply(200, JsonUtil::toString(root));
}

Json::Value memberJson(const FakeRoomMember& member) {
    Json::Value node(Json::objectValue);
    node["uid"] = u64(member.uid);
    node["dt"] = member.dt;
    node["device"] = member.device;
    node["name"] = member.name;
    node["mic"] = member.mic;
    node["camera"] = member.camera;
    node["role"] = member.role;
    node["flag"] = member.flag;
    // The key is absent, not empty, until the member has reported its streams through /notify/net
    // or was added with some.
    if (!member.netData.empty()) {
        node["net_data"] = member.netData;
    }
    return node;
}

} // namespace

Json::Value RoomRequest::json() const
{
    // Parses the body again on each call, and field() goes through here too; keep the result when
    // reading several members in a loop.
    return JsonUtil::fromStringToValue(body);
}

std::string RoomRequest::field(const std::string& name) const
{
    return JsonUtil::getJsonString(JsonUtil::getMember(json(), name));
}

// State and answers behind the endpoints. Of its methods handle alone takes m_mutex; the others
// that touch the model's data expect the caller to hold it. The mutex is not recursive, so none of
// those may call handle or a locking method of FakeRoomServer.
class FakeRoomServer::Model {
public:
    // A meeting holds at most one entry for each rule kind. Entries are updated in place and not
    // removed, which keeps ids taken from the list's size unique within the meeting.
    struct Rule {
        uint64_t id;
        uint32_t rule;
        std::string value;
    };

    struct Meeting {
        uint64_t id = 0;
        uint64_t creator = 0;
        uint32_t locked = 0;
        uint64_t sharingId = 0;
        std::vector<FakeRoomMember> members;
        std::vector<Rule> rules;
        std::map<uint64_t, std::vector<FakeRoomPingEvent>> inboxes; // by uid
        // Each member's last ping answered: its tick and the events it carried. A client that
        // gave up waiting for that answer sends the same ping (same tick) again, and gets them again.
        std::map<uint64_t, std::pair<uint32_t, std::vector<FakeRoomPingEvent>>> lastPings; // by uid
    };

    using ScriptKey = std::tuple<std::size_t, std::string, std::string>;

    explicit Model(std::function<void(uint64_t)> registerMeeting)
        : m_registerMeeting(std::move(registerMeeting))
    {
    }

    // Works in two locked stages with the callbacks between them. What a callback changes, such as
    // a queued event or a new script, is therefore already in place when this same request is
    // answered.
    HttpReply handle(std::size_t endpoint, const HttpRequest& request)
    {
        RoomRequest record;
        record.endpoint = endpoint;
        record.method = request.method;
        // Scripts, the log and the model use paths without the API prefix. Handlers are registered
        // with that prefix, so it is there to cut off.
        record.path = request.path.substr(std::string(kApiPath).size());
        record.body = request.body;
        std::function<void(const RoomRequest&)> hook;
        std::vector<std::pair<uint64_t, FakeRoomMember>> gone;
        std::function<void(uint64_t, const FakeRoomMember&)> tellGone;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(record);
            // Copied under the lock, so that onRequest may replace the hook while this thread runs
            // the old one.
            hook = m_hook;
            // Zero liveness turns expiry off. There is no timer: silent members are noticed when
            // some request arrives, whichever endpoint it comes to.
            if (m_liveness.count() > 0) {
                gone = expireSilentMembers(record);
                tellGone = m_gone;
            }
        }
        // Waiters wake before the hook has run and before the model has changed. A test that
        // returns from waitForRequests can't yet assume that the reply was sent or that, say, a
        // join shows in members().
        m_arrived.notify_all();
        // Told without the lock, so the callback can queue a leave event for the remaining
        // members. If this request is a ping from one of them, its answer already carries that
        // event.
        for (const auto& member : gone) {
            if (tellGone) {
                tellGone(member.first, member.second);
            }
        }
        if (hook) {
            hook(record);
        }
        uint64_t created = 0;
        HttpReply reply;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const auto scripted = m_scripts.find(ScriptKey{endpoint, record.method, record.path});
            if (scripted != m_scripts.end()) {
                // A scripted reply bypasses the model: a scripted /leave removes nobody, and a
                // delay set for the endpoint is not added to it.
                return scripted->second;
            }
            // The model changes before any delay is applied. A client that gives up on a delayed
            // /join has still joined, and its next try finds it among the members.
            reply = answer(record, created);
            const auto wait = m_delays.find(endpoint);
            if (wait != m_delays.end()) {
                // The wait is handed to the reply instead of being slept here, so the lock is not
                // held for it and the other endpoints can go on answering.
                reply.after(wait->second);
            }
        }
        // Done after the lock is released but before the reply is returned, so a client that
        // learns the new id finds the meeting's GET paths in place.
        if (created != 0) {
            m_registerMeeting(created);
        }
        return reply;
    }

    // The model's answer, under m_mutex; created is set when a new meeting needs its paths.
    HttpReply answer(const RoomRequest& request, uint64_t& created)
    {
        const Json::Value body = request.json();
        const std::string& path = request.path;
        if (request.method == "GET") {
            return answerGet(path);
        }
        if (path == "/create") {
            Meeting& meeting = newMeeting(0, readU64(body, "uid"));
            created = meeting.id;
            // Without this setting a new meeting starts empty, and its creator appears in the list
            // only after a /join of its own.
            if (m_creatorJoins) {
                FakeRoomMember creator;
                creator.uid = meeting.creator;
                creator.dt = readU32(body, "dt");
                creator.device = readText(body, "device");
                creator.name = accountName(creator.uid);
                creator.role = kHostRole;
                meeting.members.push_back(creator);
            }
            return ok(meetingJson(meeting));
        }
        if (path == "/user/query") {
            return answerUsersByUids(body);
        }
        if (path == "/code/query") {
            // A meeting's code is its id's last nine digits.
            for (const auto& entry : m_meetings) {
                // The code is a plain number without leading zeros, made the same way in
                // meetingJson: id 5000000077 has the code "77". If two ids share their last nine
                // digits, the lower id is found, because the map is ordered by id.
                if (std::to_string(entry.first % 1000000000ULL) == readText(body, "code")) {
                    return ok(meetingJson(entry.second));
                }
            }
            return refusal(kNoSuchCode, "no such code");
        }
        const uint64_t mid = readU64(body, "mid");
        const auto found = m_meetings.find(mid);
        if (found == m_meetings.end()) {
            // Booking requests need no live meeting, so an unknown or absent mid gets a plain
            // success here; the remaining paths are refused.
            if (path.rfind("/booking", 0) == 0 || path == "/alias/bookings") {
                return ok();
            }
            return refusal(kNoMeetingCode, "meeting not found");
        }
        Meeting& meeting = found->second;
        const uint64_t uid = readU64(body, "uid");
        if (path == "/join") {
            return answerJoin(meeting, body);
        }
        if (path == "/leave") {
            removeMember(meeting, uid);
            // What was queued for the member ends with its session: a later join of the same
            // member starts with nothing of the one before (its own leave among it).
            meeting.inboxes.erase(uid);
            meeting.lastPings.erase(uid);
            // Expiry keeps an existing time when it meets a member. Left in place, the old time
            // could make a member put back with addMember count as silent at once.
            m_lastSeen.erase({meeting.id, uid});
            return ok(meetingJson(meeting));
        }
        if (path == "/ping") {
            // The events go out with the answer; a retry of the same ping (its answer came too late
            // for the client, which then tried again) carries them again before any new ones.
            const uint32_t tick = readU32(body, "tick");
            std::vector<FakeRoomPingEvent> sent;
            auto last = meeting.lastPings.find(uid);
            // A retry is known by its tick. If tick 5 carried event A and event B was queued
            // since, a second tick 5 gets A and B, and both are kept for a third try; tick 6 then
            // starts without them. A tick of zero or none is never taken for a retry.
            if (last != meeting.lastPings.end() && tick != 0 && last->second.first == tick) {
                sent = std::move(last->second.second);
            }
            std::vector<FakeRoomPingEvent>& inbox = meeting.inboxes[uid];
            sent.insert(sent.end(), inbox.begin(), inbox.end());
            inbox.clear();
            Json::Value events(Json::arrayValue);
            for (const FakeRoomPingEvent& event : sent) {
                events.append(eventJson(meeting.id, event));
            }
            // Stored last, since this moves the events out of sent; the JSON above must be built
            // by then. The inbox is already empty, so this copy is what a retry depends on.
            meeting.lastPings[uid] = {tick, std::move(sent)};
            Json::Value data(Json::objectValue);
            data["events"] = events;
            return ok(data);
        }
        if (path == "/user/set/name") {
            FakeRoomMember* member = findMember(meeting, uid);
            if (!member) {
                return refusal(kNoMeetingCode, "member not found");
            }
            member->name = readText(body, "name");
            return ok(memberJson(*member));
        }
        if (path == "/mic/set" || path == "/camera/set") {
            FakeRoomMember* member = findMember(meeting, uid);
            if (!member) {
                return refusal(kNoMeetingCode, "member not found");
            }
            (path == "/mic/set" ? member->mic : member->camera) =
                readU32(body, path == "/mic/set" ? "mic" : "camera");
            return ok(memberJson(*member));
        }
        if (path == "/notify/net") {
            // The member's streams, as the others read them from its list entry.
            if (FakeRoomMember* member = findMember(meeting, uid)) {
                member->netData = readText(body, "detail");
            }
            // Succeeds even when the uid is no member, unlike the microphone, camera and name
            // requests, which refuse it.
            return ok();
        }
        if (path == "/lock" || path == "/unlock") {
            meeting.locked = path == "/lock" ? 1 : 0;
            return ok(meetingJson(meeting));
        }
        if (path == "/admin/rule/set") {
            const uint32_t kind = readU32(body, "rule");
            const std::string value = readText(body, "value");
            auto rule = std::find_if(meeting.rules.begin(), meeting.rules.end(),
                                     [&](const Rule& r) { return r.rule == kind; });
            if (rule == meeting.rules.end()) {
                meeting.rules.push_back({meeting.rules.size() + 1, kind, value});
                // push_back can move the list's storage and invalidates the end iterator, so the
                // position is taken anew before it is used below. Ids count from 1: the first kind
                // set in a meeting gets 1, the second kind 2, and setting the first again keeps 1.
                rule = meeting.rules.end() - 1;
            }
            rule->value = value;
            return ok(ruleJson(meeting.id, *rule));
        }
        if (path == "/admin/role/set" || path == "/admin/kick" || path == "/admin/set/speaker") {
            return answerHostOperation(meeting, path, body);
        }
        if (path == "/sharing/start" || path == "/sharing/stop") {
            const bool start = path == "/sharing/start";
            if (start) {
                // Derived from the meeting, so restarting gives the same id: meeting 77 shares as
                // 771. Stopping leaves it set, and the stop reply names the share that ended.
                meeting.sharingId = meeting.id * 10 + 1;
            }
            Json::Value sharing(Json::objectValue);
            sharing["id"] = u64(meeting.sharingId);
            sharing["mid"] = u64(meeting.id);
            sharing["uid"] = u64(uid);
            sharing["url"] = readText(body, "url");
            sharing["vendor"] = readU32(body, "vendor");
            sharing["status"] = start ? 1 : 2;
            return ok(sharing);
        }
        // The paths with no branch above, such as /call, /im/send and /hand/request, end here:
        // they change nothing in the meeting, and a test checks them through the request log.
        return ok();
    }

    // Builds the new entry first, then checks the lock, then replaces any older entry of the same
    // uid. The reply is a full snapshot of the meeting with the joining member already in its
    // users and userCount.
    HttpReply answerJoin(Meeting& meeting, const Json::Value& body)
    {
        FakeRoomMember member;
        member.uid = readU64(body, "uid");
        member.dt = readU32(body, "dt");
        member.device = readText(body, "device");
        member.name = readText(body, "name");
        if (member.name.empty()) {
            member.name = accountName(member.uid);
        }
        member.mic = readU32(body, "mic");
        member.camera = readU32(body, "camera");
        member.flag = readU32(body, "flag");
        member.role = member.uid == meeting.creator ? kHostRole : 0;
        // A locked meeting takes no one new; its members and its creator may come back.
        if (meeting.locked != 0 && member.uid != meeting.creator && !findMember(meeting, member.uid)) {
            return refusal(kLockedCode, "meeting locked");
        }
        // Must come after the lock check, which relies on the old entry to let a member back in.
        // It keeps a uid from being listed twice; the member moves to the end and loses its former
        // role and stream data. Its inbox stays, so events queued before a rejoin without a leave
        // are still delivered.
        removeMember(meeting, member.uid);
        meeting.members.push_back(member);
        Json::Value users(Json::arrayValue);
        for (const FakeRoomMember& m : meeting.members) {
            users.append(memberJson(m));
        }
        Json::Value rules(Json::arrayValue);
        for (const Rule& rule : meeting.rules) {
            rules.append(ruleJson(meeting.id, rule));
        }
        Json::Value data(Json::objectValue);
        data["vmt"] = meetingJson(meeting);
        data["users"] = users;
        data["rules"] = rules;
        // The server's time of the join (ms since the epoch), as the room server's events carry it.
        data["stamp"] = u64(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      std::chrono::system_clock::now().time_since_epoch())
                                                      .count()));
        data["userCount"] = static_cast<Json::UInt>(meeting.members.size());
        return ok(data);
    }

    // The uid in the body is the member acted upon, not the one who asks.
    HttpReply answerHostOperation(Meeting& meeting, const std::string& path, const Json::Value& body)
    {
        const uint64_t target = readU64(body, "uid");
        FakeRoomMember* member = findMember(meeting, target);
        if (!member) {
            return refusal(kNoMeetingCode, "member not found");
        }
        if (path == "/admin/kick") {
            // Removal shifts the list, so member no longer points at the target afterwards; this
            // reply is built from the meeting for that reason.
            removeMember(meeting, target);
            return ok(meetingJson(meeting));
        }
        if (path == "/admin/role/set") {
            member->role = readU32(body, "role");
            return ok(memberJson(*member));
        }
        Json::Value speaker(Json::objectValue);
        speaker["uid"] = u64(target);
        speaker["mid"] = u64(meeting.id);
        // Echoed from the request and not stored; later member lists don't show it.
        speaker["speaker"] = readU32(body, "speaker");
        return ok(speaker);
    }

    // An unknown meeting or a uids member that is no array gives an empty list, not a refusal.
    // Users come in the meeting's order, not the request's, and a uid asked for twice is listed
    // twice.
    HttpReply answerUsersByUids(const Json::Value& body)
    {
        const Json::Value& wanted = JsonUtil::getMember(body, "uids");
        Json::Value users(Json::arrayValue);
        const auto found = m_meetings.find(readU64(body, "mid"));
        if (found != m_meetings.end() && wanted.isArray()) {
            for (const FakeRoomMember& member : found->second.members) {
                for (const Json::Value& uid : wanted) {
                    if (JsonUtil::getJsonUInt64(uid) == member.uid) {
                        users.append(memberJson(member));
                    }
                }
            }
        }
        Json::Value data(Json::objectValue);
        data["users"] = users;
        return ok(data);
    }

    HttpReply answerGet(const std::string& path)
    {
        // The id is not parsed out of the path; each meeting's paths are built and compared until
        // one matches.
        for (auto& entry : m_meetings) {
            const Meeting& meeting = entry.second;
            const std::vector<std::string> paths = meetingGetPaths(meeting.id);
            const auto at = std::find(paths.begin(), paths.end(), path);
            if (at == paths.end()) {
                continue;
            }
            // The position is that in meetingGetPaths: 0 to 3 list full members (everyone, those
            // with a role, normal, guests), 4 the rules, 5 to 7 the uids alone, and the rest is
            // the count.
            switch (at - paths.begin()) {
            case 0: return usersReply(meeting, [](const FakeRoomMember&) { return true; }, "users");
            case 1: return usersReply(meeting, [](const FakeRoomMember& m) { return m.role != 0; }, "users");
            case 2: return usersReply(meeting, [](const FakeRoomMember& m) { return m.flag != kGuestFlag; }, "users");
            case 3: return usersReply(meeting, [](const FakeRoomMember& m) { return m.flag == kGuestFlag; }, "users");
            case 4: {
                Json::Value rules(Json::arrayValue);
                for (const Rule& rule : meeting.rules) {
                    rules.append(ruleJson(meeting.id, rule));
                }
                Json::Value data(Json::objectValue);
                data["rules"] = rules;
                return ok(data);
            }
            case 5: return usersReply(meeting, [](const FakeRoomMember&) { return true; }, "uids");
            case 6: return usersReply(meeting, [](const FakeRoomMember& m) { return m.flag != kGuestFlag; }, "uids");
            case 7: return usersReply(meeting, [](const FakeRoomMember& m) { return m.flag == kGuestFlag; }, "uids");
            default: {
                Json::Value data(Json::objectValue);
                const auto guests = std::count_if(meeting.members.begin(), meeting.members.end(),
                                                  [](const FakeRoomMember& m) { return m.flag == kGuestFlag; });
                data["count"] = static_cast<Json::UInt>(meeting.members.size());
                data["guests"] = static_cast<Json::UInt>(guests);
                return ok(data);
            }
            }
        }
        return HttpReply(404);
    }

    // The member argument does two jobs: it is the key of the list in the reply, and "uids"
    // selects bare ids in place of member objects.
    template <typename Keep>
    HttpReply usersReply(const Meeting& meeting, Keep keep, const char* member)
    {
        Json::Value list(Json::arrayValue);
        for (const FakeRoomMember& m : meeting.members) {
            if (keep(m)) {
                list.append(std::string(member) == "uids" ? u64(m.uid) : memberJson(m));
            }
        }
        Json::Value data(Json::objectValue);
        data[member] = list;
        return ok(data);
    }

    // Picks the id in one of three ways: the test's source, the counter, or the id given. A given
    // id at or above the counter pushes it on, so with the counter at 100, an explicit 500 makes
    // the next counted id 501. The returned reference stays valid when more meetings are added, as
    // map entries don't move.
    Meeting& newMeeting(uint64_t mid, uint64_t creator)
    {
        if (mid == 0 && m_meetingIds) {
            // Repeats until the source gives an id that is neither zero nor taken. A source that
            // keeps returning the same used id would loop here forever with the lock held.
            do {
                mid = m_meetingIds();
            } while (mid == 0 || m_meetings.count(mid) != 0);
        } else if (mid == 0) {
            mid = m_nextMid++;
        } else if (mid >= m_nextMid) {
            m_nextMid = mid + 1;
        }
        // An id that exists already yields that meeting with its members and rules kept; just its
        // creator is replaced.
        Meeting& meeting = m_meetings[mid];
        meeting.id = mid;
        meeting.creator = creator;
        return meeting;
    }

    Json::Value meetingJson(const Meeting& meeting) const
    {
        Json::Value node(Json::objectValue);
        node["id"] = u64(meeting.id);
        node["code"] = std::to_string(meeting.id % 1000000000ULL);
        node["uid"] = u64(meeting.creator);
        node["locked"] = meeting.locked;
        node["status"] = 1;
        node["shareId"] = u64(meeting.sharingId);
        if (!m_meetingServer.empty()) {
            node["servers"] = m_meetingServer;
        }
        return node;
    }

    static Json::Value ruleJson(uint64_t mid, const Rule& rule)
    {
        Json::Value node(Json::objectValue);
        node["id"] = u64(rule.id);
        node["mid"] = u64(mid);
        node["rule"] = rule.rule;
        node["value"] = rule.value;
        node["status"] = 1;
        return node;
    }

    static Json::Value eventJson(uint64_t mid, const FakeRoomPingEvent& event)
    {
        Json::Value node(Json::objectValue);
        node["id"] = u64(event.id);
        node["uid"] = u64(event.uid);
        node["dt"] = event.dt;
        node["mid"] = u64(mid);
        node["event"] = event.event;
        node["data"] = event.data;
        node["device"] = event.device;
        return node;
    }

    // The pointer leads into the members vector and is good only until a member is added or
    // removed.
    static FakeRoomMember* findMember(Meeting& meeting, uint64_t uid)
    {
        for (FakeRoomMember& member : meeting.members) {
            if (member.uid == uid) {
                return &member;
            }
        }
        return nullptr;
    }

    static void removeMember(Meeting& meeting, uint64_t uid)
    {
        meeting.members.erase(std::remove_if(meeting.members.begin(), meeting.members.end(),
                                             [uid](const FakeRoomMember& m) { return m.uid == uid; }),
                              meeting.members.end());
    }

    // Under m_mutex: notes the request's member as alive and takes out the members silent for
    // longer than m_liveness. A gap without any request that long means this server stood still
    // (its process stopped): nobody is counted silent for it.
    std::vector<std::pair<uint64_t, FakeRoomMember>> expireSilentMembers(const RoomRequest& request)
    {
        using SteadyClock = std::chrono::steady_clock;
        const SteadyClock::time_point now = SteadyClock::now();
        // The default time point stands for no request yet. With a liveness of 3 s, requests at 0
        // s and 10 s are a gap of 10 s, so all known times move to 10 s and nobody expires. If
        // another member had pinged every second instead, one silent since 0 s would go at the
        // first request after 3 s.
        if (m_lastRequest != SteadyClock::time_point() && now - m_lastRequest > m_liveness) {
            for (auto& seen : m_lastSeen) {
                seen.second = now;
            }
        }
        m_lastRequest = now;
        const Json::Value body = request.json();
        const uint64_t mid = readU64(body, "mid");
        const uint64_t uid = readU64(body, "uid");
        // Only a ping or a join proves that a member is alive; a member that sends other requests
        // but no pings still expires. The time is noted before the sweep below, so a late ping
        // saves its own sender.
        if (mid != 0 && uid != 0 && (request.path == "/ping" || request.path == "/join")) {
            m_lastSeen[{mid, uid}] = now;
        }
        std::vector<std::pair<uint64_t, FakeRoomMember>> gone;
        for (auto& entry : m_meetings) {
            Meeting& meeting = entry.second;
            for (auto it = meeting.members.begin(); it != meeting.members.end();) {
                // A member the server learnt of otherwise (added, a meeting's creator) counts from now.
                const auto seen = m_lastSeen.emplace(std::make_pair(meeting.id, it->uid), now).first;
                // Silence of exactly m_liveness is still allowed; the member goes once it is
                // longer.
                if (now - seen->second <= m_liveness) {
                    ++it;
                    continue;
                }
                // Copied first, because the callback needs the member after it has left the list.
                // The inbox, last ping and last-seen time are dropped while the iterator still
                // gives the uid, and the member itself is erased last.
                gone.emplace_back(meeting.id, *it);
                meeting.inboxes.erase(it->uid);
                meeting.lastPings.erase(it->uid);
                m_lastSeen.erase(seen);
                it = meeting.members.erase(it);
            }
        }
        return gone;
    }

    // Under m_mutex: the name of the uid's account, empty when none is known.
    std::string accountName(uint64_t uid) const
    {
        return m_accountNames ? m_accountNames(uid) : std::string();
    }

    std::function<void(uint64_t)> m_registerMeeting;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_arrived;
    std::vector<RoomRequest> m_requests;
    // A script stays until it is replaced or removed and answers each matching request, not just
    // the next one.
    std::map<ScriptKey, HttpReply> m_scripts;
    std::map<std::size_t, std::chrono::milliseconds> m_delays;
    std::function<void(const RoomRequest&)> m_hook;
    std::map<uint64_t, Meeting> m_meetings;
    uint64_t m_nextMid = kFirstMeetingId;
    std::function<uint64_t()> m_meetingIds;
    // Shared by all meetings, so ids given here don't repeat between them.
    uint64_t m_nextEventId = 1;
    std::string m_meetingServer;
    bool m_creatorJoins = false;
    std::function<std::string(uint64_t)> m_accountNames;
    std::chrono::milliseconds m_liveness{0};
    std::function<void(uint64_t, const FakeRoomMember&)> m_gone;
    std::map<std::pair<uint64_t, uint64_t>, std::chrono::steady_clock::time_point> m_lastSeen;  // by meeting, uid
    std::chrono::steady_clock::time_point m_lastRequest;
};

FakeRoomServer::FakeRoomServer(std::size_t endpoints)
    : m_model(std::make_unique<Model>([this](uint64_t mid) {
          // Any endpoint can serve any meeting; the captured index is what lets scripts and delays
          // differ between endpoints. The loop reads m_endpoints when a meeting is made, so those
          // built in the constructor body below are included.
          for (std::size_t e = 0; e < m_endpoints.size(); ++e) {
              for (const std::string& path : meetingGetPaths(mid)) {
                  m_endpoints[e]->on("GET", kApiPath + path, [this, e](const HttpRequest& request) {
                      return m_model->handle(e, request);
                  });
              }
          }
      }))
{
    // At least one endpoint is made even for zero, so the index 0 is valid.
    for (std::size_t e = 0; e < std::max<std::size_t>(endpoints, 1); ++e) {
        m_endpoints.push_back(std::make_unique<HttpServer>());
        for (const char* path : kPostPaths) {
            m_endpoints[e]->on("POST", std::string(kApiPath) + path, [this, e](const HttpRequest& request) {
                return m_model->handle(e, request);
            });
        }
    }
}

// The endpoints go first: their threads may be inside the model.
FakeRoomServer::~FakeRoomServer()
{
    m_endpoints.clear();
}

std::size_t FakeRoomServer::endpointCount() const
{
    return m_endpoints.size();
}

uint16_t FakeRoomServer::port(std::size_t endpoint) const
{
    // An index out of range throws std::out_of_range, here and in host() and url().
    return m_endpoints.at(endpoint)->port();
}

std::string FakeRoomServer::host(std::size_t endpoint) const
{
    return "127.0.0.1:" + std::to_string(port(endpoint));
}

std::string FakeRoomServer::url(std::size_t endpoint, const std::string& path) const
{
    return m_endpoints.at(endpoint)->url(kApiPath + path);
}

void FakeRoomServer::setMeetingServer(const std::string& hostPort)
{
    std::lock_guard<std::mutex> lock(m_model->m_mutex);
    m_model->m_meetingServer = hostPort;
}

// A mid of zero asks for a generated id, so use the returned one. The creator is recorded but not
// made a member, even with setCreatorJoins on; addMember does that. The inner block releases the
// lock before the GET paths are registered, as handle does.
uint64_t FakeRoomServer::addMeeting(uint64_t mid, uint64_t creator)
{
    {
        std::lock_guard<std::mutex> lock(m_model->m_mutex);
        mid = m_model->newMeeting(mid, creator).id;
    }
    m_model->m_registerMeeting(mid);
    return mid;
}

void FakeRoomServer::setCreatorJoins(bool joins)
{
    std::lock_guard<std::mutex> lock(m_model->m_mutex);
    m_model->m_creatorJoins = joins;
}

// The callback runs on the thread that handles the request which revealed the silence, once for
// each departed member, before that request is answered.
void FakeRoomServer::setMemberLiveness(std::chrono::milliseconds liveness,
                                       std::function<void(uint64_t mid, const FakeRoomMember& member)> gone)
{
    std::lock_guard<std::mutex> lock(m_model->m_mutex);
    m_model->m_liveness = liveness;
    m_model->m_gone = std::move(gone);
}

// The source is called with the model's lock held, so calling back into this server from it would
// deadlock. The same holds for setAccountNames.
void FakeRoomServer::setMeetingIds(std::function<uint64_t()> next)
{
    std::lock_guard<std::mutex> lock(m_model->m_mutex);
    m_model->m_meetingIds = std::move(next);
}

void FakeRoomServer::setAccountNames(std::function<std::string(uint64_t)> nameOf)
{
    std::lock_guard<std::mutex> lock(m_model->m_mutex);
    m_model->m_accountNames = std::move(nameOf);
}

bool FakeRoomServer::hasMeeting(uint64_t mid) const
{
    std::lock_guard<std::mutex> lock(m_model->m_mutex);
    return m_model->m_meetings.count(mid) != 0;
}

// An unknown meeting throws std::out_of_range. A member with the same uid is replaced, and the
// meeting's lock is not consulted, so a test can fill a locked meeting.
void FakeRoomServer::addMember(uint64_t mid, const FakeRoomMember& member)
{
    std::lock_guard<std::mutex> lock(m_model->m_mutex);
    Model::Meeting& meeting = m_model->m_meetings.at(mid);
    Model::removeMember(meeting, member.uid);
    meeting.members.push_back(member);
}

std::vector<FakeRoomMember> FakeRoomServer::members(uint64_t mid) const
{
    std::lock_guard<std::mutex> lock(m_model->m_mutex);
    const auto found = m_model->m_meetings.find(mid);
    return found == m_model->m_meetings.end() ? std::vector<FakeRoomMember>() : found->second.members;
}

bool FakeRoomServer::locked(uint64_t mid) const
{
    std::lock_guard<std::mutex> lock(m_model->m_mutex);
    const auto found = m_model->m_meetings.find(mid);
    return found != m_model->m_meetings.end() && found->second.locked != 0;
}

void FakeRoomServer::queueEvent(uint64_t mid, FakeRoomPingEvent event)
{
    // Zero means that no one is skipped.
    queueEventForOthers(mid, std::move(event), 0);
}

void FakeRoomServer::queueEventForOthers(uint64_t mid, FakeRoomPingEvent event, uint64_t skip)
{
    std::lock_guard<std::mutex> lock(m_model->m_mutex);
    Model::Meeting& meeting = m_model->m_meetings.at(mid);
    // Numbered once before the copies are made, so the members receive the same event under one
    // id. An id chosen by the test is kept and doesn't advance the counter.
    if (event.id == 0) {
        event.id = m_model->m_nextEventId++;
    }
    // Only those who are members now get the event; someone who joins later doesn't see it.
    for (const FakeRoomMember& member : meeting.members) {
        if (skip == 0 || member.uid != skip) {
            meeting.inboxes[member.uid].push_back(event);
        }
    }
}

// The path is written without the API prefix, as in RoomRequest::path. A script takes effect only
// on paths that have a handler: the listed POST paths and the GET paths of existing meetings.
void FakeRoomServer::script(std::size_t endpoint, const std::string& method, const std::string& path,
                            HttpReply reply)
{
    std::lock_guard<std::mutex> lock(m_model->m_mutex);
    m_model->m_scripts[Model::ScriptKey{endpoint, method, path}] = std::move(reply);
}

void FakeRoomServer::scriptAll(const std::string& method, const std::string& path, HttpReply reply)
{
    // Each endpoint is scripted under its own lock, so a request arriving meanwhile may find the
    // script on one endpoint and not yet on the next.
    for (std::size_t e = 0; e < m_endpoints.size(); ++e) {
        script(e, method, path, reply);
    }
}

void FakeRoomServer::unscript(std::size_t endpoint, const std::string& method, const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_model->m_mutex);
    m_model->m_scripts.erase(Model::ScriptKey{endpoint, method, path});
}

void FakeRoomServer::fail(std::size_t endpoint, const std::string& path, uint32_t code)
{
    // The failure is a refusal inside an HTTP 200 reply, not a transport error, and it lasts until
    // unscript is called for POST on this path.
    script(endpoint, "POST", path, refusal(code, "scripted failure"));
}

void FakeRoomServer::delay(std::size_t endpoint, std::chrono::milliseconds wait)
{
    std::lock_guard<std::mutex> lock(m_model->m_mutex);
    if (wait.count() == 0) {
        m_model->m_delays.erase(endpoint);
    } else {
        m_model->m_delays[endpoint] = wait;
    }
}

// The hook runs on the thread handling the request, without the lock, so it may call this server
// but must guard its own data. A request that has already copied the old hook still runs it after
// a replacement.
void FakeRoomServer::onRequest(std::function<void(const RoomRequest&)> hook)
{
    std::lock_guard<std::mutex> lock(m_model->m_mutex);
    m_model->m_hook = std::move(hook);
}

std::vector<RoomRequest> FakeRoomServer::requests() const
{
    std::lock_guard<std::mutex> lock(m_model->m_mutex);
    return m_model->m_requests;
}

std::vector<RoomRequest> FakeRoomServer::requests(const std::string& path) const
{
    std::vector<RoomRequest> matching;
    // Iterates over a copy of the log, which is why the matching entries can be moved out.
    for (RoomRequest& request : requests()) {
        if (request.path == path) {
            matching.push_back(std::move(request));
        }
    }
    return matching;
}

void FakeRoomServer::clearRequests()
{
    std::lock_guard<std::mutex> lock(m_model->m_mutex);
    // waitForRequests counts what is in the log, so its count starts from zero again after this.
    m_model->m_requests.clear();
}

// Requests logged before the call count too, so there is no race between sending and waiting. An
// empty path matches all requests; the result is false if the count isn't reached in time.
bool FakeRoomServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout,
                                     const std::string& path) const
{
    std::unique_lock<std::mutex> lock(m_model->m_mutex);
    return m_model->m_arrived.wait_for(lock, timeout, [&] {
        return static_cast<std::size_t>(std::count_if(
                   m_model->m_requests.begin(), m_model->m_requests.end(),
                   [&](const RoomRequest& r) { return path.empty() || r.path == path; })) >= count;
    });
}

} // namespace test
} // namespace kelo
