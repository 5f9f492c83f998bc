// UserSyncPolicy: when the member roster is compared with the room server's member list, and how
// much is fetched when a uid list arrives. Room events can be lost, so the roster asks for the
// meeting's uid list at a randomised interval that grows with the meeting size; on a uid list it
// fetches the member records of every listed uid (up to 100 members), of the new uids only (up to
// 500, after narrowing the check to the normal members) or none (larger meetings).
//
// It also holds the two small rules the roster applies to each uid list: a member the list lacks
// is dropped only at its third miss, and an empty list is retried once, 3000 ms later, until a
// list with members arrives.
//
// Threads: the check runs every 5000 ms on the meeting worker; the other operations run there or
// on the roster's callers (the room-server client's threads). The policy has no lock of its own;
// the seconds counter and the flags are atomics. The check task is moved on and off the worker
// through the worker itself (TimerRearm).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <norvicore/worker.h>

namespace confkit {

class CheckTimerTask;
class MeetingContext;
class TimerRearm;

// What the policy reaches of its roster and meeting. The roster implements it.
class UserSyncHost {
public:
    virtual ~UserSyncHost() = default;
    // The meeting worker; null when there is none (nothing is then scheduled).
    virtual IWorker* syncWorker() = 0;
    // Null while the meeting has no context.
    virtual MeetingContext* syncContext() = 0;
    // The roster's member count, read under the roster's lock.
    virtual int syncMemberCount() = 0;
    // The room server's uid list of a type (0 all, 2 normal members, 3 guests).
    virtual void syncQueryUids(int type) = 0;
    // The room server's member records of the given uids.
    virtual void syncQueryUsersByUids(const std::vector<uint64_t>& uids) = 0;
    // One tick of the periodic check: the roster's own upkeep, then checkSyncUserList.
    virtual void syncCheckTick() = 0;
};

class UserSyncPolicy {
public:
    static constexpr int kCheckIntervalMs = 5000;
    static constexpr int kCheckStepSeconds = 5;
    static constexpr int kLongestIntervalSeconds = 900;
    static constexpr int kEmptyUidListRetryMs = 3000;
    static constexpr int kMissesBeforeDrop = 3;

    // Uid-list types of the room server.
    static constexpr int kUidListAll = 0;
    static constexpr int kUidListNormal = 2;
    static constexpr int kUidListGuests = 3;

    explicit UserSyncPolicy(UserSyncHost& host);
    // Stops the check and frees its task.
    ~UserSyncPolicy();
    UserSyncPolicy(const UserSyncPolicy&) = delete;
    UserSyncPolicy& operator=(const UserSyncPolicy&) = delete;

    // Sets the context's interval for the current member count and runs the check every 5000 ms
    // from now.
    void startCheckSyncUserList();
    void stopCheckSyncUserList();
    // One 5-second tick: queries the uid list once the interval (at most 900 s) has passed.
    void checkSyncUserList();
    // A uid list of type arrived for a meeting of memberCount members: fetches the member records
    // the size allows and draws the next interval.
    void syncUsersByUidList(int memberCount, int type, const std::vector<uint64_t>& received,
                            const std::vector<uint64_t>& newUids);
    // The member records of uids; nothing for type -1.
    void queryUsersList(int type, const std::vector<uint64_t>& uids);
    // The uid list of type; nothing for type -1.
    void queryUidList(int type);
    // The member count changed: the seconds counter starts again and a new interval is drawn for
    // memberCount (the roster's count when negative).
    void updateCheckSyncUserInterval(int memberCount = -1);
    // True when the member records last asked for cover every uid of the uid list.
    bool isNotifyUsers() const { return m_notifyAll.load() != 0; }

    // The size tier of a member count (0 to 6).
    static int tierOf(int memberCount);
    // The check interval of a member count, in seconds, drawn from its tier's range.
    static int computeSyncInterval(int memberCount);
    // The uid-list type of a periodic check: all members, whatever the size.
    static int getSyncType(int memberCount) { return kUidListAll; }
    // A uniform draw from [low, high] by a generator seeded with the current wall second.
    static int randomInRange(int low, int high);

    // A uid list lacked a member seen missCount times before: the member is dropped at its third
    // miss; otherwise its count becomes newMissCount.
    struct MissStep {
        bool drop = false;
        int newMissCount = 0;
    };
    static MissStep onUidMissed(int missCount);
    // A uid list arrived: true when an empty one should be asked again after kEmptyUidListRetryMs
    // (the first empty list after one with members, or after the start).
    bool onUidListArrived(bool empty);

    int secondsCounter() const { return m_seconds.load(); }
    int syncType() const { return m_syncType.load(); }

private:
    UserSyncHost& m_host;
    std::atomic<int> m_seconds{0};
    std::unique_ptr<CheckTimerTask> m_checkTask;
    std::unique_ptr<TimerRearm> m_rearm;
    std::atomic<int> m_syncType{0};
    std::atomic<int> m_notifyAll{0};
    std::atomic<int> m_uidRetry{0};
};

}  // namespace confkit
