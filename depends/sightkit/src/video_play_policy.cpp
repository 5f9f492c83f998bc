/*
 * Keeps the meeting's status flags and member count and derives from them which source the
 * members' video is played from. Each update function answers whether its value differed from the
 * stored one; those for the statuses and the count also raise a shared change mark. shouldAdjust
 * combines that mark with the count to say whether the policy counts at all, while getPlayPolicy
 * works out the vendor afresh from the flags at each call. The mark is not lowered again once
 * raised.
 */
#include "video_play_policy.h"

#include <journal/xlog.h>

#include <algorithm>

namespace sightkit {

// Capturing counts only together with a subscriber: capturing alone gives 3, capturing while
// subscribed gives 1, and an open microphone or sharing gives 1 by itself. The member count plays
// no part here, so a caller has to ask shouldAdjust as well.
int VideoPlayPolicy::getPlayPolicy() const {
    const bool active = m_bIsVoicing || m_bIsSharing || (m_bIsCapturing && m_bIsSubcribed);
    const int policy = active ? kVendorVP : kVendorRtmp;
    xlog::logi("[%s]: isCapturing=%d, isSubcribed=%d, isSharing=%d,m_bIsVoicing=%d,policy=%d",
               "VideoPlayPolicy::getPlayPolicy", m_bIsCapturing, m_bIsSubcribed, m_bIsSharing, m_bIsVoicing, policy);
    return policy;
}

bool VideoPlayPolicy::shouldAdjust() const {
    if (m_userCount < kUserThreshold) {
        xlog::logi("[%s]: user count less than %d,use default policy,user count=%d", "VideoPlayPolicy::shouldAdjust",
                   static_cast<int>(kUserThreshold), static_cast<int>(m_userCount));
        return false;
    }
    // The count starts at 1 and only updateUserCount changes it, raising the mark, so a count of
    // 30 or more finds the mark already set.
    return m_bChanged;
}

bool VideoPlayPolicy::updateCaptureStatus(bool capturing) {
    if (capturing == m_bIsCapturing) {
        return false;
    }
    xlog::logi("[%s]: isCapturing=%d, isSubcribed=%d, isSharing=%d", "VideoPlayPolicy::updateCaptureStatus", capturing,
               m_bIsSubcribed, m_bIsSharing);
    m_bIsCapturing = capturing;
    m_bChanged = true;
    return true;
}

bool VideoPlayPolicy::updateShareStatus(bool sharing) {
    if (sharing == m_bIsSharing) {
        return false;
    }
    xlog::logi("[%s]: isSharing=%d, isCapturing=%d, isSubcribed=%d", "VideoPlayPolicy::updateShareStatus", sharing,
               m_bIsCapturing, m_bIsSubcribed);
    m_bIsSharing = sharing;
    m_bChanged = true;
    return true;
}

bool VideoPlayPolicy::updateSubcribedStatus(bool subscribed) {
    if (subscribed == m_bIsSubcribed) {
        return false;
    }
    xlog::logi("[%s]: isSubcribed=%d, isCapturing=%d, isSharing=%d", "VideoPlayPolicy::updateSubcribedStatus",
               subscribed, m_bIsCapturing, m_bIsSharing);
    m_bIsSubcribed = subscribed;
    m_bChanged = true;
    return true;
}

bool VideoPlayPolicy::updateVoiceStatus(bool voicing) {
    if (voicing == m_bIsVoicing) {
        return false;
    }
    xlog::logi("[%s]: isSharing=%d, isCapturing=%d, isSubcribed=%d,isVoicing=%d", "VideoPlayPolicy::updateVoiceStatus",
               m_bIsSharing, m_bIsCapturing, m_bIsSubcribed, voicing);
    m_bIsVoicing = voicing;
    m_bChanged = true;
    return true;
}

bool VideoPlayPolicy::updateUserCount(uint64_t count) {
    if (count == m_userCount) {
        return false;
    }
    xlog::logi("[%s]: update userCount=%llu", "VideoPlayPolicy::updateUserCount", static_cast<unsigned long long>(count));
    m_userCount = count;
    m_bChanged = true;
    return true;
}

// Compares by uid and ignores the order: with 1, 2 stored, 2, 1 is no change and 1, 3 is one.
// Equal sizes make the one-way search enough as long as no uid repeats. The change mark stays as
// it is, since the list does not enter getPlayPolicy.
bool VideoPlayPolicy::updateSubscribeUsers(const std::vector<UserKey>& users) {
    bool changed = users.size() != m_subscribeUsers.size();
    for (std::size_t i = 0; !changed && i < users.size(); ++i) {
        changed = std::none_of(m_subscribeUsers.begin(), m_subscribeUsers.end(),
                               [&](const UserKey& known) { return known.uid == users[i].uid; });
    }
    if (changed) {
        m_subscribeUsers = users;
    }
    return changed;
}

// Leaves the change mark alone too: this flag is separate from the sharing status that
// getPlayPolicy reads.
bool VideoPlayPolicy::updateShareFlag(bool share) {
    if (share == m_bShare) {
        return false;
    }
    m_bShare = share;
    return true;
}

} // namespace sightkit
