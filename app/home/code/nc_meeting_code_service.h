// What the join-by-code panel needs of the meeting side: the network state, the code query and
// the current meeting's invite code and password. The program's one is the meeting adapter's;
// tests give their own.
#pragma once

#include <QString>

#include <string>

#include "nc_meeting_code_rules.h"

namespace kelo {
namespace code {

class IMeetingCodeService {
public:
    virtual ~IMeetingCodeService() = default;
    virtual bool isNetworkOnline() = 0;
    // Blocks until the room server has answered or the query gave up; called on a worker thread,
    // never on the GUI thread.
    virtual MeetingCodeAnswer resolve(const std::string& code) = 0;
    virtual QString inviteCode() = 0;
    virtual QString meetingPassword() = 0;
};

} // namespace code
} // namespace kelo
