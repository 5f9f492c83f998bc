/*
 * Holds the state of one meeting that several threads read and change: its id, status and device
 * flags, strings, the share source, cached room events and the members put on the role 4 list.
 * Single values are atomics, each consistent alone but not as a group; strings and containers
 * share one mutex and are handed out as copies. Events pass through three stores: a cache by event
 * id, stamps that tell which ids were already seen, and kicked members' events held back for about
 * ten seconds. Callers pass in the current time, and expiry happens only when they ask for it.
 */
#include "meeting_context.h"

#include <algorithm>
#include <utility>

#include <journal/xlog.h>

namespace confkit {

using Lock = std::lock_guard<std::mutex>;

MeetingContext::MeetingContext(uint64_t ownUid, std::string rtmpHost)
    : m_ownUid(ownUid), m_rtmpHost(std::move(rtmpHost))
{
    // The starting values live in reset() alone, so a new context and a reused one begin alike.
    reset();
}

void MeetingContext::setMeetingId(uint64_t mid)
{
    xlog::logi("[%s]: mid=%llu", "MeetingContext::setMeetingId", static_cast<unsigned long long>(mid));
    m_meetingId.store(mid);
}

void MeetingContext::setSharing(bool sharing)
{
    xlog::logi("[%s]: isSharing=%d", "MeetingContext::setSharing", sharing ? 1 : 0);
    m_sharing.store(sharing);
}

bool MeetingContext::isShareSelf() const
{
    // The uid is loaded once, so both tests see the same value even if the sharer changes in
    // between. Zero stands for no sharer and must not match an own uid of 0.
    const uint64_t uid = m_shareUid.load();
    return uid != 0 && uid == m_ownUid;
}

void MeetingContext::setMute(bool muted)
{
    // The exchange stores the new state and returns the previous one in a single step, so the
    // logged old value is the one really replaced.
    const bool old = m_muted.exchange(muted);
    xlog::logi("[%s]: mute=%d m_bMute=%d", "MeetingContext::setMute", muted ? 1 : 0, old ? 1 : 0);
}

void MeetingContext::setCameraState(bool closed)
{
    const bool old = m_cameraClosed.exchange(closed);
    xlog::logi("[%s]: set camera state: closed=%d m_bIsCameraClosed=%d", "MeetingContext::setCameraState",
               closed ? 1 : 0, old ? 1 : 0);
}

void MeetingContext::setAudioPlayering(bool playing)
{
    xlog::logi("[%s]: isPlaying = %d", "MeetingContext::setAudioPlayering", playing ? 1 : 0);
    m_audioPlaying.store(playing);
}

// Returned by value because the lock ends with the call; a reference would let the caller read the
// string while a setter changes it.
std::string MeetingContext::servers() const
{
    Lock lock(m_mutex);
    return m_servers;
}

void MeetingContext::setServers(const std::string& servers)
{
    Lock lock(m_mutex);
    m_servers = servers;
}

std::string MeetingContext::shareStreamUrl() const
{
    Lock lock(m_mutex);
    return m_shareStreamUrl;
}

std::string MeetingContext::password() const
{
    Lock lock(m_mutex);
    return m_password;
}

void MeetingContext::setPassword(const std::string& password)
{
    Lock lock(m_mutex);
    m_password = password;
}

std::string MeetingContext::name() const
{
    Lock lock(m_mutex);
    return m_name;
}

void MeetingContext::setName(const std::string& name)
{
    Lock lock(m_mutex);
    m_name = name;
}

// Replaces both prefixes and the server list under one lock. An empty URL in the meeting item is
// stored as it is and makes the matching prefix getter fall back to the default host.
void MeetingContext::setMeetingInfo(const VmtMeetingItem& meeting)
{
    Lock lock(m_mutex);
    m_pptUrlPrefix = meeting.ppt_url;
    m_videoUrlPrefix = meeting.video_url;
    m_servers = meeting.servers;
}

// Takes no lock: the prefix getters call it with the mutex already held, and locking a std::mutex
// twice on one thread is undefined behaviour. The path must bring its own leading slash, since the
// parts are simply joined.
std::string MeetingContext::defaultPrefix(const char* path) const
{
    return "rtmp://" + m_rtmpHost + path;
}

// An empty prefix is filled with the default on first use and then kept, until setMeetingInfo() or
// reset() replaces it. The method therefore writes and cannot be const.
std::string MeetingContext::getPptUrlPrefix()
{
    Lock lock(m_mutex);
    if (m_pptUrlPrefix.empty()) {
        m_pptUrlPrefix = defaultPrefix("/ppt/");
    }
    return m_pptUrlPrefix;
}

std::string MeetingContext::getVideoUrlPrefix()
{
    Lock lock(m_mutex);
    if (m_videoUrlPrefix.empty()) {
        m_videoUrlPrefix = defaultPrefix("/video/");
    }
    return m_videoUrlPrefix;
}

void MeetingContext::updateShareSourceInfo(const VmtSharingItem& s)
{
    xlog::logi("[%s]: item content:id/mid/uid/dt/start/end/status/cts/device/rtmpurl/vendor"
               "%llu/%llu/%llu/%u/%llu/%llu/%u/%llu/%s/%s/%u",
               "MeetingContext::updateShareSourceInfo", static_cast<unsigned long long>(s.id),
               static_cast<unsigned long long>(s.mid), static_cast<unsigned long long>(s.uid), s.dt,
               static_cast<unsigned long long>(s.start), static_cast<unsigned long long>(s.end),
               s.status, 0ULL, s.device.c_str(), s.url.c_str(), s.vendor);
    updateShareSourceInfo(s.uid, s.dt, s.vendor, s.url);
}

void MeetingContext::updateShareSourceInfo(uint64_t uid, uint32_t dt, uint32_t vendor,
                                           const std::string& rtmpUrl)
{
    xlog::logi("[%s]: uid/dt/vendor/rtmpurl=%llu/%u/%u/%s", "MeetingContext::updateShareSourceInfo",
               static_cast<unsigned long long>(uid), dt, vendor, rtmpUrl.c_str());
    Lock lock(m_mutex);
    // A fresh source replaces the old one as a whole, so no URL or vendor of an earlier sharer
    // remains. The kind is always 2 on this path.
    ShareSource source;
    source.uid = uid;
    source.dt = static_cast<uint16_t>(dt);
    source.kind = 2;
    source.rtmpUrl = rtmpUrl;
    source.vendor = static_cast<int32_t>(vendor);
    m_shareSource = source;
}

// Changes the kind while keeping the URL and vendor if the same member is still the source.
// Another member with a nonzero kind starts a new source without them. Kind 0 ignores uid and dt:
// it marks whatever source is held, and does nothing when there is none. For example, with member
// 7 stored, a call for member 9 with kind 0 sets member 7's kind to 0, while kind 1 replaces
// member 7 by member 9.
void MeetingContext::setShareSourceKind(uint64_t uid, uint32_t dt, int kind)
{
    Lock lock(m_mutex);
    if (!m_shareSource || (kind != 0 && (m_shareSource->uid != uid || m_shareSource->dt != dt))) {
        if (kind == 0) {
            return;
        }
        m_shareSource = ShareSource();
        m_shareSource->uid = uid;
        m_shareSource->dt = static_cast<uint16_t>(dt);
    }
    m_shareSource->kind = kind;
}

// Empty until a source has been set since the last reset; a source of kind 0 is still returned, so
// callers have to look at the kind too.
std::optional<ShareSource> MeetingContext::getShareSourceInfo() const
{
    Lock lock(m_mutex);
    return m_shareSource;
}

// Not every start value is zero: the net type is 1, the sync interval 120, audio playing is true
// and the uid query type is -1. The cached events and the held kick events stay; they have their
// own clear methods. The atomics are stored one by one, so a thread reading during the reset can
// see old and new values mixed.
void MeetingContext::reset()
{
    xlog::logi("[%s]: reset meetingContext.", "MeetingContext::reset");
    m_meetingId.store(0);
    m_sessionJoinStamp.store(0);
    m_status.store(0);
    m_netType.store(1);
    m_joinFlag.store(0);
    m_shareUid.store(0);
    m_shareDt.store(0);
    m_shareType.store(0);
    m_sharing.store(false);
    m_speakerUid.store(0);
    m_avd.store(0);
    m_vvd.store(0);
    m_syncInterval.store(120);
    m_muted.store(false);
    m_cameraClosed.store(false);
    m_cameraDeviceId.store(0);
    m_audioPlaying.store(true);
    m_playDeviceIndex.store(0);
    m_audioConnected.store(false);
    m_videoConnected.store(false);
    m_pingFailCount.store(0);
    m_pingLostSince.store(0);
    m_rejoin.store(false);
    m_uidQueryType.store(-1);
    m_userCountChanged.store(false);
    {
        Lock lock(m_mutex);
        m_pptUrlPrefix.clear();
        m_videoUrlPrefix.clear();
        m_password.clear();
        m_name.clear();
        m_shareSource.reset();
        // Without their stamps, ids from before the reset count as unseen again.
        m_eventStamps.clear();
        m_role4Users.clear();
    }
    xlog::logi("[%s]: reset complete.", "MeetingContext::reset");
}

// Called with the mutex held, so it must not lock it itself.
void MeetingContext::logCachedItem(const char* where, const VmtEventItem& item) const
{
    xlog::logi("[%s]: uid = %llu, dt=%u, mid=%llu, id=%llu, event=%u ", where,
               static_cast<unsigned long long>(item.uid), item.dt,
               static_cast<unsigned long long>(item.mid), static_cast<unsigned long long>(item.id),
               item.event);
}

bool MeetingContext::addVmtEventItem(uint64_t id, const VmtEventItem& item)
{
    Lock lock(m_mutex);
    logCachedItem("MeetingContext::addVmtEventItem EventCacheProcess", item);
    // An item already cached under this id is replaced, so the result is true in either case.
    m_eventCache[id] = item;
    return true;
}

bool MeetingContext::hasVmtEventItem(uint64_t id) const
{
    Lock lock(m_mutex);
    return m_eventCache.count(id) != 0;
}

// Replaces an item only if its id is cached. Search and replacement share one lock, which a
// separate hasVmtEventItem() followed by an add would not give.
bool MeetingContext::updateVmtEventItem(uint64_t id, const VmtEventItem& item)
{
    Lock lock(m_mutex);
    auto found = m_eventCache.find(id);
    if (found == m_eventCache.end()) {
        return false;
    }
    logCachedItem("MeetingContext::updateVmtEventItem before update", found->second);
    found->second = item;
    logCachedItem("MeetingContext::updateVmtEventItem after update ", item);
    return true;
}

// Hands over one event per call. The map is ordered by id, so of several events for the same
// member and meeting the lowest id comes first; call again until false to drain them. When nothing
// matches, out is left untouched.
bool MeetingContext::popEventItem(uint64_t uid, uint32_t dt, uint64_t mid, VmtEventItem& out)
{
    Lock lock(m_mutex);
    for (auto it = m_eventCache.begin(); it != m_eventCache.end(); ++it) {
        const VmtEventItem& item = it->second;
        if (item.uid == uid && item.dt == dt && item.mid == mid) {
            xlog::logi("[%s]: do VmtEvent pEventItem->event=%u", "MeetingContext::popEventItem",
                       item.event);
            // The copy has to come before the erase, because item refers into the entry being
            // removed.
            out = item;
            m_eventCache.erase(it);
            return true;
        }
    }
    return false;
}

void MeetingContext::takeAllEventItems(std::map<uint64_t, VmtEventItem>& out)
{
    Lock lock(m_mutex);
    // Emptied before the swap, otherwise the caller's old entries would land in the cache.
    out.clear();
    out.swap(m_eventCache);
}

int MeetingContext::getEventCacheSize() const
{
    Lock lock(m_mutex);
    return static_cast<int>(m_eventCache.size());
}

void MeetingContext::clearEventCache()
{
    Lock lock(m_mutex);
    for (const auto& entry : m_eventCache) {
        xlog::logi("[%s]: id=%llu, event=%u, uid=%llu", "MeetingContext::clearEventCache",
                   static_cast<unsigned long long>(entry.first), entry.second.event,
                   static_cast<unsigned long long>(entry.second.uid));
    }
    m_eventCache.clear();
}

void MeetingContext::setEventStamp(uint64_t id, uint64_t stampMs)
{
    Lock lock(m_mutex);
    // Overwrites an existing stamp and so restarts its expiry, unlike markEventSeen(), which keeps
    // the first one.
    m_eventStamps[id] = stampMs;
}

bool MeetingContext::markEventSeen(uint64_t id, uint64_t stampMs)
{
    Lock lock(m_mutex);
    // True only for the first caller with this id. Test and insert are one step under the lock, so
    // of two threads bringing the same event just one is told to handle it.
    return m_eventStamps.emplace(id, stampMs).second;
}

bool MeetingContext::hasEventStamp(uint64_t id) const
{
    Lock lock(m_mutex);
    return m_eventStamps.count(id) != 0;
}

void MeetingContext::checkDealExpireEvent(uint64_t nowMs, uint64_t expireMs)
{
    Lock lock(m_mutex);
    xlog::logi("[%s]: m_mapEventIdStamp.size(%d)", "MeetingContext::checkDealExpireEvent",
               static_cast<int>(m_eventStamps.size()));
    for (auto it = m_eventStamps.begin(); it != m_eventStamps.end();) {
        // A stamp after now (set by another thread just before this check) is not expired.
        if (nowMs > it->second && nowMs - it->second > expireMs) {
            it = m_eventStamps.erase(it);
        } else {
            ++it;
        }
    }
}

bool MeetingContext::addKickExpireItem(uint64_t uid, const VmtEventItem& item, uint64_t nowMs)
{
    Lock lock(m_mutex);
    logCachedItem("MeetingContext::addKickExpireItem add KickExpireItem", item);
    // One entry per uid: a second event for the same uid replaces the first, whatever its device
    // type, and restarts the waiting time.
    KickExpireEntry& entry = m_kickExpireCache[uid];
    entry.item = item;
    entry.addedMs = nowMs;
    return true;
}

bool MeetingContext::clearKickExpireEvent(const VmtEventItem& item)
{
    Lock lock(m_mutex);
    auto found = m_kickExpireCache.find(item.uid);
    if (found == m_kickExpireCache.end()) {
        return false;
    }
    const VmtEventItem& cached = found->second.item;
    // The join must match in device type and meeting as well; a join from another device type
    // leaves the held event in place to expire.
    if (cached.uid != item.uid || cached.dt != item.dt || cached.mid != item.mid) {
        return false;
    }
    xlog::logi("[%s]: clear kick expire cache by join event  uid=%llu  dt=%u",
               "MeetingContext::clearKickExpireEvent", static_cast<unsigned long long>(item.uid), item.dt);
    m_kickExpireCache.erase(found);
    return true;
}

// Collects the events that no matching join has cleared in time and removes them, so each is
// delivered once. Earlier contents of out are discarded.
void MeetingContext::getKickExpireEvent(uint64_t nowMs, std::vector<VmtEventItem>& out)
{
    Lock lock(m_mutex);
    out.clear();
    for (auto it = m_kickExpireCache.begin(); it != m_kickExpireCache.end();) {
        const uint64_t added = it->second.addedMs;
        // Unsigned subtraction would wrap to a huge age for an entry added after now, hence the
        // first test. Times are in milliseconds: an entry added at 1000 is still held at 10999 and
        // is released at 11000.
        if (nowMs > added && nowMs - added > 9999) {
            xlog::logi("[%s]: clear kick expire cache by timeout  uid=%llu  dt=%u",
                       "MeetingContext::getKickExpireEvent",
                       static_cast<unsigned long long>(it->second.item.uid), it->second.item.dt);
            out.push_back(it->second.item);
            it = m_kickExpireCache.erase(it);
        } else {
            ++it;
        }
    }
}

void MeetingContext::clearKickExpireCache()
{
    Lock lock(m_mutex);
    for (const auto& entry : m_kickExpireCache) {
        xlog::logi("[%s]: id=%llu, event=%u, uid=%llu", "MeetingContext::clearKickExpireCache",
                   static_cast<unsigned long long>(entry.second.item.id), entry.second.item.event,
                   static_cast<unsigned long long>(entry.first));
    }
    m_kickExpireCache.clear();
}

void MeetingContext::addRole4User(uint64_t uid, uint32_t dt)
{
    Lock lock(m_mutex);
    // Entries are appended without a check for duplicates, while removeRole4User() erases the
    // first match only, so adds and removes have to be paired.
    m_role4Users.emplace_back(uid, 1, static_cast<uint16_t>(dt));
}

void MeetingContext::removeRole4User(uint64_t uid, uint32_t dt)
{
    Lock lock(m_mutex);
    auto found = std::find_if(m_role4Users.begin(), m_role4Users.end(), [&](const kelo::video::UserKey& k) {
        // The device type is narrowed to 16 bits just as when the entry was added, so both sides
        // compare at the same width.
        return k.uid == uid && k.dt == static_cast<uint16_t>(dt);
    });
    if (found != m_role4Users.end()) {
        m_role4Users.erase(found);
    }
}

bool MeetingContext::hasRole4User(uint64_t uid, uint32_t dt) const
{
    Lock lock(m_mutex);
    return std::any_of(m_role4Users.begin(), m_role4Users.end(), [&](const kelo::video::UserKey& k) {
        return k.uid == uid && k.dt == static_cast<uint16_t>(dt);
    });
}

void MeetingContext::getRole4Users(std::vector<kelo::video::UserKey>& out) const
{
    Lock lock(m_mutex);
    // Assignment replaces what out held, and the caller gets a snapshot that later changes do not
    // touch.
    out = m_role4Users;
}

}  // namespace confkit
