/*
 * Keeps the meeting's member list in display order behind one mutex. The methods that read or
 * change the list take the lock themselves, while indexOf() and reorder() expect it to be held;
 * std::mutex is not recursive, so a locking method must not call another one. Changes to
 * membership, camera, speaker or role go through reorder(), which rebuilds the list with
 * ordered(). Lookups return copies, which later changes do not touch.
 */
#include "doors/adapter/log_number.h"
#include "doors/adapter/meeting_info.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <vector>

#include <journal/xlog.h>
#include <norvicore/clock.h>

namespace {

using kelo::ull;

} // namespace

// Puts speakers first, then hosts, the local member, open cameras, and closed cameras by rising
// stamp. The tests run in that order, so a local member who is host stands among the hosts. For
// example, closed with stamp 9, host, local, open, closed with stamp 4 comes out as host, local,
// open, stamp 4, stamp 9.
QList<MeetingUser> MeetingInfo::ordered(const QList<MeetingUser>& users, uint64_t localUid) {
    // One walk deals every entry into the first group it fits; only the camera-closed group
    // is sorted.
    QList<MeetingUser> speakers, hosts, open;
    // Pointers spare copying entries while sorting; they stay valid because users is not changed
    // here.
    std::vector<const MeetingUser*> closed;
    closed.reserve(static_cast<size_t>(users.size()));
    const MeetingUser* local = nullptr;
    for (const MeetingUser& user : users) {
        if (user.speaker == kMemberSpeaker) {
            speakers.append(user);
        } else if (user.role == kMemberRoleHost) {
            // Only the first entry with the local uid takes the local place; another one falls
            // through to the camera groups, so no entry is lost.
            hosts.append(user);
        } else if (local == nullptr && user.uid == localUid) {
            local = &user;
        } else if (user.camera == kMemberDeviceOpen) {
            open.append(user);
        } else {
            closed.push_back(&user);
        }
    }
    // Stable, so members with equal stamps do not change places each time the list is reordered.
    std::stable_sort(closed.begin(), closed.end(),
                     [](const MeetingUser* a, const MeetingUser* b) { return a->stamp < b->stamp; });
    QList<MeetingUser> out;
    out.reserve(users.size());
    out.append(speakers);
    out.append(hosts);
    if (local != nullptr) out.append(*local);
    out.append(open);
    for (const MeetingUser* user : closed) out.append(*user);
    return out;
}

// The caller holds m_mutex. Gives the first match, or -1 for an unknown uid.
int MeetingInfo::indexOf(uint64_t uid) const {
    for (int i = 0; i < m_lstUsers.size(); ++i) {
        if (m_lstUsers[i].uid == uid) return i;
    }
    return -1;
}

// The caller holds m_mutex. ordered() builds a separate list, so its pointers into m_lstUsers are
// no longer in use when the assignment replaces it.
void MeetingInfo::reorder() { m_lstUsers = ordered(m_lstUsers, UserKey::myUserKey().uid); }

int MeetingInfo::addUser(const MeetingUser& user) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A known uid keeps its entry unchanged, and the size is returned as after an addition, so the
    // result does not tell the two cases apart.
    if (indexOf(user.uid) >= 0) {
        xlog::logi("[%s]: addUser_exist_leave", "MeetingInfo::addUser");
        return m_lstUsers.size();
    }
    MeetingUser entry = user;
    entry.addTime = protoSystemTime64();
    xlog::logi("[%s]: MeetingInfo->addUser user:%llu, name=%s, device=%s, size=%d", "MeetingInfo::addUser",
               ull(entry.uid), entry.name.toUtf8().constData(), entry.device.toUtf8().constData(), m_lstUsers.size());
    // ordered() keeps the incoming order among hosts, so prepending puts the newest host ahead of
    // the others.
    if (entry.role == kMemberRoleHost) {
        m_lstUsers.prepend(entry);
    } else {
        m_lstUsers.append(entry);
    }
    reorder();
    return m_lstUsers.size();
}

int MeetingInfo::resetUsers(const QList<MeetingUser>& users) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Names and head images the program set locally outlive the reset.
    QHash<uint64_t, int> old;
    old.reserve(m_lstUsers.size());
    // Walked from the back so that, if a uid occurred twice, the lowest index would be inserted
    // last and win, the same entry indexOf() finds.
    for (int i = m_lstUsers.size() - 1; i >= 0; --i) old.insert(m_lstUsers[i].uid, i);
    const uint64_t now = protoSystemTime64();
    QSet<uint64_t> seen;
    seen.reserve(users.size());
    QList<MeetingUser> fresh;
    fresh.reserve(users.size());
    for (const MeetingUser& user : users) {
        if (seen.contains(user.uid)) {
            xlog::logi("[%s]: uid=%llu listed twice, the first entry kept", "MeetingInfo::resetUsers", ull(user.uid));
            continue;
        }
        seen.insert(user.uid);
        MeetingUser entry = user;
        const auto at = old.constFind(user.uid);
        if (at != old.constEnd()) {
            // For a member already known, the name and head image in the new list are ignored,
            // even if they differ.
            entry.name = m_lstUsers[*at].name;
            entry.headImage = m_lstUsers[*at].headImage;
        }
        entry.addTime = now;
        if (entry.role == kMemberRoleHost) {
            fresh.prepend(entry);
        } else {
            fresh.append(entry);
        }
    }
    // Replaced only now, because old holds indexes into the previous list.
    m_lstUsers = fresh;
    reorder();
    return m_lstUsers.size();
}

int MeetingInfo::removeUser(const MeetingUser& user) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const int at = indexOf(user.uid);
    if (at >= 0) m_lstUsers.removeAt(at);
    reorder();
    return m_lstUsers.size();
}

void MeetingInfo::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lstUsers.clear();
}

MeetingUser MeetingInfo::getUser(uint64_t uid) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const int at = indexOf(uid);
    // An unknown uid gives a default-constructed member, not an error.
    return at >= 0 ? m_lstUsers[at] : MeetingUser();
}

int MeetingInfo::size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lstUsers.size();
}

QList<MeetingUser> MeetingInfo::getListedMembers() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    QList<MeetingUser> out;
    for (const MeetingUser& user : m_lstUsers) {
        if (user.isListed()) out.append(user);
    }
    return out;
}

QList<MeetingUser> MeetingInfo::getNonGuestMembers() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    QList<MeetingUser> out;
    for (const MeetingUser& user : m_lstUsers) {
        if (!user.isGuest()) out.append(user);
    }
    return out;
}

// Leaves out members that are not listed as well as the speaker.
QList<MeetingUser> MeetingInfo::getNonSpeakerMembers() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    QList<MeetingUser> out;
    for (const MeetingUser& user : m_lstUsers) {
        if (user.isListed() && user.speaker != kMemberSpeaker) out.append(user);
    }
    return out;
}

QList<MeetingUser> MeetingInfo::getAllUsers() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lstUsers;
}

int MeetingInfo::getListedMemberCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(std::count_if(m_lstUsers.begin(), m_lstUsers.end(),
                                          [](const MeetingUser& u) { return u.isListed(); }));
}

int MeetingInfo::getValidMemberCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(std::count_if(m_lstUsers.begin(), m_lstUsers.end(),
                                          [](const MeetingUser& u) { return u.isValidMember(); }));
}

int MeetingInfo::getMicOpenMemberCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(std::count_if(m_lstUsers.begin(), m_lstUsers.end(), [](const MeetingUser& u) {
        return u.isValidMember() && u.mic == kMemberDeviceOpen;
    }));
}

int MeetingInfo::getCameraOpenMemberCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(std::count_if(m_lstUsers.begin(), m_lstUsers.end(), [](const MeetingUser& u) {
        return u.isValidMember() && u.camera == kMemberDeviceOpen;
    }));
}

// The host keeps its microphone state. No reorder() is needed, as ordered() does not look at mic.
void MeetingInfo::setAllMute() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (MeetingUser& user : m_lstUsers) {
        if (user.role != kMemberRoleHost) user.mic = kMemberDeviceClosed;
    }
}

void MeetingInfo::setUserName(uint64_t uid, const QString& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const int at = indexOf(uid);
    // An unknown uid is ignored, and nothing is remembered for a member who joins later.
    if (at >= 0) m_lstUsers[at].name = name;
}

void MeetingInfo::setHeadImage(uint64_t uid, const QString& headImage) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const int at = indexOf(uid);
    if (at >= 0) m_lstUsers[at].headImage = headImage;
}

void MeetingInfo::updateMicStatus(const MeetingUser& user) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const int at = indexOf(user.uid);
    if (at >= 0) m_lstUsers[at].mic = user.mic;
}

void MeetingInfo::updateCameraStatus(const MeetingUser& user) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const int at = indexOf(user.uid);
    if (at >= 0) m_lstUsers[at].camera = user.camera;
    // An opened or closed camera can move the member to another group.
    reorder();
}

void MeetingInfo::updateSpeaker(uint64_t uid, int speaker) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (speaker == kMemberSpeaker) {
        // Naming a speaker clears the mark on everyone else, so a uid that is not in the list
        // leaves no speaker at all. Other values change only the named member.
        for (MeetingUser& user : m_lstUsers) user.speaker = user.uid == uid ? kMemberSpeaker : 0;
    } else {
        const int at = indexOf(uid);
        if (at >= 0) m_lstUsers[at].speaker = speaker;
    }
    reorder();
}

void MeetingInfo::updateFlag(uint64_t uid, int flag) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const int at = indexOf(uid);
    if (at >= 0) m_lstUsers[at].flag = flag;
    reorder();
}

void MeetingInfo::updateRoleStatus(uint64_t uid, int role) {
    xlog::logi("[%s]: nUid=%llu, nRole=%d", "MeetingInfo::updateRoleStatus", ull(uid), role);
    // Only a promotion is acted on; a former host loses the role below, when another member is
    // named host.
    if (role != kMemberRoleHost) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    int last = -1;
    for (int i = 0; i < m_lstUsers.size(); ++i) {
        MeetingUser& user = m_lstUsers[i];
        if (user.uid == uid) {
            user.role = kMemberRoleHost;
            last = i;
        } else if (user.role == kMemberRoleHost) {
            user.role = 0;
        }
    }
    // An unknown uid leaves last at -1, so nothing moves, though earlier hosts have been demoted;
    // at 0 the member is already in front.
    if (last > 0) m_lstUsers.move(last, 0);
    reorder();
}
