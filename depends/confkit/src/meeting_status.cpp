/*
 * Moves the meeting status in two steps: a pure table gives the next status for a trigger, and a
 * compare-and-swap loop stores it only while the status it was computed from still holds. Both
 * setters end in one announce step, which logs the change and fires the event after the new status
 * is stored.
 */
#include "meeting_status.h"

#include <journal/xlog.h>

#include <confkit/meeting_types.h>

#include "meeting_context.h"
#include "meeting_event_mgr.h"

namespace confkit {

int nextMeetingStatus(int status, StatusTrigger trigger)
{
    switch (trigger) {
    case StatusTrigger::Create:
        return MEETING_STATUS_JOINING;
    case StatusTrigger::Join:
        return status == MEETING_STATUS_JOINING ? -1 : MEETING_STATUS_JOINING;
    case StatusTrigger::CreateFailed:
        return status == MEETING_STATUS_JOINING ? MEETING_STATUS_IDLE : -1;
    case StatusTrigger::CreateOk:
        return status == MEETING_STATUS_JOINING ? MEETING_STATUS_IN_ROOM : -1;
    case StatusTrigger::JoinFailed:
        return status == MEETING_STATUS_JOINING ? MEETING_STATUS_JOIN_FAILED : -1;
    case StatusTrigger::JoinOk:
        return status == MEETING_STATUS_JOINING ? MEETING_STATUS_IN_ROOM : -1;
    case StatusTrigger::JoinOkWithMedia:
        return status == MEETING_STATUS_JOINING ? MEETING_STATUS_IN_MEETING : -1;
    case StatusTrigger::MediaJoin:
        return status == MEETING_STATUS_MEDIA_JOINING || status == MEETING_STATUS_IN_MEETING
                   ? -1
                   : MEETING_STATUS_MEDIA_JOINING;
    // The join answer settles the room status after the session join began, so the session's
    // result may find the meeting in the room (3) as well as media joining (5).
    case StatusTrigger::MediaJoinOk:
        return status == MEETING_STATUS_MEDIA_JOINING || status == MEETING_STATUS_IN_ROOM ? MEETING_STATUS_IN_MEETING
                                                                                         : -1;
    case StatusTrigger::MediaJoinFailed:
        return status == MEETING_STATUS_MEDIA_JOINING || status == MEETING_STATUS_IN_ROOM
                   ? MEETING_STATUS_MEDIA_JOIN_FAILED
                   : -1;
    case StatusTrigger::Leave:
        // Accepted from any status. A join reply that arrives later is refused, because the status
        // is no longer joining.
        return MEETING_STATUS_LEFT;
    case StatusTrigger::Reset:
        // Only a left meeting returns to idle, so a reset that arrives after a new join has begun
        // leaves that join's status alone.
        return status == MEETING_STATUS_LEFT ? MEETING_STATUS_IDLE : -1;
    }
    return -1;
}

namespace {

// Logs a change from old to status and announces it.
void announceStatus(MeetingContext& context, MeetingEventMgr* events, int old, int status)
{
    const uint64_t mid = context.meetingId();
    xlog::logi("[%s]: set meeting status, status:%d->%d mid=%llu", "MeetingBiz::setMeetingStatus", old, status,
               static_cast<unsigned long long>(mid));
    // A trigger can be accepted and yet change nothing, such as Create while already joining; it
    // is logged but raises no event.
    if (old == status) {
        return;
    }
    // The new status is already stored here, so this return drops only the event.
    if (mid == 0) {
        xlog::loge("[%s]: set meeting status failed, mid == %llu, status = %d", "MeetingBiz::setMeetingStatus",
                   static_cast<unsigned long long>(mid), status);
        return;
    }
    if (events != nullptr) {
        events->fireStatusChangeEvent(mid, status);
    }
}

}  // namespace

void setMeetingStatus(MeetingContext& context, MeetingEventMgr* events, int status)
{
    announceStatus(context, events, context.exchangeStatus(status), status);
}

bool applyStatusTrigger(MeetingContext& context, MeetingEventMgr* events, StatusTrigger trigger)
{
    for (;;) {
        const int current = context.status();
        const int next = nextMeetingStatus(current, trigger);
        if (next < 0) {
            xlog::logw("[%s]: status %d refuses trigger %d", "MeetingBiz::applyStatusTrigger", current,
                       static_cast<int>(trigger));
            return false;
        }
        // The swap fails when another thread changed the status after it was read, and the next
        // round decides again from the new one. If a leave slips in during JoinOk, the second
        // round reads left and refuses, so the leave is not overwritten.
        if (context.compareExchangeStatus(current, next)) {
            announceStatus(context, events, current, next);
            return true;
        }
    }
}

}  // namespace confkit
