// What the room server sends the room client, through the functions that turn it into records:
// the replies to every API call (the reply handler, with the listener's records read in full),
// the event frames of the websocket and of the UDP fallback channel (one frame handler for both),
// and the item readers and checks on their own.
//
// The first byte picks the path and the API code. Event frames carry their event as Base64 text
// inside the frame; for half of the inputs the harness wraps the rest of the input that way
// itself, so mutations reach the event's JSON instead of breaking the Base64 first.
#include "vmt_context.h"
#include "vmt_item_reader.h"
#include "vmt_log_mask.h"
#include "vmt_mgr.h"
#include "vmt_response_handler.h"
#include "vmt_session_control.h"
#include "vmt_ws_channel.h"
#include "wire_manual.h"

#include <norvicore/http_client.h>
#include <norvicore/json_util.h>
#include <norvicore/text_util.h>
#include <roomkit/roomkit.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using wirefuzz::touch;

// Takes the length from size(), so bytes after an embedded zero are read too. The overload below
// stops at the first zero and counts a null pointer as 0.
uint32_t touchText(const std::string& text) { return touch(text.data(), text.size()); }
uint32_t touchText(const char* text) { return text ? touch(text, std::char_traits<char>::length(text)) : 0; }

// Gives 0 for a null record, so the listener below can pass on a pointer without checking it
// first. The sums are unsigned and may wrap, which is harmless because nobody compares them.
uint32_t touchItem(const VmtMeetingItem* m)
{
    return m ? touchText(m->code) + touchText(m->servers) + touchText(m->ppt_url) + touchText(m->video_url) : 0;
}
uint32_t touchItem(const VmtUserItem* u)
{
    return u ? touchText(u->device) + touchText(u->vurl) + touchText(u->net_data) + touchText(u->name) : 0;
}
uint32_t touchItem(const VmtEventItem* e) { return e ? touchText(e->data) + touchText(e->device) : 0; }

// Reads every record it is handed, and frees what becomes its own.
class Listener : public IVmtListener {
public:
    void onCreate(int, VmtMeetingItem* m, const char* msg) override { sum += touchItem(m) + touchText(msg); }
    void onJoin(int, uint64_t, uint64_t, VmtMeetingItem* m, VmtSharingItem*, std::vector<VmtUserItem*> users,
                std::vector<VmtRuleItem*>, const char* msg, uint32_t) override
    {
        sum += touchItem(m) + touchText(msg);
        for (const VmtUserItem* u : users)
            sum += touchItem(u);
    }
    void onLeave(int, VmtMeetingItem* m, const char* msg) override { sum += touchItem(m) + touchText(msg); }
    void onPing(int, uint64_t, uint32_t, uint32_t, std::vector<VmtEventItem*> events, const char* msg) override
    {
        sum += touchText(msg);
        // The event records belong to the listener once they arrive here, so each is freed after
        // its text has been read. The order matters: touchItem must come before the delete.
        for (VmtEventItem* e : events) {
            sum += touchItem(e);
            delete e;
        }
    }
    void onCall(int, uint64_t, uint32_t, const char* text) override { sum += touchText(text); }
    void onStartSharing(int, VmtSharingItem*, const char* msg) override { sum += touchText(msg); }
    void onStopSharing(int, VmtSharingItem*, const char* msg) override { sum += touchText(msg); }
    void onSetMic(int, VmtUserItem* u, const char* msg) override { sum += touchItem(u) + touchText(msg); }
    void onSetCamera(int, VmtUserItem* u, const char* msg) override { sum += touchItem(u) + touchText(msg); }
    void onSetRole(int, VmtUserItem* u, const char* msg) override { sum += touchItem(u) + touchText(msg); }
    void onSetLock(int, VmtMeetingItem* m, const char* msg) override { sum += touchItem(m) + touchText(msg); }
    void onSetRule(int, VmtRuleItem*, const char* msg) override { sum += touchText(msg); }
    void onSetType(int, VmtMeetingItem* m, const char* msg) override { sum += touchItem(m) + touchText(msg); }
    void onKick(int, VmtMeetingItem* m, const char* msg) override { sum += touchItem(m) + touchText(msg); }
    void onQueryUsers(int, const std::vector<VmtUserItem*>& users, const char* msg, int) override
    {
        sum += touchText(msg);
        for (const VmtUserItem* u : users)
            sum += touchItem(u);
    }
    void onQueryUids(int, const std::vector<uint64_t>& uids, const char* msg, int) override
    {
        sum += touchText(msg) + static_cast<uint32_t>(uids.size());
    }
    void onQueryUsersByUids(int, const std::vector<VmtUserItem*>& users, const char* msg) override
    {
        sum += touchText(msg);
        for (const VmtUserItem* u : users)
            sum += touchItem(u);
    }
    void onQueryUserCount(int, uint32_t, uint32_t, const char* msg) override { sum += touchText(msg); }
    void onQueryRules(int, const std::vector<VmtRuleItem*>& rules, const char* msg) override
    {
        sum += touchText(msg) + static_cast<uint32_t>(rules.size());
    }
    void onIm(int, VmtImItem*, const char* msg) override { sum += touchText(msg); }
    // Reads the record but does not free it, unlike onPing: the frame sink in the entry point
    // passes the address of an item it only has by reference.
    void onEvent(VmtEventItem* e) override { sum += touchItem(e); }
    void onSetSpeaker(int, VmtSpeakerItem*, const char* msg) override { sum += touchText(msg); }
    void onAddBooking(int, VmtBookingItem*) override {}
    void onQueryBooking(int, const std::vector<VmtBookingItem>& b) override { sum += static_cast<uint32_t>(b.size()); }
    void onQueryBookingByAid(int, uint64_t, const std::vector<VmtBookingItem>& b) override
    {
        sum += static_cast<uint32_t>(b.size());
    }
    void onRecordAclRequest(int, const char* msg) override { sum += touchText(msg); }
    void onRecordAclApprove(int, VmtRecordAclItem*, const char* msg) override { sum += touchText(msg); }
    void onRecordAclQuery(int, VmtRecordAclItem*, const char* msg) override { sum += touchText(msg); }
    void onHandRequest(int, const char* msg) override { sum += touchText(msg); }
    void onHandApprove(int, const char* msg) override { sum += touchText(msg); }
    void onNotifyNet(int) override {}
    void onVideoSelect(int) override {}
    void onSetUserName(int, const char* msg) override { sum += touchText(msg); }
    // Running total that gives the reads above a result to go to. It lives in a static listener,
    // so it carries over from input to input and says nothing about a single one.
    uint32_t sum = 0;
};

// Session control for the reply handler that starts no timer and opens no channel, so a reply is
// handled without side effects of its own. Every meeting id is answered with true, so the
// handler's course after a false answer is not reached from here.
class Session : public VmtSessionControl {
public:
    void startPing() override {}
    void stopPing() override {}
    void setPingInterval(bool) override {}
    // The strings the handler passes on are still read to their end, and the server text goes
    // through the address check. The results are dropped, since only the reading matters.
    void restartEventChannel(uint64_t, uint64_t, int32_t, const std::string& cookie, const std::string& device,
                             const std::string& server) override
    {
        touchText(cookie);
        touchText(device);
        isServerAddress(server);
    }
    void stopEventChannel() override {}
    bool meetingAnswered(uint64_t) override { return true; }
    void meetingRefused() override {}
};

// The API codes a reply can be tried with, 42 in all and with gaps, so the input picks a position
// and not a code. Adding, removing or moving an entry can change which code a saved input reaches.
const int kCodes[] = {1,  2,  3,  4,  5,  6,  8,  9,  10, 11, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                      26, 27, 28, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75};

// Hands the same parsed value to every item reader, so each one also meets objects shaped for
// another. Nothing checks the value first: text that is not valid JSON still goes on to the
// readers as whatever the JSON helper returned.
void readItems(const std::string& text)
{
    const Json::Value value = JsonUtil::fromStringToValue(text);
    VmtMeetingItem meeting;
    VmtUserItem user;
    VmtEventItem event;
    VmtSharingItem sharing;
    VmtRuleItem rule;
    VmtImItem im;
    VmtSpeakerItem speaker;
    VmtBookingItem booking;
    VmtIPInfoItem ip;
    VmtRecordAclItem acl;
    parseMeetingItem(value, meeting);
    parseUserItem(value, user);
    parseEventItem(value, event);
    parseSharingItem(value, sharing);
    parseRuleItem(value, rule);
    parseImItem(value, im);
    parseSpeakerItem(value, speaker);
    parseBookingItem(value, booking);
    parseIPInfoItem(value, ip);
    parseRecordAclItem(value, acl);
    // Only these three record types have a touchItem overload; the other items are parsed and then
    // dropped.
    touchItem(&meeting);
    touchItem(&user);
    touchItem(&event);
    // The address check and the secret mask take the raw text, not the parsed value, so they run
    // on input that is no JSON at all.
    isServerAddress(text);
    touchText(maskSecrets(text));
}

} // namespace

// Splits the input into the pick byte and the text, then runs one path. The low two bits choose
// it: 0 and 1 both mean an event frame, which gives frames half of the pick values, 2 means an API
// reply and 3 the item readers.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Static, which also lets the sink lambda below use it without a capture.
    static Listener listener;
    // The pick byte must exist before data[0] is read. An input of one byte is allowed and gives
    // an empty text.
    if (size == 0)
        return 0;
    const uint8_t pick = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    // Built anew for each input and filled with fixed values, so identity, address and meeting id
    // do not depend on the input.
    VmtContext context("users.example.test");
    context.setIdentity(1001, 1, "cookie-value", 1, "device-1", 0, 0);
    context.setBaseUrl("https://room.example.test");
    context.setMid(4242);
    switch (pick % 4) {
    case 0:
    case 1: {
        // One frame as either channel hands it over; the sink is the manager's event step.
        VmtThread channel(context, [](VmtEventItem& item) { listener.onEvent(&item); });
        // With the top bit set the text becomes the event inside a well-formed frame: the text {}
        // is sent as data "e30=". Without it the text is the whole frame, which reaches broken
        // JSON, other commands and bad Base64.
        if (pick & 0x80) {
            Json::Value frame;
            frame["command"] = "event";
            frame["data"] = Base64Helper::encode(text);
            channel.handle_message(JsonUtil::toString(frame));
        } else {
            channel.handle_message(text);
        }
        break;
    }
    case 2: {
        // Declared before the handler that is given it, so it is destroyed after the handler.
        Session session;
        VmtResponseHandler handler(context, session, &listener);
        // The shift drops the path bits and leaves 0 to 63, and the remainder folds that onto the
        // table. The two top bits used below are also part of this position: pick 0xC2 gives 48,
        // which folds to 6 and so to code 8, with status 403 and the computed result passed on.
        const int code = kCodes[(pick >> 2) % (sizeof kCodes / sizeof kCodes[0])];
        // The request engine reads an error status's body first: a service refusal counts as an answer.
        const int result = kelo::video::serviceResult(400 + (pick & 0x80 ? 3 : 0), text) == 0 ? 0 : 5;
        // Without bit 0x40 the handler is told 0 whatever the body says, so error bodies also go
        // through the success course. With it the handler gets 0 or 5, depending on how
        // serviceResult reads the body.
        handler.handleResponse(code, (pick & 0x40) ? result : 0, "https://room.example.test/api", "{}", text);
        VmtMgr::checkResponseValid(code, text);
        break;
    }
    // The upper six bits of the pick byte have no effect on this path.
    case 3: readItems(text); break;
    }
    return 0;
}
