// MeetingInfo: the roster of the current meeting, in display order.
//
// The adapter's event translation writes it on the meeting library's threads; the windows read
// copies of it through the adapter on the GUI thread. Every list operation holds one mutex for its
// whole run and neither emits nor calls out while holding it; lists leave as copies.
//
// Display order: the speaker, then hosts, then the local user, then members with their camera
// open (each group in the order the list had), then members with their camera closed by the time
// their record was read (ascending stamp, ties keep their order).
#pragma once

#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "doors/adapter/meeting_user.h"

class MeetingInfo {
public:
    MeetingInfo() = default;
    MeetingInfo(const MeetingInfo&) = delete;
    MeetingInfo& operator=(const MeetingInfo&) = delete;

    void setMeetingId(uint64_t meetingId) { m_nMeetingId.store(meetingId); }
    uint64_t getMeetingId() const { return m_nMeetingId.load(); }

    // Adds the member unless an entry with its uid exists (then nothing changes); returns the size.
    int addUser(const MeetingUser& user);
    // Replaces the whole list; an entry whose uid was listed before keeps its name and head
    // image (a name changed here stays). A uid named twice keeps its first entry. Returns the size.
    int resetUsers(const QList<MeetingUser>& users);
    // Removes the first entry with the user's uid; returns the size.
    int removeUser(const MeetingUser& user);
    void clear();

    // A copy of the first entry with the uid, or an empty record (uid 0).
    MeetingUser getUser(uint64_t uid) const;
    int size() const;
    // Entries whose flag is neither 1 nor 2, in display order.
    QList<MeetingUser> getListedMembers() const;
    QList<MeetingUser> getNonGuestMembers() const;
    // Listed entries that are not the speaker.
    QList<MeetingUser> getNonSpeakerMembers() const;
    // Every entry, in display order.
    QList<MeetingUser> getAllUsers() const;
    // Appends every entry's uid.
    template <typename List>
    void getUids(List& out) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const MeetingUser& user : m_lstUsers) out.push_back(user.uid);
    }
    int getListedMemberCount() const;
    int getValidMemberCount() const;
    int getMicOpenMemberCount() const;
    int getCameraOpenMemberCount() const;

    // Every member who is not host gets the microphone closed.
    void setAllMute();
    void setUserName(uint64_t uid, const QString& name);
    void setHeadImage(uint64_t uid, const QString& headImage);
    // The entry with the record's uid takes its mic (no re-sort) or its camera (re-sort).
    void updateMicStatus(const MeetingUser& user);
    void updateCameraStatus(const MeetingUser& user);
    // Speaker 1 makes that member the only speaker; another value only sets the member's value.
    void updateSpeaker(uint64_t uid, int speaker);
    void updateFlag(uint64_t uid, int flag);
    // Role 4 makes that member the only host and moves it first; any other role changes nothing.
    void updateRoleStatus(uint64_t uid, int role);

    // The display order of a list as above, for the local uid; stable for equal stamps.
    static QList<MeetingUser> ordered(const QList<MeetingUser>& users, uint64_t localUid);

private:
    int indexOf(uint64_t uid) const;  // with the mutex held
    void reorder();                   // with the mutex held

    std::atomic<uint64_t> m_nMeetingId{0};
    mutable std::mutex m_mutex;
    QList<MeetingUser> m_lstUsers;  // guarded by m_mutex
};
