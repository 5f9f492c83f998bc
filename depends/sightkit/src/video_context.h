// VideoContext: the session registry of the video library. It keeps the local user's identity
// (key, cookie, meeting id), the members that take part in video, the current share user, the
// last subscription, the definitions this client publishes, a few session switches and the
// stream addresses learned from the stream services, with look-ups of a user's RTMP or video
// proxy address. It stores, de-duplicates and looks up; the rules that use it live elsewhere.
//
// Called from the meeting library's threads, the transport's socket thread and worker, the
// player threads and the library's workers: every member takes the one lock and every getter
// hands out a copy, so no reader ever sees a list while a writer changes it. Nothing here calls
// out of the object except the logger.
#pragma once

#include <sightkit/video_stream.h>
#include <viewpolicy/video_stream_info.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace sightkit {

using kelo::video::UserKey;
using kelo::video::VideoStreamInfo;

// One stream address record of a user as the stream services report it.
struct StreamItem {
    uint64_t uid = 0;
    std::string videoUrl; // camera stream ("rtmp://" or "kelo://"), may be empty
    std::string pptUrl;   // shared-content stream, may be empty
};

class VideoContext {
public:
    // Below this many members the add and remove lines are written.
    static constexpr std::size_t kVerboseUserLimit = 30;

    VideoContext();

    void setMid(uint64_t mid);
    uint64_t getMid() const;
    void setMyUserKey(const UserKey& key);
    UserKey getMyUserKey() const;
    void setCookie(const std::string& cookie);
    std::string getCookie() const;

    // Channel 2 makes the key the share user; any other channel adds a member unless one with
    // the same uid is present.
    void addUser(const UserKey& key, uint32_t channel);
    // Channel 2 clears the share user whatever key is given; any other channel removes the
    // member with the key's uid.
    void removeUser(const UserKey& key, uint32_t channel);
    std::size_t getUserCount() const;
    std::vector<UserKey> getUsers() const;
    bool hasUser(uint64_t uid) const;
    // The member with this uid, or a key with uid 0.
    UserKey findUser(uint64_t uid) const;
    UserKey getShareUser() const;

    void setSubscribedUsers(const std::vector<UserKey>& users);
    std::vector<UserKey> getSubscribedUsers() const;
    void setHdUsers(const std::vector<UserKey>& users);
    std::vector<UserKey> getHdUsers() const;
    void setLdUsers(const std::vector<UserKey>& users);
    std::vector<UserKey> getLdUsers() const;
    void setShareUid(uint64_t uid);
    uint64_t getShareUid() const;
    void setShareSubscribed(bool subscribed);
    bool isShareSubscribed() const;

    void setSubscribed(bool subscribed);
    bool isSubscribed() const;
    void setAutoAdjustVideo(bool on);
    bool isAutoAdjustVideo() const;
    void setAutoAdjustShare(bool on);
    bool isAutoAdjustShare() const;
    void setSvcEnabled(bool on);
    bool isSvcEnabled() const;
    void setPPTVendor(int32_t vendor);
    int32_t getPPTVendor() const;

    // Writes width, height, fps and bitrate of the camera main (hd) or SVC stream; channel,
    // type, maxBitrate and minBitrate stay.
    void setStreamInfo(bool hd, uint32_t width, uint32_t height, uint32_t fps, uint32_t bitrate);
    VideoStreamInfo getStreamInfo(bool hd) const;
    void setShareStreamInfo(uint32_t width, uint32_t height, uint32_t fps, uint32_t bitrate);
    VideoStreamInfo getShareStreamInfo() const;

    // Appends the item unless an equal one is present or both its addresses are empty.
    void addStreamItem(const StreamItem& item);
    std::vector<StreamItem> getStreamItems() const;
    // The first-learned RTMP address of the user's camera (isPpt false: holds "video") or shared
    // content (isPpt true: holds "ppt"); "" when none is known.
    std::string getRtmpStreamUrl(uint64_t uid, bool isPpt) const;
    // The same for the user's "kelo://" video proxy address.
    std::string getVPStreamUrl(uint64_t uid, bool isPpt) const;

private:
    std::string findStreamUrl(uint64_t uid, bool isPpt, const char* scheme) const;

    mutable std::mutex m_mutex;
    uint64_t m_mid = 0;
    UserKey m_myUserKey;
    std::string m_cookie;
    std::vector<StreamItem> m_streamItems;
    std::vector<UserKey> m_subscribedUsers;
    std::vector<UserKey> m_hdUsers;
    std::vector<UserKey> m_ldUsers;
    VideoStreamInfo m_hdStreamInfo;
    VideoStreamInfo m_ldStreamInfo;
    VideoStreamInfo m_shareStreamInfo;
    std::vector<UserKey> m_users;
    UserKey m_shareUser;
    uint64_t m_shareUid = 0;
    bool m_bShareSubscribed = false;
    bool m_bSubscribed = false;
    bool m_bAutoAdjustVideo = true;
    bool m_bAutoAdjustShare = true;
    bool m_bSvcEnabled = false;
    int32_t m_pptVendor = 0;
};

} // namespace sightkit
