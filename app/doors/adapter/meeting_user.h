// MeetingUser: the program's record of one meeting member, as it travels in the adapter's queued
// signals, fills the member list and decides the video layout; and the Qt meta-types of the
// records that cross threads in those signals.
#pragma once

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include <sightkit/video_stream.h>

// The program's key of one member device: the shared key record (ordered by uid, then device
// type) with the local user's key and converting both ways, so it passes to the libraries as is.
struct UserKey : kelo::video::UserKey {
    UserKey() = default;
    UserKey(uint64_t uid_, uint16_t appid_, uint16_t dt_, std::string deviceId_ = std::string())
        : kelo::video::UserKey(uid_, appid_, dt_, std::move(deviceId_)) {}
    UserKey(const kelo::video::UserKey& key) : kelo::video::UserKey(key) {}  // NOLINT: converts on purpose

    // The local user's key, filled afresh on every call from the process-wide identity record
    // (uid, application id, device type, device id).
    static UserKey myUserKey();
};

// Member state values read by every meeting window.
constexpr int kMemberDeviceOpen = 0;     // camera and mic: 0 open, anything else closed
constexpr int kMemberDeviceClosed = 1;
constexpr int kMemberRoleHost = 4;
constexpr int kMemberSpeaker = 1;
constexpr int kMemberFlagOrdinary = 0;
constexpr int kMemberFlagShareEntry = 1;  // an entry that is not listed, dropped when its share stops
constexpr int kMemberFlagCastEntry = 2;   // a desktop cast into the meeting by code
constexpr int kMemberFlagGuest = 32;      // never held in the roster

struct MeetingUser {
    uint64_t uid = 0;
    int dt = 0;
    int camera = 0;
    int mic = 0;
    int role = 0;
    int reserved = 0;  // set by the three-argument constructor only
    int speaker = 0;
    int os = 0;
    QString name;
    QString device;
    QString headImage;
    uint64_t addTime = 0;  // ms since the epoch, when the entry entered the roster
    uint64_t stamp = 0;    // ms since the epoch, when the record was read from an event
    int flag = 0;

    MeetingUser() = default;
    MeetingUser(uint64_t uid_, int dt_, int reserved_) : uid(uid_), dt(dt_), reserved(reserved_) {}
    MeetingUser(uint64_t uid_, int dt_, int camera_, int mic_, int reserved_, int flag_, const QString& device_)
        : uid(uid_), dt(dt_), camera(camera_), mic(mic_), reserved(reserved_), device(device_), flag(flag_) {}

    // Listed as a member: not a share or cast entry (a guest is listed but never in the roster).
    bool isListed() const { return flag != kMemberFlagShareEntry && flag != kMemberFlagCastEntry; }
    bool isGuest() const { return flag == kMemberFlagGuest; }
    // Counted as a member: flag 0, or 3 and above except the guest flag.
    bool isValidMember() const { return flag == 0 || (flag >= 3 && flag != kMemberFlagGuest); }
    bool isHost() const { return role == kMemberRoleHost; }
    // The key the meeting windows build from a record: app id 0 and no device id.
    UserKey key() const { return UserKey(uid, 0, static_cast<uint16_t>(dt)); }
};

using MeetingUserMap = std::map<UserKey, MeetingUser>;
using VolumeMap = QMap<quint64, int>;

// Result of a meeting-code query: the service's code and the meeting id, kept apart so that
// no error code can pass for a meeting id.
struct MeetingCodeResult {
    // 0 when the query answered with a meeting; 2 no answer, 3 an empty answer, 4 an answer
    // that is not usable (no JSON object, no meeting id); otherwise the service's own code
    // (2001: no such code, 2002: the meeting has ended).
    int code = 0;
    uint64_t meetingId = 0;

    bool ok() const { return code == 0 && meetingId != 0; }
};

#if defined(__SANITIZE_THREAD__)
#include <norvicore/handover.h>

#include <new>

// Under ThreadSanitizer: a queued signal's copy of one of these values is made by Qt on the
// emitting thread (an event thread of the meeting library) and read on the receiving one after
// Qt's event queue, whose lock the sanitizer cannot see. The copy tells it of the hand-over once
// made; registerMeetingMetaTypes() has the receiving side take it over before each event.
namespace meeting_user_tsan {
template <typename T>
struct QueuedCopy {
    static void Destruct(void* t) { static_cast<T*>(t)->~T(); }
    static void* Construct(void* where, const void* t) {
        if (!t)
            return new (where) T;
        T* made = new (where) T(*static_cast<const T*>(t));
        norvicore::handOverQueuedCopy();
        return made;
    }
#ifndef QT_NO_DATASTREAM
    static void Save(QDataStream& stream, const void* t) { stream << *static_cast<const T*>(t); }
    static void Load(QDataStream& stream, void* t) { stream >> *static_cast<T*>(t); }
#endif
};
} // namespace meeting_user_tsan

namespace QtMetaTypePrivate {
template <>
struct QMetaTypeFunctionHelper<UserKey, true> : meeting_user_tsan::QueuedCopy<UserKey> {};
template <>
struct QMetaTypeFunctionHelper<MeetingUser, true> : meeting_user_tsan::QueuedCopy<MeetingUser> {};
template <>
struct QMetaTypeFunctionHelper<MeetingUserMap, true> : meeting_user_tsan::QueuedCopy<MeetingUserMap> {};
template <>
struct QMetaTypeFunctionHelper<QList<MeetingUser>, true> : meeting_user_tsan::QueuedCopy<QList<MeetingUser>> {};
template <>
struct QMetaTypeFunctionHelper<MeetingCodeResult, true> : meeting_user_tsan::QueuedCopy<MeetingCodeResult> {};
} // namespace QtMetaTypePrivate
#endif

Q_DECLARE_METATYPE(UserKey)
Q_DECLARE_METATYPE(MeetingUser)
Q_DECLARE_METATYPE(MeetingUserMap)
Q_DECLARE_METATYPE(MeetingCodeResult)

// Registers every type above, the lists and maps of them and the fixed-width integer names the
// adapter's signals use, for queued connections. Safe to call more than once, from any thread.
void registerMeetingMetaTypes();
