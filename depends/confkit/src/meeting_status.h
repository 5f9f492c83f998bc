// The meeting status machine: which status each trigger leads to from each status, and the one
// setter through which the controller and the room-server handler move the status.
#pragma once

#include <cstdint>

namespace confkit {

class MeetingContext;
class MeetingEventMgr;

enum class StatusTrigger {
    Create,           // a create request goes out
    Join,             // a join or rejoin request goes out; refused while joining
    CreateFailed,     // the create reply: failure
    CreateOk,         // the create reply: success
    JoinFailed,       // the join reply: failure
    JoinOk,           // the join reply: success, media not both connected
    JoinOkWithMedia,  // the join reply: success with audio and video connected
    MediaJoin,        // the video session join starts; refused while joining or joined
    MediaJoinOk,      // the video session join result: success (from 3 or 5)
    MediaJoinFailed,  // the video session join result: failure (from 3 or 5)
    Leave,            // the leave
    Reset,            // the context reset after the leave
};

// The status the trigger leads to from status, or -1 when the machine refuses it there (a second
// join while joining, a reply that arrives for a request no longer pending).
int nextMeetingStatus(int status, StatusTrigger trigger);

// Stores status and raises the status event (type 5) when it changed and the context holds a
// meeting id; without one the change is stored and logged as an error. The event is raised with
// no lock held.
void setMeetingStatus(MeetingContext& context, MeetingEventMgr* events, int status);

// Applies trigger through setMeetingStatus; false (and nothing changed) when refused.
bool applyStatusTrigger(MeetingContext& context, MeetingEventMgr* events, StatusTrigger trigger);

}  // namespace confkit
