/*
 * Holds the video policy's shared state and makes it usable from several threads at once. Lists
 * and structures go in and out as whole copies under one mutex, while switches, numbers and time
 * stamps are separate atomics, so no lock ties one of them to another. The three switch setters
 * swap in the new value and, when it differs, raise a change flag that stays up until a take call
 * in the header reads and clears it. Construction and reset share one path, so a new context and a
 * reset one start from the same switches, flags and numbers.
 */
#include "video_policy_context.h"

#include <algorithm>

#include <journal/xlog.h>

namespace confkit {

using kelo::video::UserKey;

namespace {

using xlog::ull;

// Removes the first entry of list with uid; true when there was one.
bool removeUid(std::vector<UserKey>& list, uint64_t uid)
{
    // Compares the uid alone; the device type in the key plays no part.
    const auto it = std::find_if(list.begin(), list.end(), [uid](const UserKey& key) { return key.uid == uid; });
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

}  // namespace

// The lists are already empty here; going through reset keeps the start values in one place.
VideoPolicyContext::VideoPolicyContext() { reset(); }

// The lock covers the three lists only. The atomics are stored one by one after it is let go, so a
// reader running at the same moment can see some of them already reset and others not yet.
void VideoPolicyContext::reset()
{
    xlog::logi("[%s]: reset videopolicycontext.", "VideoPolicyContext::reset");
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_subscribers.clear();
        m_hdSubscribers.clear();
        m_ldSubscribers.clear();
    }
    // The switches are stored directly rather than through their setters, which would raise the
    // change flags; the flags are then cleared after the switches.
    m_shareSubscribed.store(false);
    m_autoAdjustShare.store(true);
    m_autoAdjustVideo.store(true);
    m_enableHdMode.store(false);
    m_hdModeChanged.store(false);
    m_autoVideoChanged.store(false);
    m_autoShareChanged.store(false);
    // The loops go over pointers because atomics cannot be copied into a list. A stamp or number
    // added to the class needs its entry here to be reset as well.
    for (std::atomic<uint64_t>* stamp : {&m_firstNetChangeTime, &m_uploadLevelStart, &m_downloadLevelStart,
                                         &m_cameraStartTime, &m_lastNetReportTime, &m_lastUploadAdjustTime,
                                         &m_lastSelectTime}) {
        stamp->store(0);
    }
    for (std::atomic<int>* value : {&m_uploadNetStatus, &m_max1280Bitrate, &m_lastDownloadStatus,
                                    &m_lastDownloadBitrate, &m_minCameraBitrate, &m_minShareBitrate,
                                    &m_min1280Bitrate}) {
        value->store(0);
    }
    xlog::logi("[%s]: reset complete.", "VideoPolicyContext::reset");
}

void VideoPolicyContext::setSubscribers(const std::vector<UserKey>& users)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_subscribers = users;
}

std::vector<UserKey> VideoPolicyContext::subscribers() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_subscribers;
}

void VideoPolicyContext::setHdSubscribers(const std::vector<UserKey>& users)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hdSubscribers = users;
}

std::vector<UserKey> VideoPolicyContext::hdSubscribers() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hdSubscribers;
}

void VideoPolicyContext::setLdSubscribers(const std::vector<UserKey>& users)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ldSubscribers = users;
}

std::vector<UserKey> VideoPolicyContext::ldSubscribers() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_ldSubscribers;
}

bool VideoPolicyContext::isSameSubscribers(const std::vector<UserKey>& users) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // With both ends given, std::equal also compares the lengths. Uids 1, 2 against 2, 1 differ,
    // as do 1 against 1, 2; two empty lists are equal. The device type is ignored.
    return std::equal(users.begin(), users.end(), m_subscribers.begin(), m_subscribers.end(),
                      [](const UserKey& a, const UserKey& b) { return a.uid == b.uid; });
}

bool VideoPolicyContext::isSubscribed(uint64_t uid) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::any_of(m_subscribers.begin(), m_subscribers.end(),
                       [uid](const UserKey& key) { return key.uid == uid; });
}

bool VideoPolicyContext::removeSubscribeUser(const UserKey& user)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // With no subscriber, or with two or more, this returns before any list is touched.
    if (m_subscribers.size() != 1) {
        return false;
    }
    bool removed = false;
    // Here the device type counts too: the same uid on another device is not the subscribed
    // member.
    if (m_subscribers.front().uid == user.uid && m_subscribers.front().dt == user.dt) {
        m_subscribers.clear();
        removed = true;
    }
    xlog::logi("[%s]: remove subscribe user:%llu bRet=%d", "VideoPolicyContext::removeSubscribeUser", ull(user.uid),
               removed ? 1 : 0);
    const bool hd = removeUid(m_hdSubscribers, user.uid);
    xlog::logi("[%s]: remove hd subscribe user:%llu bRet=%d", "VideoPolicyContext::removeSubscribeUser",
               ull(user.uid), hd ? 1 : 0);
    const bool ld = removeUid(m_ldSubscribers, user.uid);
    xlog::logi("[%s]: remove ld subscribe user:%llu bRet=%d", "VideoPolicyContext::removeSubscribeUser",
               ull(user.uid), ld ? 1 : 0);
    // Speaks for the main list only; the results for the HD and LD lists go no further than the
    // log.
    return removed;
}

void VideoPolicyContext::setLastSelectList(const std::vector<VideoSelectItem>& list)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastSelectList = list;
}

std::vector<VideoSelectItem> VideoPolicyContext::lastSelectList() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastSelectList;
}

void VideoPolicyContext::setLastNetReport(const VmtNetInfo& report)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastNetReport = report;
}

VmtNetInfo VideoPolicyContext::lastNetReport() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastNetReport;
}

void VideoPolicyContext::setVideoConfig(const kelo::video::VideoConfig& config)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_videoConfig = config;
}

kelo::video::VideoConfig VideoPolicyContext::videoConfig() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_videoConfig;
}

void VideoPolicyContext::setAutoAdjustShare(bool on)
{
    // The exchange yields the old value in the same step, so two callers setting the same new
    // value cannot both see the change. The flag is raised after the switch, so whoever takes the
    // flag finds the new value already stored.
    const bool old = m_autoAdjustShare.exchange(on);
    xlog::logi("[%s]: setAutoAdjustShare autoAdjustShare=%d m_autoAdjustShare=%d",
               "VideoPolicyContext::setAutoAdjustShare", on ? 1 : 0, old ? 1 : 0);
    if (old != on) m_autoShareChanged.store(true);
}

void VideoPolicyContext::setAutoAdjustVideo(bool on)
{
    const bool old = m_autoAdjustVideo.exchange(on);
    xlog::logi("[%s]: setAutoAdjustVideo autoAdjustVideo=%d m_autoAdjustVideo=%d",
               "VideoPolicyContext::setAutoAdjustVideo", on ? 1 : 0, old ? 1 : 0);
    // The flag records that a change took place, not a net difference: on, off, on before the flag
    // is taken leaves it raised although the value is back where it began.
    if (old != on) m_autoVideoChanged.store(true);
}

void VideoPolicyContext::setHdMode(bool on)
{
    const bool old = m_enableHdMode.exchange(on);
    xlog::logi("[%s]: setHdMode enableHdMode=%d m_enableHdMode=%d", "VideoPolicyContext::setHdMode", on ? 1 : 0,
               old ? 1 : 0);
    // HD mode is off after a reset, so a first call with false raises nothing.
    if (old != on) m_hdModeChanged.store(true);
}

}  // namespace confkit
