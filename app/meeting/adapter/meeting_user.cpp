/*
 * Registers the meeting's value types with Qt's meta-type system by name, so that queued signals
 * can carry them; a function-local static makes repeated calls do nothing.
 */
#include "meeting_user.h"

#include <QMetaType>

void registerMeetingMetaTypes() {
    static const bool registered = [] {
        qRegisterMetaType<UserKey>("UserKey");
        qRegisterMetaType<MeetingUser>("MeetingUser");
        qRegisterMetaType<QList<MeetingUser>>("QList<MeetingUser>");
        qRegisterMetaType<MeetingUserMap>("MeetingUserMap");
        // The same type under its spelled-out name, for signatures written without the alias.
        qRegisterMetaType<MeetingUserMap>("std::map<UserKey,MeetingUser>");
        qRegisterMetaType<VolumeMap>("VolumeMap");
        qRegisterMetaType<QMap<int, int>>("QMap<int,int>");
        qRegisterMetaType<MeetingCodeResult>("MeetingCodeResult");
        qRegisterMetaType<uint64_t>("uint64_t");
        qRegisterMetaType<uint32_t>("uint32_t");
        qRegisterMetaType<int64_t>("int64_t");
        return true;
    }();
    (void)registered;
}
