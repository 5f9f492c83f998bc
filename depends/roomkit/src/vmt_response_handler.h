// Turns every finished room-server call into context updates and one listener callback.
//
// Runs on the client's worker only, one reply at a time, so its records need no lock. A failed
// call reaches the listener once, with 2 (no usable reply) or the server's own code; a success
// reaches it only when the reply carries the data that the success needs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <json/value.h>

#include <roomkit/roomkit.h>

#include "vmt_listener_gate.h"

class VmtContext;
class VmtSessionControl;

class VmtResponseHandler {
public:
    VmtResponseHandler(VmtContext& context, VmtSessionControl& session, IVmtListener* listener);
    // The listener as the client's gate lets it through (see vmt_listener_gate.h).
    VmtResponseHandler(VmtContext& context, VmtSessionControl& session, VmtListenerGate& gate);

    // code: the API code; result: the request engine's result (0 when a reply was accepted);
    // requestBody: the body sent, or the URL again for a GET.
    void handleResponse(int code, int result, const std::string& url,
                        const std::string& requestBody, const std::string& response);

private:
    // Which reply test failed, in the order they run.
    enum class Outcome { Ok, RequestFailed, EmptyReply, NotAnObject, ServerCode, DataInvalid };

    struct Reply {
        Outcome outcome = Outcome::Ok;
        int rescode = 0;
        Json::Value root;
        const std::string* url = nullptr;
        const std::string* body = nullptr;
        const std::string* text = nullptr;
        bool ok() const { return outcome == Outcome::Ok; }
        const Json::Value& data() const;
    };

    enum class DataNeed { Required, ObjectIfPresent };

    static Reply checkReply(int result, const std::string& url, const std::string& requestBody,
                            const std::string& response);
    static void logFailure(const char* name, const Reply& reply, bool withBody);
    // Marks a reply whose code is 0 but whose content cannot be used; always false.
    static bool markDataInvalid(const char* name, Reply& reply);
    // A success whose "data" is no object (when required or present) becomes a client failure.
    static bool requireData(const char* name, Reply& reply, DataNeed need);
    // Logs a failed reply check with the call's own name; true when the reply passed.
    bool checked(Reply& reply);
    void restartEventChannel();

    void handleCreate(Reply& reply);
    void handleJoin(Reply& reply);
    void handleLeave(Reply& reply);
    void handlePing(Reply& reply);
    void handleSharing(int code, Reply& reply);
    void handleMicOrCamera(int code, Reply& reply);
    void handleHostOperation(int code, Reply& reply);
    void handleQueryUsers(int code, Reply& reply);
    void handleQueryRules(Reply& reply);
    void handleSendStatInfo(Reply& reply);
    void handleLoggedOnly(int code, Reply& reply);
    void handleIm(int code, Reply& reply);
    void handleAddBooking(Reply& reply);
    void handleBookingList(int code, Reply& reply);
    void handleVideoSelectOrNet(int code, Reply& reply);
    void handleCall(Reply& reply);
    void handleQueryUids(int code, Reply& reply);
    void handleQueryUsersByUids(Reply& reply);
    void handleRecordAcl(int code, Reply& reply);
    void handleHand(int code, Reply& reply);
    void handleQueryUserCount(Reply& reply);
    void handleSetUserName(Reply& reply);

    template <typename Call>
    void notify(Call&& call) {
        m_gate.call(call);
    }

    VmtContext& m_context;
    VmtSessionControl& m_session;
    std::unique_ptr<VmtListenerGate> m_ownGate;  // when made with a plain listener
    VmtListenerGate& m_gate;

    // The call in hand: its name in the log lines and whether its failure lines carry the body.
    const char* m_name = "";
    bool m_withBody = true;

    // Reused by every reply of their kind; the listener reads them during the callback only.
    VmtMeetingItem m_meeting;
    VmtImItem m_im;
    VmtUserItem m_user;
    VmtSharingItem m_sharing;
    VmtRuleItem m_rule;
    VmtSpeakerItem m_speaker;
};
