/*
 * Turns the raw outcome of a room-server call into context updates, session control and listener
 * callbacks. A reply is first sorted into an outcome and a result code, then passed to the handler
 * for its call code, which may also refuse it for badly shaped data. Accepted data is parsed into
 * records, some of them members that stay filled between calls, and the listener is reached
 * through a gate. Create and join set the context before they restart the event channel, because
 * that restart reads the mid and server address back from it.
 */
#include "vmt_response_handler.h"

#include <climits>
#include <memory>
#include <vector>

#include <journal/xlog.h>
#include <norvicore/json_util.h>

#include "vmt_context.h"
#include "vmt_item_reader.h"
#include "vmt_log_mask.h"
#include "vmt_session_control.h"

namespace {

// Tag of the log lines written here, helpers included, so a search for this one text finds the
// whole handling of a reply.
const char* const kName = "VmtResponseHandler::handleResponse";
// Message text for callbacks that have nothing to say: the listener gets the four letters, not a
// null pointer. A few success callbacks, such as those of join, ping and start sharing, do pass
// nullptr, so a listener has to cope with both.
const char* const kNull = "NULL";

// Ping reply codes after which the server no longer wants pings from this client.
constexpr uint32_t kPingStopCodes[] = {2001, 2002, 2006};
// One of the stop codes, but not an error: 2006 ends the pings without a failure line, while 2001
// and 2002 end them and are logged as failures.
constexpr int kPingKeptCode = 2006;
// Compared with the whole "flag" value of the join request, not tested as a bit: 32 is a guest, 33
// is not.
constexpr uint32_t kGuestFlag = 32;

// How the failure lines of a call end: with the URL and the request body, or with the URL only
// (GET calls and the calls whose bodies are not worth a line).
enum class Ending { WithBody, UrlOnly };

// The name must be a string literal, because handleResponse keeps the bare pointer in a member
// after this struct is gone.
struct CallInfo {
    const char* name;
    Ending ending;
};

// The name of each handled call in the log lines; codes not listed are ignored.
bool callInfo(int code, CallInfo& info) {
    using namespace vmt_api;
    // This list decides which codes are handled at all. A new call needs a case here and another
    // in handleResponse: without this one the reply is dropped before dispatch, without the other
    // it is sorted and then ignored.
    switch (code) {
    case kCreate: info = {"create meeting", Ending::WithBody}; return true;
    case kJoin: info = {"join meeting", Ending::WithBody}; return true;
    case kLeave: info = {"leave meeting", Ending::WithBody}; return true;
    case kStartSharing: info = {"start sharing", Ending::WithBody}; return true;
    case kStopSharing: info = {"stop sharing", Ending::WithBody}; return true;
    case kReportIPInfo: info = {"report ip info", Ending::WithBody}; return true;
    case kPing: info = {"ping meeting", Ending::WithBody}; return true;
    case kSetMic: info = {"set mic", Ending::WithBody}; return true;
    case kSetCamera: info = {"set camera", Ending::WithBody}; return true;
    case kSetLock: info = {"set lock", Ending::WithBody}; return true;
    case kSetRule: info = {"set rule", Ending::WithBody}; return true;
    case kSetRole: info = {"set role", Ending::WithBody}; return true;
    case kKick: info = {"kick", Ending::WithBody}; return true;
    // The four user queries share one name. Their handler writes its own failure lines with the
    // call code in them, so this name shows up only when the data is refused.
    case kQueryUsers:
    case kQueryVipUsers:
    case kQueryGuestUsers:
    case kQueryNormalUsers: info = {"query users", Ending::UrlOnly}; return true;
    case kQueryRules: info = {"query rules", Ending::UrlOnly}; return true;
    case kSendStatInfo: info = {"send stat info", Ending::WithBody}; return true;
    case kSendImMsg: info = {"sendImMsg", Ending::WithBody}; return true;
    case kBroadcastImMsg: info = {"broadcastImMsg", Ending::WithBody}; return true;
    case kSetSpeaker: info = {"setSpeaker", Ending::WithBody}; return true;
    case kStartCloudRecord: info = {"startCloudRecord", Ending::WithBody}; return true;
    case kStopCloudRecord: info = {"stopCloudRecord", Ending::WithBody}; return true;
    case kAddBooking: info = {"addBooking", Ending::WithBody}; return true;
    case kRemoveBooking: info = {"removeBooking", Ending::WithBody}; return true;
    case kQueryBooking: info = {"queryBooking", Ending::WithBody}; return true;
    case kQueryBookingByAid: info = {"queryBookingByAid", Ending::WithBody}; return true;
    case kVideoSelect: info = {"video select request", Ending::WithBody}; return true;
    case kNotifyNet: info = {"notifyNet", Ending::WithBody}; return true;
    case kCall: info = {"call", Ending::WithBody}; return true;
    case kQueryUids:
    case kQueryNormalUids:
    case kQueryGuestUids: info = {"query uids", Ending::UrlOnly}; return true;
    case kQueryUsersByUids: info = {"query users by uids", Ending::UrlOnly}; return true;
    case kRecordAclRequest: info = {"record ACL request", Ending::UrlOnly}; return true;
    case kRecordAclApprove: info = {"record ACL approve", Ending::UrlOnly}; return true;
    case kRecordAclQuery: info = {"record ACL query", Ending::UrlOnly}; return true;
    case kHandRequest: info = {"hand request", Ending::UrlOnly}; return true;
    case kHandApprove: info = {"hand approve", Ending::UrlOnly}; return true;
    case kQueryUserCount: info = {"query user count", Ending::UrlOnly}; return true;
    case kSetUserName: info = {"set user name", Ending::WithBody}; return true;
    default: return false;
    }
}

// The four queries answer through the same callback, and this number tells the listener which one
// it was. Here normal users are 2 and guests 3, the same as for the uid queries; 0 is the plain
// query.
int queryUsersKind(int code) {
    switch (code) {
    case vmt_api::kQueryVipUsers: return 1;
    case vmt_api::kQueryGuestUsers: return 3;
    case vmt_api::kQueryNormalUsers: return 2;
    default: return 0;
    }
}

// Uses the numbers of queryUsersKind for normal and guest. There is no 1 here, as no uid query for
// that kind is handled.
int queryUidsKind(int code) {
    switch (code) {
    case vmt_api::kQueryNormalUids: return 2;
    case vmt_api::kQueryGuestUids: return 3;
    default: return 0;
    }
}

// Request bodies and replies go through here on their way to the log, so new log lines that print
// either should do the same. A null pointer gives an empty string.
std::string masked(const std::string* text) {
    return text ? maskSecrets(*text) : std::string();
}

// Calls onObject for each object of a list member. A missing member is an empty list; a member
// of another kind fails the reply; elements that are no objects are skipped.
template <typename OnObject>
bool forEachObject(const Json::Value& list, const char* what, OnObject onObject) {
    if (list.isNull()) {
        return true;
    }
    // The kind is checked before the loop starts, so a false return means onObject has not been
    // called and the caller's list is as it was.
    if (!list.isArray()) {
        xlog::loge("[%s]: %s is not an array", kName, what);
        return false;
    }
    for (const Json::Value& element : list) {
        if (element.isObject()) {
            onObject(element);
        } else {
            xlog::logw("[%s]: skip %s element that is no object, element=%s", kName, what,
                       maskSecrets(JsonUtil::toString(element)).c_str());
        }
    }
    return true;
}

// Appends one heap-allocated record per object, in list order. Each record has its own allocation,
// so its address holds while the vector grows, which pointersOf depends on. The result is that of
// forEachObject: false only when the member is neither missing nor an array.
template <typename Item, typename Reader>
bool readItems(const Json::Value& list, const char* what, Reader reader,
               std::vector<std::unique_ptr<Item>>& items) {
    return forEachObject(list, what, [&](const Json::Value& element) {
        auto item = std::make_unique<Item>();
        reader(element, *item);
        items.push_back(std::move(item));
    });
}

// The pointers are borrowed: the vector passed in still owns the records. The handlers keep that
// vector as a local, so the pointers are good for the length of the callback and a listener must
// copy what it wants to keep.
template <typename Item>
std::vector<Item*> pointersOf(const std::vector<std::unique_ptr<Item>>& items) {
    std::vector<Item*> pointers;
    pointers.reserve(items.size());
    for (const auto& item : items) {
        pointers.push_back(item.get());
    }
    return pointers;
}

}  // namespace

// Looks the member up again on each call and returns a reference, not a copy. Handlers hold such
// references only while the reply they came from is alive.
const Json::Value& VmtResponseHandler::Reply::data() const {
    return JsonUtil::getMember(root, "data");
}

// Used when the handler has the listener to itself: it owns the gate, and m_gate is only a
// reference to it. Members are initialised in the order of their declaration, so m_ownGate has to
// be declared before m_gate.
VmtResponseHandler::VmtResponseHandler(VmtContext& context, VmtSessionControl& session,
                                       IVmtListener* listener)
    : m_context(context),
      m_session(session),
      m_ownGate(std::make_unique<VmtListenerGate>(listener)),
      m_gate(*m_ownGate) {}

// Used when the gate is shared: m_ownGate stays null, and the caller's gate has to outlive this
// handler.
VmtResponseHandler::VmtResponseHandler(VmtContext& context, VmtSessionControl& session,
                                       VmtListenerGate& gate)
    : m_context(context), m_session(session), m_gate(gate) {}

// Sorts a reply by the first test it fails: transport result, empty text, JSON shape, server code.
// The order matters, since each test relies on the ones before it. The reply stores pointers to
// the three strings, so it must not outlive them.
VmtResponseHandler::Reply VmtResponseHandler::checkReply(int result, const std::string& url,
                                                         const std::string& requestBody,
                                                         const std::string& response) {
    Reply reply;
    reply.url = &url;
    reply.body = &requestBody;
    reply.text = &response;
    // Set ahead of the tests, so that the early returns below carry a failure code without setting
    // it. Only a server code or success replaces it.
    reply.rescode = vmt_result::kClientFailure;
    // The transport result goes first: when it is not 0, whatever text came along is not parsed.
    if (result != 0) {
        reply.outcome = Outcome::RequestFailed;
        return reply;
    }
    if (response.empty()) {
        reply.outcome = Outcome::EmptyReply;
        return reply;
    }
    reply.root = JsonUtil::fromStringToValue(response);
    // An object with no members is refused along with arrays, plain values and text that does not
    // parse, since it has neither a code nor data to act on.
    if (!reply.root.isObject() || reply.root.empty()) {
        reply.outcome = Outcome::NotAnObject;
        return reply;
    }
    // Read as unsigned so that large codes can be told apart below. A code of 2001 is passed on as
    // it is, while 3000000000 is above INT_MAX, would not fit the int of the callbacks, and
    // becomes kClientFailure.
    const uint32_t code = JsonUtil::getJsonUInt32(JsonUtil::getMember(reply.root, "code"));
    if (code != 0) {
        reply.outcome = Outcome::ServerCode;
        // Callbacks never carry a negative code; a server code beyond that range is no answer.
        reply.rescode = code > static_cast<uint32_t>(INT_MAX) ? vmt_result::kClientFailure
                                                              : static_cast<int>(code);
        return reply;
    }
    reply.outcome = Outcome::Ok;
    reply.rescode = vmt_result::kOk;
    return reply;
}

// The outcome selects the line. For the first three there is no usable reply, so the URL and, if
// asked for, the request body are shown instead. A server code or refused data is explained by the
// reply itself, so withBody makes no difference there.
void VmtResponseHandler::logFailure(const char* name, const Reply& reply, bool withBody) {
    const char* url = reply.url->c_str();
    switch (reply.outcome) {
    case Outcome::RequestFailed:
        if (withBody) {
            xlog::loge("[%s]: %s failed, url=%s and json=%s", kName, name, url,
                       masked(reply.body).c_str());
        } else {
            xlog::loge("[%s]: %s failed, url=%s", kName, name, url);
        }
        break;
    case Outcome::EmptyReply:
        if (withBody) {
            xlog::loge("[%s]: %s failed, response==null. url=%s and json=%s", kName, name, url,
                       masked(reply.body).c_str());
        } else {
            xlog::loge("[%s]: %s failed, response==null. url=%s", kName, name, url);
        }
        break;
    case Outcome::NotAnObject:
        if (withBody) {
            xlog::loge("[%s]: %s failed, values==null. url=%s and json=%s", kName, name, url,
                       masked(reply.body).c_str());
        } else {
            xlog::loge("[%s]: %s failed, values==null. url=%s", kName, name, url);
        }
        break;
    case Outcome::ServerCode:
        xlog::loge("[%s]: %s failed, response=%s", kName, name, masked(reply.text).c_str());
        break;
    case Outcome::DataInvalid:
        xlog::loge("[%s]: %s failed, data invalid, response=%s", kName, name,
                   masked(reply.text).c_str());
        break;
    case Outcome::Ok: break;
    }
}

// Turns a reply that passed checkReply into a failed one. Its rescode was kOk until now, so a
// handler that skipped this step would report success for data it refused. The false return lets
// requireData pass the result straight on.
bool VmtResponseHandler::markDataInvalid(const char* name, Reply& reply) {
    reply.outcome = Outcome::DataInvalid;
    reply.rescode = vmt_result::kClientFailure;
    logFailure(name, reply, false);
    return false;
}

// Meant for a reply that has already passed checked(). With ObjectIfPresent a missing "data" is
// accepted, but an array, a string or a number is refused under both needs. On refusal the reply
// is already marked and logged, so the caller only has to report it.
bool VmtResponseHandler::requireData(const char* name, Reply& reply, DataNeed need) {
    const Json::Value& data = reply.data();
    if (data.isObject() || (need == DataNeed::ObjectIfPresent && data.isNull())) {
        return true;
    }
    return markDataInvalid(name, reply);
}

// The name and ending of the call are kept in members for the handlers to read, and parsed records
// are members too, so one reply has to be finished before the next is handed in.
void VmtResponseHandler::handleResponse(int code, int result, const std::string& url,
                                        const std::string& requestBody,
                                        const std::string& response) {
    CallInfo info{};
    // An unknown code ends here with no log line and no callback.
    if (!callInfo(code, info)) {
        return;
    }
    m_name = info.name;
    m_withBody = info.ending == Ending::WithBody;
    // Holds pointers to this method's own arguments. That works because the handlers run to their
    // end before it returns.
    Reply reply = checkReply(result, url, requestBody, response);

    using namespace vmt_api;
    // Handlers that serve several calls also get the code, to choose the callback and the log
    // text. The codes here match those of callInfo, so the default is not reached.
    switch (code) {
    case kCreate: handleCreate(reply); break;
    case kJoin: handleJoin(reply); break;
    case kLeave: handleLeave(reply); break;
    case kPing: handlePing(reply); break;
    case kStartSharing:
    case kStopSharing: handleSharing(code, reply); break;
    case kSetMic:
    case kSetCamera: handleMicOrCamera(code, reply); break;
    case kSetLock:
    case kSetRule:
    case kSetRole:
    case kKick:
    case kSetSpeaker: handleHostOperation(code, reply); break;
    case kQueryUsers:
    case kQueryVipUsers:
    case kQueryGuestUsers:
    case kQueryNormalUsers: handleQueryUsers(code, reply); break;
    case kQueryRules: handleQueryRules(reply); break;
    case kSendStatInfo: handleSendStatInfo(reply); break;
    // These four calls have no callback: their outcome is visible only in the log.
    case kReportIPInfo:
    case kStartCloudRecord:
    case kStopCloudRecord:
    case kRemoveBooking: handleLoggedOnly(code, reply); break;
    case kSendImMsg:
    case kBroadcastImMsg: handleIm(code, reply); break;
    case kAddBooking: handleAddBooking(reply); break;
    case kQueryBooking:
    case kQueryBookingByAid: handleBookingList(code, reply); break;
    case kVideoSelect:
    case kNotifyNet: handleVideoSelectOrNet(code, reply); break;
    case kCall: handleCall(reply); break;
    case kQueryUids:
    case kQueryNormalUids:
    case kQueryGuestUids: handleQueryUids(code, reply); break;
    case kQueryUsersByUids: handleQueryUsersByUids(reply); break;
    case kRecordAclRequest:
    case kRecordAclApprove:
    case kRecordAclQuery: handleRecordAcl(code, reply); break;
    case kHandRequest:
    case kHandApprove: handleHand(code, reply); break;
    case kQueryUserCount: handleQueryUserCount(reply); break;
    case kSetUserName: handleSetUserName(reply); break;
    default: break;
    }
}

// Judges the outcome alone and logs a failure with the name and ending set by handleResponse. The
// shape of "data" is a separate question for requireData, which has to come after this test.
bool VmtResponseHandler::checked(Reply& reply) {
    if (!reply.ok()) {
        logFailure(m_name, reply, m_withBody);
        return false;
    }
    return true;
}

// All values come from one snapshot, so they belong to the same moment. Callers must have stored
// the new mid and server address in the context first, or the channel would be opened with the
// previous ones.
void VmtResponseHandler::restartEventChannel() {
    const VmtContextValues ctx = m_context.snapshot();
    m_session.restartEventChannel(ctx.mid, ctx.uid, ctx.dt, ctx.cookie, ctx.device,
                                  ctx.serverAddress);
}

// Works in a fixed order: judge the reply, fill the context, start the pings, tell the listener,
// then restart the event channel. Nothing in the context or in m_meeting changes until the reply
// has been accepted.
void VmtResponseHandler::handleCreate(Reply& reply) {
    // The first three tests have no line of their own: the request engine has logged each try.
    if (reply.outcome == Outcome::ServerCode) {
        logFailure(m_name, reply, m_withBody);
    }
    // A meeting without its id is no meeting: that reply is a failure, never mid 0.
    if (reply.ok() && requireData(m_name, reply, DataNeed::Required)) {
        // Read into a copy: a refused reply must not leave its servers behind for the next one.
        VmtMeetingItem meeting = m_meeting;
        parseMeetingItem(reply.data(), meeting);
        if (meeting.id == 0) {
            markDataInvalid(m_name, reply);
        } else {
            m_meeting = meeting;
        }
    }
    // Asked a second time because requireData and the id check may have turned an accepted reply
    // into a refused one in between.
    if (!reply.ok()) {
        // The session hears of the refusal before the listener does, so its state is settled by
        // the time the callback runs.
        m_session.meetingRefused();
        notify([&](IVmtListener& l) { l.onCreate(reply.rescode, nullptr, kNull); });
        return;
    }
    // Has to precede startPing and restartEventChannel, which work for the meeting named in the
    // context.
    m_context.setMid(m_meeting.id);
    // A reply without servers leaves the address already in the context in use.
    if (!m_meeting.servers.empty()) {
        m_context.setServerAddress(m_meeting.servers);
    }
    // Left before the answer came: the meeting is reported, but no session starts.
    const bool stay = m_session.meetingAnswered(m_meeting.id);
    // The answer of meetingAnswered is kept, because it governs two steps: the pings before the
    // callback and the event channel after it.
    if (stay) {
        m_session.startPing();
    }
    const VmtContextValues ctx = m_context.snapshot();
    xlog::logi("[%s]: create meeting, uid/dt/device/mid=%llu/%d/%s/%llu/code=%s", kName,
               static_cast<unsigned long long>(ctx.uid), ctx.dt, ctx.device.c_str(),
               static_cast<unsigned long long>(m_meeting.id), m_meeting.code.c_str());
    notify([&](IVmtListener& l) { l.onCreate(vmt_result::kOk, &m_meeting, kNull); });
    // Comes after the callback, so the listener has been told of the meeting before the channel
    // that brings its events is restarted.
    if (stay) {
        restartEventChannel();
    }
}

// Parses and checks all parts of the reply into locals first, and only then touches the session,
// the context and the member records. A refused join therefore leaves all of those as they were.
void VmtResponseHandler::handleJoin(Reply& reply) {
    // The mid reported to the listener is the one in the context on entry, not one from the reply,
    // so it is known for failures too.
    const VmtContextValues entry = m_context.snapshot();
    const uint64_t mid = entry.mid;
    // Captures the reply by reference and reads its code when called, so a code changed by
    // markDataInvalid in the meantime is the one reported.
    auto fail = [&]() {
        notify([&](IVmtListener& l) {
            l.onJoin(reply.rescode, mid, 0, nullptr, nullptr, {}, {}, kNull, 0);
        });
    };
    // Logged before the reply is judged, so a refused join leaves its text in the log as well. The
    // two outcomes left out have no reply worth printing.
    if (reply.outcome != Outcome::RequestFailed && reply.outcome != Outcome::EmptyReply) {
        xlog::logi("[%s]: join meeting, uid=%llu, mid=%llu, res=%s", kName,
                   static_cast<unsigned long long>(entry.uid), static_cast<unsigned long long>(mid),
                   masked(reply.text).c_str());
    }
    if (!checked(reply) || !requireData(m_name, reply, DataNeed::Required)) {
        fail();
        return;
    }
    const Json::Value& data = reply.data();
    const Json::Value& meetingNode = JsonUtil::getMember(data, "vmt");
    const Json::Value& sharingNode = JsonUtil::getMember(data, "sharing");
    const Json::Value& usersNode = JsonUtil::getMember(data, "users");
    const Json::Value& rulesNode = JsonUtil::getMember(data, "rules");
    // Without its meeting record a join cannot be used: the record selects the media engines.
    std::vector<std::unique_ptr<VmtUserItem>> users;
    std::vector<std::unique_ptr<VmtRuleItem>> rules;
    // The meeting record is required and the sharing record may be missing, but neither may be of
    // another kind. Missing users or rules count as empty lists, while a member that is no array
    // refuses the whole join.
    if (!meetingNode.isObject() || !(sharingNode.isNull() || sharingNode.isObject()) ||
        !readItems(usersNode, "users", parseUserItem, users) ||
        !readItems(rulesNode, "rules", parseRuleItem, rules)) {
        markDataInvalid(m_name, reply);
        fail();
        return;
    }

    // Taken from the request that was sent, not from the reply: the body is parsed again for its
    // "flag". This keeps the answer tied to this very join.
    const bool guest = JsonUtil::getJsonUInt32(JsonUtil::getMember(
                           JsonUtil::fromStringToValue(*reply.body), "flag")) == kGuestFlag;
    // Left before the answer came: the join is reported, but no session starts.
    const bool stay = m_session.meetingAnswered(mid);
    // The guest state and the ping interval are set before the pings start, so that the first ping
    // already goes by them.
    if (stay) {
        m_context.setGuest(guest);
        m_session.setPingInterval(guest);
        m_session.startPing();
    }

    const uint64_t stamp = JsonUtil::getJsonUInt64(JsonUtil::getMember(data, "stamp"));
    // Read in 64 bits and then cut to the low 32 for the callback: 4294967297 would arrive as 1.
    const uint32_t userCount =
        static_cast<uint32_t>(JsonUtil::getJsonUInt64(JsonUtil::getMember(data, "userCount")));
    xlog::logi("[%s]: usersNode.size=%d, rulesNode.size=%d userCount=%d", kName,
               static_cast<int>(users.size()), static_cast<int>(rules.size()),
               static_cast<int>(userCount));
    for (const auto& rule : rules) {
        xlog::logi("[%s]: join meeting, Item-cts=%llu", kName,
                   static_cast<unsigned long long>(rule->cts));
    }
    // Parsed straight into the member, without the copy that create makes, because no later check
    // can refuse this reply.
    parseMeetingItem(meetingNode, m_meeting);
    parseSharingItem(sharingNode, m_sharing);
    // Must come before restartEventChannel, which takes the server address from the context.
    if (!m_meeting.servers.empty()) {
        m_context.setServerAddress(m_meeting.servers);
    }
    // The count is passed beside the user list as a value of its own, read from "userCount" and
    // not derived from the number of records.
    notify([&](IVmtListener& l) {
        l.onJoin(vmt_result::kOk, mid, stamp, &m_meeting, &m_sharing, pointersOf(users),
                 pointersOf(rules), nullptr, userCount);
    });
    if (stay) {
        restartEventChannel();
    }
}

// Only an accepted leave ends the session state here. After a failure the mid and the event
// channel stay as they are, so the client still counts as being in the meeting.
void VmtResponseHandler::handleLeave(Reply& reply) {
    if (!checked(reply)) {
        notify([&](IVmtListener& l) { l.onLeave(reply.rescode, nullptr, kNull); });
        return;
    }
    xlog::logi("[%s]: leave meeting succeed, response=%s", kName, masked(reply.text).c_str());
    // The server has let the client go whatever else the reply holds.
    parseMeetingItem(reply.data(), m_meeting);
    notify([&](IVmtListener& l) { l.onLeave(vmt_result::kOk, &m_meeting, kNull); });
    xlog::logi("[%s]: leave meeting, quit websocket thread", kName);
    // A mid of 0 means no meeting. A ping reply that comes in late compares its events with this
    // value, so events of the meeting just left are dropped.
    m_context.setMid(0);
    m_session.stopEventChannel();
}

// Unlike the other handlers it treats a server code as a usable reply: events are read, the pings
// may be stopped, and the code is reported together with the events. Only a reply that could not
// be read at all takes the short way out.
void VmtResponseHandler::handlePing(Reply& reply) {
    const VmtContextValues ctx = m_context.snapshot();
    // Building the ping body raised the tick, so the ping being answered is one behind: a tick of
    // 8 in the context is reported as 7.
    const uint32_t pingCount = static_cast<uint32_t>(ctx.pingTick - 1);
    if (reply.outcome != Outcome::Ok && reply.outcome != Outcome::ServerCode) {
        logFailure(m_name, reply, m_withBody);
        notify([&](IVmtListener& l) {
            l.onPing(reply.rescode, ctx.uid, static_cast<uint32_t>(ctx.dt), pingCount, {}, nullptr);
        });
        return;
    }
    // Events queued for the client ride on every ping reply, whatever its code; only those of
    // the current meeting are passed on.
    std::vector<std::unique_ptr<VmtEventItem>> events;
    // The result is ignored on purpose: an "events" member of the wrong kind is logged by the
    // helper, and the ping is still reported, with no events.
    forEachObject(JsonUtil::getMember(reply.data(), "events"), "events",
                  [&](const Json::Value& node) {
                      auto event = std::make_unique<VmtEventItem>();
                      parseEventItem(node, *event);
                      // An event of another meeting stays with its unique_ptr and is freed at the
                      // end of this lambda.
                      if (event->mid == ctx.mid) {
                          events.push_back(std::move(event));
                      }
                  });
    xlog::logi("[%s]: ping meeting, response=%s", kName, masked(reply.text).c_str());
    const int code = reply.rescode;
    // Runs before the callback, so the pings are already stopped when the listener learns of the
    // code.
    for (uint32_t stopCode : kPingStopCodes) {
        if (static_cast<uint32_t>(code) == stopCode) {
            m_session.stopPing();
        }
    }
    if (code != vmt_result::kOk && code != kPingKeptCode) {
        xlog::loge("[%s]: ping meeting failed, response=%s", kName, masked(reply.text).c_str());
    }
    // Ownership of the events passes to the listener, which has to free them. They are released
    // inside the callback and not before, so if the gate does not run it, the unique_ptrs still
    // hold the events and free them on return.
    m_gate.call([&](IVmtListener& listener) {
        std::vector<VmtEventItem*> handedOver;
        // Room is made before the first release, so push_back needs no allocation and cannot throw
        // while a released pointer has no owner.
        handedOver.reserve(events.size());
        for (auto& event : events) {
            handedOver.push_back(event.release());
        }
        listener.onPing(code, ctx.uid, static_cast<uint32_t>(ctx.dt), pingCount,
                        std::move(handedOver), nullptr);
    });
}

// Starting needs a sharing record in the reply, since its id is used afterwards. Stopping also
// accepts a reply without "data", but still refuses data of another kind.
void VmtResponseHandler::handleSharing(int code, Reply& reply) {
    const bool start = code == vmt_api::kStartSharing;
    auto report = [&](int rescode, VmtSharingItem* sharing, const char* msg) {
        notify([&](IVmtListener& l) {
            start ? l.onStartSharing(rescode, sharing, msg)
                  : l.onStopSharing(rescode, sharing, msg);
        });
    };
    if (!checked(reply) ||
        !requireData(m_name, reply, start ? DataNeed::Required : DataNeed::ObjectIfPresent)) {
        const char* msg = "";
        // Reads the outcome after both checks, so data refused by requireData gets its own text.
        // The messages are literals, so the pointer stays good during the callback.
        switch (reply.outcome) {
        case Outcome::RequestFailed:
            msg = start ? "start sharing failed, http post fail."
                        : "stop sharing failed, http post fail.";
            break;
        case Outcome::EmptyReply:
            msg = start ? "start sharing failed, response==null."
                        : "stop sharing failed, response==null.";
            break;
        case Outcome::NotAnObject:
            msg = start ? "start sharing failed, parse json fail."
                        : "stop sharing failed, parse json fail.";
            break;
        case Outcome::ServerCode:
            msg = start ? "start sharing failed, rescode!=0" : "stop sharing failed, rescode!=0";
            break;
        case Outcome::DataInvalid:
            msg = start ? "start sharing failed, data invalid."
                        : "stop sharing failed, data invalid.";
            break;
        case Outcome::Ok: break;
        }
        report(reply.rescode, nullptr, msg);
        return;
    }
    parseSharingItem(reply.data(), m_sharing);
    // The ping carries the sharing id in 32 bits.
    m_context.setShareId(static_cast<int32_t>(static_cast<uint32_t>(m_sharing.id)));
    report(vmt_result::kOk, &m_sharing, start ? nullptr : kNull);
}

// Both calls return the member record of the client. The context takes the state from that record
// and not from the request, so the next ping repeats what the server has stored.
void VmtResponseHandler::handleMicOrCamera(int code, Reply& reply) {
    const bool mic = code == vmt_api::kSetMic;
    auto report = [&](int rescode, VmtUserItem* user) {
        notify([&](IVmtListener& l) {
            mic ? l.onSetMic(rescode, user, kNull) : l.onSetCamera(rescode, user, kNull);
        });
    };
    // Without the member record the state sent with every ping would be made up.
    if (!checked(reply) || !requireData(m_name, reply, DataNeed::Required)) {
        report(reply.rescode, nullptr);
        return;
    }
    if (!mic) {
        xlog::logi("[%s]: set camera succeed, response=%s", kName, masked(reply.text).c_str());
    }
    // The same member record is reused by the set role call, so a listener must not count on its
    // contents after the callback.
    parseUserItem(reply.data(), m_user);
    if (mic) {
        m_context.setMic(static_cast<int32_t>(m_user.mic));
    } else {
        m_context.setCamera(static_cast<int32_t>(m_user.camera));
    }
    report(vmt_result::kOk, &m_user);
}

// Failures and successes take different ways: a failure goes to the callback of its operation with
// a null record, a success has no callback at all. Five codes lead here, so the default branches
// stand for set speaker.
void VmtResponseHandler::handleHostOperation(int code, Reply& reply) {
    if (!checked(reply)) {
        notify([&](IVmtListener& l) {
            switch (code) {
            case vmt_api::kSetLock: l.onSetLock(reply.rescode, nullptr, kNull); break;
            case vmt_api::kSetRule: l.onSetRule(reply.rescode, nullptr, kNull); break;
            case vmt_api::kSetRole: l.onSetRole(reply.rescode, nullptr, kNull); break;
            case vmt_api::kKick: l.onKick(reply.rescode, nullptr, kNull); break;
            default: l.onSetSpeaker(reply.rescode, nullptr, kNull); break;
            }
        });
        return;
    }
    // A success is only logged: the meeting learns of the change through its room events. The
    // records still take the reply, since the meeting record's servers feeds the next create or
    // join.
    const std::string text = masked(reply.text);
    const Json::Value& data = reply.data();
    // Data that is no object does not fail the call. The server has already accepted the change,
    // so the record is merely left as it was.
    const bool hasData = data.isObject();
    switch (code) {
    case vmt_api::kSetLock:
        xlog::logi("[%s]: set lock succeed, response=%s", kName, text.c_str());
        if (hasData) {
            parseMeetingItem(data, m_meeting);
        }
        break;
    case vmt_api::kSetRule:
        xlog::logi("[%s]: set rule succeed, response=%s", kName, text.c_str());
        if (hasData) {
            parseRuleItem(data, m_rule);
        }
        break;
    case vmt_api::kSetRole:
        xlog::logi("[%s]: set role succeed, response=%s", kName, text.c_str());
        if (hasData) {
            parseUserItem(data, m_user);
        }
        break;
    case vmt_api::kKick:
        xlog::logi("[%s]: kick succeed, response=%s", kName, text.c_str());
        if (hasData) {
            parseMeetingItem(data, m_meeting);
        }
        break;
    default:
        xlog::logi("[%s]: Vmt setSpeaker succeed, response=%s", kName, text.c_str());
        if (hasData) {
            parseSpeakerItem(data, m_speaker);
        }
        break;
    }
}

// Writes its own failure lines instead of using checked(), so that the log shows which of the four
// queries failed.
void VmtResponseHandler::handleQueryUsers(int code, Reply& reply) {
    const int kind = queryUsersKind(code);
    const char* url = reply.url->c_str();
    // Returns nothing, so "return fail();" reports and leaves the method in one statement. The
    // code is read from the reply at the time of the call.
    auto fail = [&]() {
        notify([&](IVmtListener& l) { l.onQueryUsers(reply.rescode, {}, kNull, kind); });
    };
    switch (reply.outcome) {
    case Outcome::RequestFailed:
        xlog::loge("[%s]: query users eventType=%d failed, url=%s", kName, code, url);
        return fail();
    case Outcome::EmptyReply:
        xlog::loge("[%s]: query users  eventType=%d failed, response==null. url=%s", kName, code,
                   url);
        return fail();
    case Outcome::NotAnObject:
        xlog::loge("[%s]: query users eventType =%d failed, values==null. url=%s", kName, code,
                   url);
        return fail();
    case Outcome::ServerCode:
        xlog::loge("[%s]: query users eventType =%d failed, response=%s", kName, code,
                   masked(reply.text).c_str());
        return fail();
    default: break;
    }
    std::vector<std::unique_ptr<VmtUserItem>> users;
    if (!requireData(m_name, reply, DataNeed::ObjectIfPresent) ||
        !readItems(JsonUtil::getMember(reply.data(), "users"), "users", parseUserItem, users)) {
        // Two checks can lead here. requireData has already marked and logged the reply, readItems
        // has not, so a reply that is still ok needs marking; without the test a refusal would be
        // logged twice.
        if (reply.ok()) {
            markDataInvalid(m_name, reply);
        }
        return fail();
    }
    xlog::logi("[%s]: query users eventType =%d succeed, response=%s", kName, code,
               masked(reply.text).c_str());
    notify(
        [&](IVmtListener& l) { l.onQueryUsers(vmt_result::kOk, pointersOf(users), kNull, kind); });
}

// Like the user queries, it accepts a reply without "data" or "rules" as an empty list. The two
// checks are kept apart because only the second leaves the marking to this method.
void VmtResponseHandler::handleQueryRules(Reply& reply) {
    auto fail = [&]() {
        notify([&](IVmtListener& l) { l.onQueryRules(reply.rescode, {}, kNull); });
    };
    std::vector<std::unique_ptr<VmtRuleItem>> rules;
    if (!checked(reply) || !requireData(m_name, reply, DataNeed::ObjectIfPresent)) {
        return fail();
    }
    if (!readItems(JsonUtil::getMember(reply.data(), "rules"), "rules", parseRuleItem, rules)) {
        markDataInvalid(m_name, reply);
        return fail();
    }
    xlog::logi("[%s]: query rules succeed, response=%s", kName, masked(reply.text).c_str());
    notify([&](IVmtListener& l) { l.onQueryRules(vmt_result::kOk, pointersOf(rules), kNull); });
}

// Nothing is reported to the listener, and a success leaves no line. The failure texts differ from
// those of logFailure, so checked() is not used.
void VmtResponseHandler::handleSendStatInfo(Reply& reply) {
    const char* url = reply.url->c_str();
    switch (reply.outcome) {
    case Outcome::RequestFailed:
        xlog::loge("[%s]: send stat info, url=%s and json=%s", kName, url,
                   masked(reply.body).c_str());
        break;
    case Outcome::EmptyReply:
        xlog::loge("[%s]: send stat info, response==null. url=%s and json=%s", kName, url,
                   masked(reply.body).c_str());
        break;
    case Outcome::NotAnObject:
        xlog::loge("[%s]: send stat info, values==null. url=%s and json=%s", kName, url,
                   masked(reply.body).c_str());
        break;
    case Outcome::ServerCode:
        xlog::loge("[%s]: send stat info failed, response=%s", kName, masked(reply.text).c_str());
        break;
    default: break;
    }
}

// A success of the ip info report falls to the default and is not logged. The other three calls
// get a line with the reply.
void VmtResponseHandler::handleLoggedOnly(int code, Reply& reply) {
    if (!checked(reply)) {
        return;
    }
    const std::string text = masked(reply.text);
    switch (code) {
    case vmt_api::kStartCloudRecord:
        xlog::logi("[%s]: startCloudRecord succeed, response=%s", kName, text.c_str());
        break;
    case vmt_api::kStopCloudRecord:
        xlog::logi("[%s]: stopCloudRecord succeed, response=%s", kName, text.c_str());
        break;
    case vmt_api::kRemoveBooking:
        xlog::logi("[%s]: removeBooking succeed, response=%s", kName, text.c_str());
        break;
    default: break;
    }
}

// Both message calls share one callback. A private message reaches it only on failure, a broadcast
// on failure and on success.
void VmtResponseHandler::handleIm(int code, Reply& reply) {
    if (!checked(reply)) {
        notify([&](IVmtListener& l) { l.onIm(reply.rescode, nullptr, kNull); });
        return;
    }
    const std::string text = masked(reply.text);
    if (code == vmt_api::kSendImMsg) {
        // A private message is not echoed.
        xlog::logi("[%s]: sendImMsg succeed, response=%s", kName, text.c_str());
        return;
    }
    xlog::logi("[%s]: broadcastImMsg succeed, response=%s", kName, text.c_str());
    // The echo is the message as sent: the request body, not the reply.
    parseImItem(JsonUtil::fromStringToValue(*reply.body), m_im);
    notify([&](IVmtListener& l) { l.onIm(vmt_result::kOk, &m_im, kNull); });
}

// The listener gets a record in both cases: after a failure it is a freshly constructed one, not a
// null pointer. It is a local, so the pointer ends with the callback.
void VmtResponseHandler::handleAddBooking(Reply& reply) {
    VmtBookingItem booking;
    if (!checked(reply) || !requireData(m_name, reply, DataNeed::Required)) {
        notify([&](IVmtListener& l) { l.onAddBooking(reply.rescode, &booking); });
        return;
    }
    xlog::logi("[%s]: addBooking succeed, response=%s", kName, masked(reply.text).c_str());
    parseBookingItem(reply.data(), booking);
    notify([&](IVmtListener& l) { l.onAddBooking(vmt_result::kOk, &booking); });
}

void VmtResponseHandler::handleBookingList(int code, Reply& reply) {
    const bool byAid = code == vmt_api::kQueryBookingByAid;
    std::vector<VmtBookingItem> bookings;
    uint64_t aid = 0;
    // Reads aid and bookings by reference when it runs. The early returns below therefore report
    // an empty list and an aid of 0.
    auto report = [&](int rescode) {
        notify([&](IVmtListener& l) {
            byAid ? l.onQueryBookingByAid(rescode, aid, bookings)
                  : l.onQueryBooking(rescode, bookings);
        });
    };
    if (!checked(reply)) {
        return report(reply.rescode);
    }
    const std::string text = masked(reply.text);
    if (byAid) {
        xlog::logi("[%s]: queryBookingByAid succeed, response=%s", kName, text.c_str());
    } else {
        xlog::logi("[%s]: queryBooking succeed, response=%s", kName, text.c_str());
    }
    // No bookings is an answer too: an empty or missing list reports success with no entries.
    const Json::Value& data = reply.data();
    // True for a missing "data" as well as for an empty object or array. The line is logged as a
    // failure, but the listener is told of a success.
    if (data.empty()) {
        xlog::loge("[%s]: queryBooking failed, dataNode empty, response=%s", kName, text.c_str());
        return report(vmt_result::kOk);
    }
    const Json::Value& list = JsonUtil::getMember(data, "bookings");
    if (!list.isArray()) {
        xlog::loge("[%s]: queryBooking failed, bookingsNode not array, response=%s", kName,
                   text.c_str());
        return report(vmt_result::kOk);
    }
    // The list is known to be an array at this point, so the result needs no check. Elements that
    // are no objects are left out of the answer.
    forEachObject(list, "bookings", [&](const Json::Value& node) {
        VmtBookingItem booking;
        parseBookingItem(node, booking);
        bookings.push_back(booking);
    });
    // The alias comes with the reply itself, beside "data".
    if (byAid) {
        aid = JsonUtil::getJsonUInt64(JsonUtil::getMember(reply.root, "aid"));
    }
    report(vmt_result::kOk);
}

// Neither callback takes any data, so the reply's "data" is not looked at and cannot fail the
// call.
void VmtResponseHandler::handleVideoSelectOrNet(int code, Reply& reply) {
    const int rescode = checked(reply) ? vmt_result::kOk : reply.rescode;
    notify([&](IVmtListener& l) {
        code == vmt_api::kVideoSelect ? l.onVideoSelect(rescode) : l.onNotifyNet(rescode);
    });
}

// The callback has to name the call it answers, so the callee and its OS are read back from the
// request body. This is done before the check, because failures report them too.
void VmtResponseHandler::handleCall(Reply& reply) {
    const Json::Value request = JsonUtil::fromStringToValue(*reply.body);
    const uint64_t callee = JsonUtil::getJsonUInt64(JsonUtil::getMember(request, "callee"));
    const uint32_t calleeOs = JsonUtil::getJsonUInt32(JsonUtil::getMember(request, "callee_os"));
    if (!checked(reply)) {
        // A reply that came back is handed up whole: a server code reaches the listener in it.
        const char* text = reply.outcome == Outcome::RequestFailed ? "" : reply.text->c_str();
        notify(
            [&](IVmtListener& l) { l.onCall(vmt_result::kClientFailure, callee, calleeOs, text); });
        return;
    }
    notify([&](IVmtListener& l) { l.onCall(vmt_result::kOk, callee, calleeOs, ""); });
}

void VmtResponseHandler::handleQueryUids(int code, Reply& reply) {
    const int kind = queryUidsKind(code);
    auto fail = [&]() {
        notify([&](IVmtListener& l) { l.onQueryUids(reply.rescode, {}, kNull, kind); });
    };
    if (!checked(reply) || !requireData(m_name, reply, DataNeed::ObjectIfPresent)) {
        return fail();
    }
    const Json::Value& list = JsonUtil::getMember(reply.data(), "uids");
    // A missing list is an answer with no uids; only a member of another kind is refused. The loop
    // below then simply finds nothing to visit in a null value.
    if (!list.isNull() && !list.isArray()) {
        markDataInvalid(m_name, reply);
        return fail();
    }
    xlog::logi("[%s]: query uids succeed, ntype=%d response=%s ", kName, kind,
               masked(reply.text).c_str());
    std::vector<uint64_t> uids;
    // Works on plain values, so forEachObject does not fit here: it would skip every number. Each
    // element adds one entry, which keeps the order and length of the list.
    for (const Json::Value& element : list) {
        uids.push_back(JsonUtil::getJsonUInt64(element));
    }
    notify([&](IVmtListener& l) { l.onQueryUids(vmt_result::kOk, uids, kNull, kind); });
}

void VmtResponseHandler::handleQueryUsersByUids(Reply& reply) {
    auto fail = [&]() {
        notify([&](IVmtListener& l) { l.onQueryUsersByUids(reply.rescode, {}, kNull); });
    };
    if (!checked(reply)) {
        return fail();
    }
    // None of the uids asked for is known: success with no members.
    if (reply.data().empty()) {
        xlog::loge("[%s]: query users by uids failed dataNode.empty(),  response=%s", kName,
                   masked(reply.text).c_str());
        notify([&](IVmtListener& l) { l.onQueryUsersByUids(vmt_result::kOk, {}, kNull); });
        return;
    }
    std::vector<std::unique_ptr<VmtUserItem>> users;
    if (!requireData(m_name, reply, DataNeed::Required) ||
        !readItems(JsonUtil::getMember(reply.data(), "users"), "users", parseUserItem, users)) {
        // As in handleQueryUsers, only a refusal by readItems still has to be marked; requireData
        // has done so itself.
        if (reply.ok()) {
            markDataInvalid(m_name, reply);
        }
        return fail();
    }
    xlog::logi("[%s]: query users by uids succeed, response=%s", kName, masked(reply.text).c_str());
    notify(
        [&](IVmtListener& l) { l.onQueryUsersByUids(vmt_result::kOk, pointersOf(users), kNull); });
}

// The request call reports only its result, so its data is not checked. Approve and query hand
// over a record and therefore need an object in "data"; after a failure that record is a freshly
// constructed one, not a null pointer.
void VmtResponseHandler::handleRecordAcl(int code, Reply& reply) {
    if (code == vmt_api::kRecordAclRequest) {
        const int rescode = checked(reply) ? vmt_result::kOk : reply.rescode;
        if (rescode == vmt_result::kOk) {
            xlog::loge("[%s]: record ACL request success, response=%s", kName,
                       masked(reply.text).c_str());
        }
        notify([&](IVmtListener& l) { l.onRecordAclRequest(rescode, kNull); });
        return;
    }
    const bool approve = code == vmt_api::kRecordAclApprove;
    VmtRecordAclItem acl;
    auto report = [&](int rescode) {
        notify([&](IVmtListener& l) {
            approve ? l.onRecordAclApprove(rescode, &acl, kNull)
                    : l.onRecordAclQuery(rescode, &acl, kNull);
        });
    };
    if (!checked(reply) || !requireData(m_name, reply, DataNeed::Required)) {
        return report(reply.rescode);
    }
    if (approve) {
        xlog::loge("[%s]: record ACL approve success, response=%s", kName,
                   masked(reply.text).c_str());
    } else {
        xlog::loge("[%s]: record ACL query success, response=%s", kName,
                   masked(reply.text).c_str());
    }
    parseRecordAclItem(reply.data(), acl);
    report(vmt_result::kOk);
}

// Only the result is reported, and the data of the reply is not checked. The two calls differ in
// the log text and the callback.
void VmtResponseHandler::handleHand(int code, Reply& reply) {
    const bool request = code == vmt_api::kHandRequest;
    const int rescode = checked(reply) ? vmt_result::kOk : reply.rescode;
    if (rescode == vmt_result::kOk) {
        if (request) {
            xlog::loge("[%s]: hand request success, response=%s", kName,
                       masked(reply.text).c_str());
        } else {
            xlog::loge("[%s]: hand approve success, response=%s", kName,
                       masked(reply.text).c_str());
        }
    }
    notify([&](IVmtListener& l) {
        request ? l.onHandRequest(rescode, kNull) : l.onHandApprove(rescode, kNull);
    });
}

// Both numbers are taken from "data", so a reply without that object is a failure. The zeros
// passed with a failure mean unknown, not an empty meeting, and the listener has to look at the
// code first.
void VmtResponseHandler::handleQueryUserCount(Reply& reply) {
    if (!checked(reply) || !requireData(m_name, reply, DataNeed::Required)) {
        notify([&](IVmtListener& l) { l.onQueryUserCount(reply.rescode, 0, 0, kNull); });
        return;
    }
    xlog::logi("[%s]: query user count succeed, response=%s", kName, masked(reply.text).c_str());
    const uint32_t count = JsonUtil::getJsonUInt32(JsonUtil::getMember(reply.data(), "count"));
    const uint32_t guests = JsonUtil::getJsonUInt32(JsonUtil::getMember(reply.data(), "guests"));
    notify([&](IVmtListener& l) { l.onQueryUserCount(vmt_result::kOk, count, guests, kNull); });
}

void VmtResponseHandler::handleSetUserName(Reply& reply) {
    // The server code case has a log text of its own; the remaining failures use the common lines,
    // with the request body.
    if (reply.outcome == Outcome::ServerCode) {
        xlog::loge("[%s]: set user failed, response=%s", kName, masked(reply.text).c_str());
    } else if (!reply.ok()) {
        logFailure(m_name, reply, m_withBody);
    }
    if (!reply.ok()) {
        // Every failure, a server code included, is reported as the client's.
        notify([&](IVmtListener& l) { l.onSetUserName(vmt_result::kClientFailure, kNull); });
        return;
    }
    xlog::logi("[%s]: set user name success!", kName);
    notify([&](IVmtListener& l) { l.onSetUserName(vmt_result::kOk, kNull); });
}
