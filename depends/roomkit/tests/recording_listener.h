// Test doubles of the reply handling: a listener and a session control that record every call.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <roomkit/roomkit.h>

#include "vmt_session_control.h"

// One callback as the listener saw it.
struct ListenerCall {
    std::string name;
    // The callback's code once recorded; -1 marks a ListenerCall that was never filled.
    int rescode = -1;
    std::string msg;      // "(null)" when no text was passed
    bool record = false;  // a record pointer was passed
};

// Every callback first appends a line to calls through add(), then many copy what they were given
// into the fields below, so a test can look at it after the callback has returned. A later
// callback overwrites those fields, while calls keeps the full history. A null record leaves the
// earlier copy in place, so check the record flag before trusting a field. There is no locking
// here.
class RecordingListener : public IVmtListener {
public:
    // In order of arrival and never cleared here.
    std::vector<ListenerCall> calls;

    // Copies of what the last callbacks carried.
    VmtMeetingItem meeting;
    // Set by onJoin and onStartSharing; onStopSharing leaves it alone.
    VmtSharingItem sharing;
    // Set by onSetMic and onSetCamera, but not by onSetRole.
    VmtUserItem user;
    VmtImItem im;
    VmtRecordAclItem acl;
    VmtBookingItem booking;
    // Shared by onJoin, onQueryUsers and onQueryUsersByUids; the latest of them wins.
    std::vector<VmtUserItem> users;
    // Shared by onJoin and onQueryRules.
    std::vector<VmtRuleItem> rules;
    std::vector<std::unique_ptr<VmtEventItem>> events;  // handed over by onPing
    std::vector<uint64_t> uids;
    std::vector<VmtBookingItem> bookings;
    // Zero also means that the callback has not come yet, so a test that expects 0 should look at
    // calls too.
    uint64_t mid = 0, stamp = 0, aid = 0, callee = 0, pingUid = 0;
    uint32_t userCount = 0, pingCount = 0, pingDt = 0, count = 0, guests = 0, calleeOs = 0;
    // Shared by onQueryUsers and onQueryUids; -1 until one of them has run.
    int kind = -1;
    std::string callText;

    void onCreate(int rescode, VmtMeetingItem* m, const char* msg) override {
        add("onCreate", rescode, msg, m);
        if (m)
            meeting = *m;
    }
    void onJoin(int rescode, uint64_t joinMid, uint64_t joinStamp, VmtMeetingItem* m,
                VmtSharingItem* s, std::vector<VmtUserItem*> us, std::vector<VmtRuleItem*> rs,
                const char* msg, uint32_t joinUserCount) override {
        add("onJoin", rescode, msg, m);
        // The numbers are taken over whatever rescode says, so a failed join overwrites them as
        // well.
        mid = joinMid;
        stamp = joinStamp;
        userCount = joinUserCount;
        if (m)
            meeting = *m;
        if (s)
            sharing = *s;
        // Replaces the list instead of adding to it: a join with three users followed by one with
        // two leaves two. The pointers are dereferenced unchecked and must not be null.
        users.clear();
        for (VmtUserItem* u : us) users.push_back(*u);
        rules.clear();
        for (VmtRuleItem* r : rs) rules.push_back(*r);
    }
    void onLeave(int rescode, VmtMeetingItem* m, const char* msg) override {
        // Only the presence of the meeting is noted; the meeting field keeps its earlier value.
        add("onLeave", rescode, msg, m);
    }
    void onPing(int rescode, uint64_t uid, uint32_t dt, uint32_t count_,
                std::vector<VmtEventItem*> es, const char* msg) override {
        add("onPing", rescode, msg, nullptr);
        pingUid = uid;
        pingDt = dt;
        pingCount = count_;
        // Destroys the events of the previous ping, so pointers to them must not be kept across
        // pings.
        events.clear();
        // Takes ownership, unlike the users and rules, which are copied. Each event must come from
        // new, appear once in the list and be deleted by nobody else.
        for (VmtEventItem* e : es) events.emplace_back(e);
    }
    void onCall(int rescode, uint64_t c, uint32_t os, const char* text) override {
        // This callback has no message, so msg is recorded as "(null)"; its text goes to callText
        // instead.
        add("onCall", rescode, nullptr, nullptr);
        callee = c;
        calleeOs = os;
        // A std::string must not be built from a null pointer, hence the substitute.
        callText = text ? text : "(null)";
    }
    void onStartSharing(int rescode, VmtSharingItem* s, const char* msg) override {
        add("onStartSharing", rescode, msg, s);
        if (s)
            sharing = *s;
    }
    void onStopSharing(int rescode, VmtSharingItem* s, const char* msg) override {
        add("onStopSharing", rescode, msg, s);
    }
    void onSetMic(int rescode, VmtUserItem* u, const char* msg) override {
        add("onSetMic", rescode, msg, u);
        if (u)
            user = *u;
    }
    void onSetCamera(int rescode, VmtUserItem* u, const char* msg) override {
        add("onSetCamera", rescode, msg, u);
        if (u)
            user = *u;
    }
    void onSetRole(int rescode, VmtUserItem* u, const char* msg) override {
        add("onSetRole", rescode, msg, u);
    }
    void onSetLock(int rescode, VmtMeetingItem* m, const char* msg) override {
        add("onSetLock", rescode, msg, m);
    }
    void onSetRule(int rescode, VmtRuleItem* r, const char* msg) override {
        add("onSetRule", rescode, msg, r);
    }
    void onSetType(int rescode, VmtMeetingItem* m, const char* msg) override {
        add("onSetType", rescode, msg, m);
    }
    void onKick(int rescode, VmtMeetingItem* m, const char* msg) override {
        add("onKick", rescode, msg, m);
    }
    void onQueryUsers(int rescode, const std::vector<VmtUserItem*>& us, const char* msg,
                      int k) override {
        add("onQueryUsers", rescode, msg, nullptr);
        kind = k;
        users.clear();
        for (VmtUserItem* u : us) users.push_back(*u);
    }
    void onQueryUids(int rescode, const std::vector<uint64_t>& list, const char* msg,
                     int k) override {
        add("onQueryUids", rescode, msg, nullptr);
        kind = k;
        // The ids are plain values, so assigning the vector replaces the old list in one step.
        uids = list;
    }
    void onQueryUsersByUids(int rescode, const std::vector<VmtUserItem*>& us,
                            const char* msg) override {
        add("onQueryUsersByUids", rescode, msg, nullptr);
        users.clear();
        for (VmtUserItem* u : us) users.push_back(*u);
    }
    void onQueryUserCount(int rescode, uint32_t c, uint32_t g, const char* msg) override {
        add("onQueryUserCount", rescode, msg, nullptr);
        count = c;
        guests = g;
    }
    void onQueryRules(int rescode, const std::vector<VmtRuleItem*>& rs, const char* msg) override {
        add("onQueryRules", rescode, msg, nullptr);
        rules.clear();
        for (VmtRuleItem* r : rs) rules.push_back(*r);
    }
    void onIm(int rescode, VmtImItem* i, const char* msg) override {
        add("onIm", rescode, msg, i);
        if (i)
            im = *i;
    }
    // The event brings no result code, so 0 is recorded. The pointer is only tested for null,
    // neither kept nor deleted, in contrast to the events of onPing.
    void onEvent(VmtEventItem* e) override { add("onEvent", 0, nullptr, e); }
    void onSetSpeaker(int rescode, VmtSpeakerItem* s, const char* msg) override {
        add("onSetSpeaker", rescode, msg, s);
    }
    void onAddBooking(int rescode, VmtBookingItem* b) override {
        add("onAddBooking", rescode, nullptr, b);
        if (b)
            booking = *b;
    }
    void onQueryBooking(int rescode, const std::vector<VmtBookingItem>& bs) override {
        add("onQueryBooking", rescode, nullptr, nullptr);
        // The bookings arrive by value, so this copy holds no pointers to the caller's items.
        bookings = bs;
    }
    void onQueryBookingByAid(int rescode, uint64_t a,
                             const std::vector<VmtBookingItem>& bs) override {
        add("onQueryBookingByAid", rescode, nullptr, nullptr);
        aid = a;
        bookings = bs;
    }
    void onRecordAclRequest(int rescode, const char* msg) override {
        add("onRecordAclRequest", rescode, msg, nullptr);
    }
    void onRecordAclApprove(int rescode, VmtRecordAclItem* a, const char* msg) override {
        add("onRecordAclApprove", rescode, msg, a);
        // The same field is written by onRecordAclQuery; the name in calls tells which of the two
        // came last.
        if (a)
            acl = *a;
    }
    void onRecordAclQuery(int rescode, VmtRecordAclItem* a, const char* msg) override {
        add("onRecordAclQuery", rescode, msg, a);
        if (a)
            acl = *a;
    }
    void onHandRequest(int rescode, const char* msg) override {
        add("onHandRequest", rescode, msg, nullptr);
    }
    void onHandApprove(int rescode, const char* msg) override {
        add("onHandApprove", rescode, msg, nullptr);
    }
    void onNotifyNet(int rescode) override { add("onNotifyNet", rescode, nullptr, nullptr); }
    void onVideoSelect(int rescode) override { add("onVideoSelect", rescode, nullptr, nullptr); }
    void onSetUserName(int rescode, const char* msg) override {
        add("onSetUserName", rescode, msg, nullptr);
    }

private:
    // Taking the record as const void* lets one function accept every item type, as only null or
    // not null matters. A null msg becomes "(null)" and so stays apart from an empty one:
    // onCreate(0, nullptr, "") is stored as "onCreate", 0, "", false.
    void add(const char* name, int rescode, const char* msg, const void* record) {
        calls.push_back({name, rescode, msg ? msg : "(null)", record != nullptr});
    }
};

// Writes every recorded request into one list of strings, so a test can compare the order across
// different methods, such as stopPing before stopChannel.
class RecordingSession : public VmtSessionControl {
public:
    std::vector<std::string> calls;

    void startPing() override { calls.push_back("startPing"); }
    void stopPing() override { calls.push_back("stopPing"); }
    void setPingInterval(bool guest) override {
        calls.push_back(guest ? "interval:guest" : "interval:member");
    }
    void restartEventChannel(uint64_t mid, uint64_t uid, int32_t dt, const std::string& cookie,
                             const std::string& device, const std::string& server) override {
        // Joins all arguments with colons: mid 5, uid 42, dt 3, cookie c, device d and server s:80
        // give "restart:5:42:3:c:d:s:80". Compare the whole string, since a server with a port
        // brings a colon of its own.
        calls.push_back("restart:" + std::to_string(mid) + ":" + std::to_string(uid) + ":" +
                        std::to_string(dt) + ":" + cookie + ":" + device + ":" + server);
    }
    void stopEventChannel() override { calls.push_back("stopChannel"); }
    // No leave is ever asked here: every answer starts its session.
    bool meetingAnswered(uint64_t) override { return true; }
    // Leaves no entry in calls, so a test cannot see a refusal through this class.
    void meetingRefused() override {}
};
