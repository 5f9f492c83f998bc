/*
 * Holds the meeting state shared by the video parts: session id, own key, members, subscriptions,
 * switches, stream figures and learned stream addresses. One plain mutex guards the state, and
 * getters hand out copies, so a caller may keep a result after the lock is gone. Each call is
 * atomic by itself, but two calls in a row are not, and the state may change between them. The
 * address getters reach the list through findStreamUrl, which takes the mutex itself and therefore
 * must not be called with it held.
 */
#include "video_context.h"

#include <journal/xlog.h>

#include <algorithm>

namespace sightkit {

namespace {

using Lock = std::lock_guard<std::mutex>;

// Sets only the two fields that identify a stream; the figures are filled in later by writeFour.
VideoStreamInfo streamInfo(int32_t channel, int32_t type) {
    VideoStreamInfo info;
    info.channel = channel;
    info.type = type;
    return info;
}

// Leaves channel and type alone, so an entry keeps the identity that the constructor gave it
// through every update.
void writeFour(VideoStreamInfo& info, uint32_t width, uint32_t height, uint32_t fps, uint32_t bitrate) {
    info.width = static_cast<int32_t>(width);
    info.height = static_cast<int32_t>(height);
    info.fps = static_cast<int32_t>(fps);
    info.bitrate = static_cast<int32_t>(bitrate);
}

bool contains(const std::string& text, const char* piece) {
    return text.find(piece) != std::string::npos;
}

} // namespace

// The type separates the two camera entries, 1 for hd and 2 for ld. The share entry has type 1
// too, so only the channel tells it from the hd camera.
VideoContext::VideoContext()
    : m_hdStreamInfo(streamInfo(kelo::video::kVideoChannelCamera, 1)),
      m_ldStreamInfo(streamInfo(kelo::video::kVideoChannelCamera, 2)),
      m_shareStreamInfo(streamInfo(kelo::video::kVideoChannelShare, 1)) {}

void VideoContext::setMid(uint64_t mid) { Lock lock(m_mutex); m_mid = mid; }
uint64_t VideoContext::getMid() const { Lock lock(m_mutex); return m_mid; }
void VideoContext::setMyUserKey(const UserKey& key) { Lock lock(m_mutex); m_myUserKey = key; }
UserKey VideoContext::getMyUserKey() const { Lock lock(m_mutex); return m_myUserKey; }
void VideoContext::setCookie(const std::string& cookie) { Lock lock(m_mutex); m_cookie = cookie; }
std::string VideoContext::getCookie() const { Lock lock(m_mutex); return m_cookie; }

void VideoContext::addUser(const UserKey& key, uint32_t channel) {
    Lock lock(m_mutex);
    // The size is tested again after the change, so the two log lines need not come in pairs: an
    // add that brings the list up to the limit logs its enter line but no exit line.
    if (m_users.size() < kVerboseUserLimit) {
        xlog::logi("[%s]: add user enter, uid/dt/channel=%llu/%d/%d", "VideoContext::addUser",
                   static_cast<unsigned long long>(key.uid), key.dt, static_cast<int>(channel));
    }
    // The share user sits in a single slot outside m_users: a new one replaces the last, and the
    // camera list is not touched. Any other channel value goes to the camera list.
    if (channel == kelo::video::kVideoChannelShare) {
        m_shareUser = key;
    } else if (std::any_of(m_users.begin(), m_users.end(), [&](const UserKey& user) { return user.uid == key.uid; })) {
        xlog::logi("[%s]: user already exist.", "VideoContext::addUser");
    } else {
        m_users.push_back(key);
    }
    if (m_users.size() < kVerboseUserLimit) {
        xlog::logi("[%s]: add user exit, uid/dt/channel=%llu/%d/%d", "VideoContext::addUser",
                   static_cast<unsigned long long>(key.uid), key.dt, static_cast<int>(channel));
    }
}

void VideoContext::removeUser(const UserKey& key, uint32_t channel) {
    Lock lock(m_mutex);
    if (m_users.size() < kVerboseUserLimit) {
        xlog::logi("[%s]: remove user enter, uid/dt/channel=%llu/%d/%d", "VideoContext::removeUser",
                   static_cast<unsigned long long>(key.uid), key.dt, static_cast<int>(channel));
    }
    if (channel == kelo::video::kVideoChannelShare) {
        m_shareUser = UserKey();
    } else {
        // One erase is enough, because addUser never stores a uid twice. The dt of the given key
        // is ignored, and an unknown uid leaves the list as it is.
        auto it = std::find_if(m_users.begin(), m_users.end(), [&](const UserKey& user) { return user.uid == key.uid; });
        if (it != m_users.end()) {
            m_users.erase(it);
        }
    }
    if (m_users.size() < kVerboseUserLimit) {
        xlog::logi("[%s]: remove user exit, uid/dt/channel=%llu/%d/%d", "VideoContext::removeUser",
                   static_cast<unsigned long long>(key.uid), key.dt, static_cast<int>(channel));
    }
}

// Counts the camera list only; a user added just on the share channel is neither counted here nor
// found by hasUser and findUser.
std::size_t VideoContext::getUserCount() const { Lock lock(m_mutex); return m_users.size(); }
std::vector<UserKey> VideoContext::getUsers() const { Lock lock(m_mutex); return m_users; }

bool VideoContext::hasUser(uint64_t uid) const {
    Lock lock(m_mutex);
    return std::any_of(m_users.begin(), m_users.end(), [&](const UserKey& user) { return user.uid == uid; });
}

// An unknown uid gives a default UserKey, not an error, so the caller has to check the result.
UserKey VideoContext::findUser(uint64_t uid) const {
    Lock lock(m_mutex);
    auto it = std::find_if(m_users.begin(), m_users.end(), [&](const UserKey& user) { return user.uid == uid; });
    return it != m_users.end() ? *it : UserKey();
}

UserKey VideoContext::getShareUser() const { Lock lock(m_mutex); return m_shareUser; }

// Each list below is replaced whole under its own locking, so a reader may see a new hd list
// beside an old ld list while a subscription is being changed.
void VideoContext::setSubscribedUsers(const std::vector<UserKey>& users) { Lock lock(m_mutex); m_subscribedUsers = users; }
std::vector<UserKey> VideoContext::getSubscribedUsers() const { Lock lock(m_mutex); return m_subscribedUsers; }
void VideoContext::setHdUsers(const std::vector<UserKey>& users) { Lock lock(m_mutex); m_hdUsers = users; }
std::vector<UserKey> VideoContext::getHdUsers() const { Lock lock(m_mutex); return m_hdUsers; }
void VideoContext::setLdUsers(const std::vector<UserKey>& users) { Lock lock(m_mutex); m_ldUsers = users; }
std::vector<UserKey> VideoContext::getLdUsers() const { Lock lock(m_mutex); return m_ldUsers; }
// This uid is kept apart from the share user set by addUser; changing one does not change the
// other.
void VideoContext::setShareUid(uint64_t uid) { Lock lock(m_mutex); m_shareUid = uid; }
uint64_t VideoContext::getShareUid() const { Lock lock(m_mutex); return m_shareUid; }
void VideoContext::setShareSubscribed(bool subscribed) { Lock lock(m_mutex); m_bShareSubscribed = subscribed; }
bool VideoContext::isShareSubscribed() const { Lock lock(m_mutex); return m_bShareSubscribed; }

void VideoContext::setSubscribed(bool subscribed) { Lock lock(m_mutex); m_bSubscribed = subscribed; }
bool VideoContext::isSubscribed() const { Lock lock(m_mutex); return m_bSubscribed; }
void VideoContext::setAutoAdjustVideo(bool on) { Lock lock(m_mutex); m_bAutoAdjustVideo = on; }
bool VideoContext::isAutoAdjustVideo() const { Lock lock(m_mutex); return m_bAutoAdjustVideo; }
void VideoContext::setAutoAdjustShare(bool on) { Lock lock(m_mutex); m_bAutoAdjustShare = on; }
bool VideoContext::isAutoAdjustShare() const { Lock lock(m_mutex); return m_bAutoAdjustShare; }
void VideoContext::setSvcEnabled(bool on) { Lock lock(m_mutex); m_bSvcEnabled = on; }
bool VideoContext::isSvcEnabled() const { Lock lock(m_mutex); return m_bSvcEnabled; }
void VideoContext::setPPTVendor(int32_t vendor) { Lock lock(m_mutex); m_pptVendor = vendor; }
int32_t VideoContext::getPPTVendor() const { Lock lock(m_mutex); return m_pptVendor; }

void VideoContext::setStreamInfo(bool hd, uint32_t width, uint32_t height, uint32_t fps, uint32_t bitrate) {
    Lock lock(m_mutex);
    // The four figures change under one lock, so a reader never gets a new width with an old
    // bitrate.
    writeFour(hd ? m_hdStreamInfo : m_ldStreamInfo, width, height, fps, bitrate);
}

VideoStreamInfo VideoContext::getStreamInfo(bool hd) const {
    Lock lock(m_mutex);
    return hd ? m_hdStreamInfo : m_ldStreamInfo;
}

void VideoContext::setShareStreamInfo(uint32_t width, uint32_t height, uint32_t fps, uint32_t bitrate) {
    Lock lock(m_mutex);
    writeFour(m_shareStreamInfo, width, height, fps, bitrate);
}

VideoStreamInfo VideoContext::getShareStreamInfo() const { Lock lock(m_mutex); return m_shareStreamInfo; }

void VideoContext::addStreamItem(const StreamItem& item) {
    Lock lock(m_mutex);
    for (const StreamItem& known : m_streamItems) {
        // Only an item equal in all three fields is a repeat. If uid 7 comes first with a video
        // address and later with a ppt address as well, both items stay in the list.
        if (known.uid == item.uid && known.videoUrl == item.videoUrl && known.pptUrl == item.pptUrl) {
            return;
        }
    }
    // An item without any address could never match a lookup, so it is not stored.
    if (!item.videoUrl.empty() || !item.pptUrl.empty()) {
        m_streamItems.push_back(item);
    }
}

std::vector<StreamItem> VideoContext::getStreamItems() const { Lock lock(m_mutex); return m_streamItems; }

// Items are only appended and the walk starts at the oldest, so the first-learned address wins.
std::string VideoContext::findStreamUrl(uint64_t uid, bool isPpt, const char* scheme) const {
    Lock lock(m_mutex);
    for (const StreamItem& item : m_streamItems) {
        if (item.uid != uid) {
            continue;
        }
        const std::string& url = isPpt ? item.pptUrl : item.videoUrl;
        if (contains(url, scheme) && contains(url, isPpt ? "ppt" : "video")) {
            return url;
        }
    }
    return std::string();
}

// An empty result means that no fitting address has been learned yet. The mutex is already
// released when the error is logged.
std::string VideoContext::getRtmpStreamUrl(uint64_t uid, bool isPpt) const {
    std::string url = findStreamUrl(uid, isPpt, "rtmp://");
    if (url.empty()) {
        xlog::loge("[%s]: can not get rtmp stream url, need query. uid=%llu, isppt=%d", "VideoContext::getRtmpStreamUrl",
                   static_cast<unsigned long long>(uid), isPpt ? 1 : 0);
    }
    return url;
}

// Searches the same list as the rtmp lookup with another scheme, so one user can have an address
// of each kind, held in separate items.
std::string VideoContext::getVPStreamUrl(uint64_t uid, bool isPpt) const {
    std::string url = findStreamUrl(uid, isPpt, "kelo://");
    if (url.empty()) {
        xlog::loge("[%s]: can not get vp stream url, need query.", "VideoContext::getVPStreamUrl");
    }
    return url;
}

} // namespace sightkit
