#include "doors/adapter/meeting_user.h"

#include <QMetaType>

#if defined(__SANITIZE_THREAD__)
namespace {

// Before each event Qt delivers, on the thread that delivers it: the copies a queued call brings
// were made before it was posted (see meeting_user.h). Never handles the event itself.
bool takeOverQueuedCopies(void**) {
    norvicore::takeOverQueuedCall();
    return false;
}

} // namespace
#endif

void registerMeetingMetaTypes() {
    static const bool registered = [] {
#if defined(__SANITIZE_THREAD__)
        QInternal::registerCallback(QInternal::EventNotifyCallback, &takeOverQueuedCopies);
#endif
        qRegisterMetaType<UserKey>("UserKey");
        qRegisterMetaType<MeetingUser>("MeetingUser");
        qRegisterMetaType<QList<MeetingUser>>("QList<MeetingUser>");
        qRegisterMetaType<MeetingUserMap>("MeetingUserMap");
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
