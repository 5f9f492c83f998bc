/*
 * Paces the comparison of the roster with the room server's uid list, and picks how much to fetch
 * by meeting size. A periodic task ticks the host, which leads back into checkSyncUserList; once
 * enough seconds have been counted, a uid query goes out through the host. The list that arrives
 * is handed to syncUsersByUidList, which asks for member records and restarts the count with a
 * newly drawn interval. The counter is kept here but the interval in the meeting context, so a
 * tick needs both.
 */
#include "user_sync_policy.h"

#include <random>

#include <journal/xlog.h>
#include <norvicore/clock.h>

#include "meeting_context.h"
#include "meeting_tasks.h"
#include "timer_rearm.h"

namespace confkit {

namespace {

// Rows must ascend by upTo, which is inclusive, because tierOf takes the first row that fits. The
// last row's -1 is not compared with anything: it catches every larger count.
struct Tier {
    int upTo;  // the largest member count of the tier
    int low;   // seconds
    int high;
};

// Size tiers by member count and their check intervals in seconds.
constexpr Tier kTiers[] = {
    {15, 15, 25}, {50, 25, 30}, {100, 35, 60}, {300, 60, 120}, {500, 120, 240}, {1000, 300, 420}, {-1, 420, 900},
};
constexpr int kTierCount = static_cast<int>(sizeof(kTiers) / sizeof(kTiers[0]));

using xlog::ull;

}  // namespace

// The rearm helper gets a raw pointer to the task, so m_checkTask has to stay declared before
// m_rearm. The task's callback holds a reference to host, which must outlive the policy.
UserSyncPolicy::UserSyncPolicy(UserSyncHost& host)
    : m_host(host),
      m_checkTask(std::make_unique<CheckTimerTask>("CheckSyncMeetingUsersTask", kCheckIntervalMs,
                                                   [&host] { host.syncCheckTick(); })),
      m_rearm(std::make_unique<TimerRearm>(host.syncWorker(), m_checkTask.get()))
{
}

UserSyncPolicy::~UserSyncPolicy()
{
    // Off the worker before the task goes.
    m_rearm->shutdown();
}

void UserSyncPolicy::startCheckSyncUserList()
{
    // Without a context the timer still starts, and ticks use the 900 s fallback until a context
    // exists.
    MeetingContext* context = m_host.syncContext();
    if (context != nullptr) {
        context->setSyncInterval(computeSyncInterval(m_host.syncMemberCount()));
    }
    xlog::logi("[%s]:  m_pContext->currentMid():%llu, task=%p", "UserSyncPolicy::startCheckSyncUserList",
               ull(context != nullptr ? context->meetingId() : 0), static_cast<void*>(m_checkTask.get()));
    m_rearm->rearm();
}

void UserSyncPolicy::stopCheckSyncUserList()
{
    MeetingContext* context = m_host.syncContext();
    xlog::logi("[%s]: m_pContext->currentMid():%llu, task=%p", "UserSyncPolicy::stopCheckSyncUserList",
               ull(context != nullptr ? context->meetingId() : 0), static_cast<void*>(m_checkTask.get()));
    m_rearm->cancel();
    xlog::logi("[%s]: complete.", "UserSyncPolicy::stopCheckSyncUserList");
}

void UserSyncPolicy::checkSyncUserList()
{
    MeetingContext* context = m_host.syncContext();
    const int interval = context != nullptr ? context->syncInterval() : kLongestIntervalSeconds;
    // fetch_add returns the old value, so the step is added once more. With an interval of 17 the
    // ticks count 5, 10, 15 and 20, and the query goes out at 20.
    const int seconds = m_seconds.fetch_add(kCheckStepSeconds) + kCheckStepSeconds;
    xlog::logi("[%s]: currentSecCount=%d, syncInterval=%d", "UserSyncPolicy::checkSyncUserList", seconds, interval);
    if (seconds < kLongestIntervalSeconds && seconds < interval) {
        return;
    }
    m_seconds.store(0);
    const int count = m_host.syncMemberCount();
    const int type = getSyncType(count);
    m_syncType.store(type);
    if (type == kUidListAll && context != nullptr) {
        context->setUserCountChanged(false);
    }
    xlog::logi("[%s]: check sync user list start to query uids count=%d m_nSyncType=%d",
               "UserSyncPolicy::checkSyncUserList", count, type);
    queryUidList(type);
}

void UserSyncPolicy::syncUsersByUidList(int memberCount, int type, const std::vector<uint64_t>& received,
                                        const std::vector<uint64_t>& newUids)
{
    // Tiers 0 to 2 reach 100 members, tiers 3 and 4 reach 500.
    const int tier = tierOf(memberCount);
    if (tier <= 2) {
        queryUsersList(type, received);
        m_notifyAll.store(1);
    } else if (tier <= 4) {
        // Only a list of all members triggers the narrower query. The list that answers it has
        // another type, so the exchange ends there.
        if (type == kUidListAll) {
            queryUidList(kUidListNormal);
        }
        queryUsersList(type, newUids);
        m_notifyAll.store(0);
    } else if (type == kUidListAll) {
        queryUidList(kUidListNormal);
    }
    updateCheckSyncUserInterval(memberCount);
}

void UserSyncPolicy::queryUsersList(int type, const std::vector<uint64_t>& uids)
{
    xlog::logi("[%s]: query user list by uids type:%d  uids.size(%d)", "UserSyncPolicy::queryUsersList", type,
               static_cast<int>(uids.size()));
    if (type != -1) {
        m_host.syncQueryUsersByUids(uids);
    }
}

void UserSyncPolicy::queryUidList(int type)
{
    xlog::logi("[%s]: query uid list by type:%d ", "UserSyncPolicy::queryUidList", type);
    if (type != -1) {
        m_host.syncQueryUids(type);
    }
}

void UserSyncPolicy::updateCheckSyncUserInterval(int memberCount)
{
    const int count = memberCount >= 0 ? memberCount : m_host.syncMemberCount();
    m_seconds.store(0);
    const int next = computeSyncInterval(count);
    MeetingContext* context = m_host.syncContext();
    const int previous = context != nullptr ? context->syncInterval() : 0;
    xlog::logi("[%s]: userMemberChange, preInterval=%d, newInterval=%d", "UserSyncPolicy::updateCheckSyncUserInterval",
               previous, next);
    if (context != nullptr) {
        context->setSyncInterval(next);
    }
}

int UserSyncPolicy::tierOf(int memberCount)
{
    // 15 members give tier 0, 16 give tier 1, 500 give tier 4 and 1001 fall through to tier 6. A
    // negative count lands in tier 0.
    for (int tier = 0; tier < kTierCount - 1; ++tier) {
        if (memberCount <= kTiers[tier].upTo) {
            return tier;
        }
    }
    return kTierCount - 1;
}

int UserSyncPolicy::computeSyncInterval(int memberCount)
{
    const Tier& tier = kTiers[tierOf(memberCount)];
    return randomInRange(tier.low, tier.high);
}

int UserSyncPolicy::randomInRange(int low, int high)
{
    std::mt19937 generator(static_cast<std::mt19937::result_type>(protoSystemTime64() / 1000));
    std::uniform_int_distribution<int> distribution(low, high);
    return distribution(generator);
}

UserSyncPolicy::MissStep UserSyncPolicy::onUidMissed(int missCount)
{
    MissStep step;
    // Counts 0 and 1 become 1 and 2; a count of 2 means this is the third miss, so the member is
    // dropped.
    if (missCount < kMissesBeforeDrop - 1) {
        step.newMissCount = missCount < 0 ? 1 : missCount + 1;
    } else {
        step.drop = true;
    }
    return step;
}

bool UserSyncPolicy::onUidListArrived(bool empty)
{
    if (!empty) {
        m_uidRetry.store(0);
        return false;
    }
    int expected = 0;
    // The exchange succeeds only while the flag is 0, so of several empty lists, even on different
    // threads, one gets true.
    return m_uidRetry.compare_exchange_strong(expected, 1);
}

}  // namespace confkit
