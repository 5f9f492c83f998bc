// The meeting-code query: the room server resolves a meeting code into the meeting id and the
// server list of the meeting. Blocks the calling thread for the whole HTTP exchange; each call
// uses its own HTTP client, so concurrent calls share nothing.
#pragma once

#include <cstdint>
#include <string>

#include "confkit_settings.h"

namespace confkit {

// Failure codes of the query itself, apart from the server's own codes.
constexpr int kCodeQueryNoAnswer = 2;     // the HTTP exchange failed
constexpr int kCodeQueryEmptyAnswer = 3;  // the server answered with an empty body
constexpr int kCodeQueryBadAnswer = 4;    // the answer is no JSON object with a "code"

// The outcome of a query: the meeting id and the result code apart, so that neither a failure
// nor a server code can pass for a meeting id.
struct CodeQueryResult {
    int code = kCodeQueryNoAnswer;  // 0: found; the server's code or one of the codes above
    uint64_t meetingId = 0;         // set only when code is 0
    std::string servers;            // "data"."servers"; set only when code is 0
    std::string reply;              // the text handed to the program
    bool ok() const { return code == 0; }
};

class VmtHelper {
public:
    // The reply text as the program receives it: the server's text when it is a JSON object with
    // a "code" (and, for code 0, a meeting id), otherwise {"code":n,"data":""} with n from above.
    static std::string getByCode(const ConfkitSettings& settings, uint64_t uid, int dt, const std::string& cookie,
                                 const std::string& code, int tenant);
    static CodeQueryResult queryByCode(const ConfkitSettings& settings, uint64_t uid, int dt,
                                       const std::string& cookie, const std::string& code, int tenant);
    // Reads a reply text; public for tests.
    static CodeQueryResult readReply(int httpResult, const std::string& reply);

    // The service environment from setAppInfo; the query's host does not depend on it.
    static void setEnv(int env);
    static int env();
};

}  // namespace confkit
