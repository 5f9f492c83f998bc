// The state of the one meeting a controller runs: its id and status, the own member's wishes and
// devices, the sharing state, vendors and stream prefixes, keep-alive counters, and the caches
// of room events.
//
// The room-server threads, the meeting worker, the media callbacks and the caller's thread all
// read and write it: numbers and flags are atomics, texts and caches live behind the context's
// mutex, and every text is handed out as a copy. Nothing but the logger is called while the mutex
// is held. The status is changed through setMeetingStatus (meeting_status.h), which raises the
// status event outside of any lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <roomkit/vmt_items.h>
#include <sightkit/video_stream.h>

namespace confkit {

// The stream of the current share.
struct ShareSource {
    uint64_t uid = 0;
    uint16_t dt = 0;
    int32_t kind = 2;
    std::string rtmpUrl;
    int32_t vendor = 0;
};

class MeetingContext {
public:
    // rtmpHost: host of the default stream prefixes ("rtmp://" host "/ppt/" and "/video/").
    explicit MeetingContext(uint64_t ownUid, std::string rtmpHost = "rtmp.kelo.example");
    MeetingContext(const MeetingContext&) = delete;
    MeetingContext& operator=(const MeetingContext&) = delete;

    uint64_t ownUid() const { return m_ownUid; }

    uint64_t meetingId() const { return m_meetingId.load(); }
    void setMeetingId(uint64_t mid);
    // The room server's time (ms) of the own join that began the current session, from its join
    // answer; 0 when unknown (a created meeting, a server that sends none).
    uint64_t sessionJoinStamp() const { return m_sessionJoinStamp.load(); }
    void setSessionJoinStamp(uint64_t ms) { m_sessionJoinStamp.store(ms); }

    int status() const { return m_status.load(); }
    // Stores status and returns the one it replaces; the status machine's only store.
    int exchangeStatus(int status) { return m_status.exchange(status); }
    // Stores desired only while the status is still expected.
    bool compareExchangeStatus(int expected, int desired)
    {
        return m_status.compare_exchange_strong(expected, desired);
    }

    int netType() const { return m_netType.load(); }
    void setNetType(int type) { m_netType.store(type); }
    int joinFlag() const { return m_joinFlag.load(); }
    void setJoinFlag(int flag) { m_joinFlag.store(flag); }
    uint64_t shareUid() const { return m_shareUid.load(); }
    void setShareUid(uint64_t uid) { m_shareUid.store(uid); }
    int shareDt() const { return m_shareDt.load(); }
    void setShareDt(int dt) { m_shareDt.store(dt); }
    int shareType() const { return m_shareType.load(); }
    void setShareType(int type) { m_shareType.store(type); }
    bool isSharing() const { return m_sharing.load(); }
    void setSharing(bool sharing);
    // The own member shares.
    bool isShareSelf() const;
    uint64_t speakerUid() const { return m_speakerUid.load(); }
    void setSpeakerUid(uint64_t uid) { m_speakerUid.store(uid); }
    int avd() const { return m_avd.load(); }
    void setAvd(int avd) { m_avd.store(avd); }
    int vvd() const { return m_vvd.load(); }
    void setVvd(int vvd) { m_vvd.store(vvd); }
    int syncInterval() const { return m_syncInterval.load(); }
    void setSyncInterval(int seconds) { m_syncInterval.store(seconds); }
    bool isMute() const { return m_muted.load(); }
    void setMute(bool muted);
    bool isCameraClosed() const { return m_cameraClosed.load(); }
    void setCameraState(bool closed);
    int cameraDeviceId() const { return m_cameraDeviceId.load(); }
    void setCameraDeviceId(int id) { m_cameraDeviceId.store(id); }
    bool isAudioPlaying() const { return m_audioPlaying.load(); }
    void setAudioPlayering(bool playing);
    int playDeviceIndex() const { return m_playDeviceIndex.load(); }
    void setPlayDeviceIndex(int index) { m_playDeviceIndex.store(index); }
    bool isAudioConnected() const { return m_audioConnected.load(); }
    void setAudioConnected(bool connected) { m_audioConnected.store(connected); }
    bool isVideoConnected() const { return m_videoConnected.load(); }
    void setVideoConnected(bool connected) { m_videoConnected.store(connected); }
    int pingFailCount() const { return m_pingFailCount.load(); }
    void setPingFailCount(int count) { m_pingFailCount.store(count); }
    uint64_t pingLostSince() const { return m_pingLostSince.load(); }
    void setPingLostSince(uint64_t ms) { m_pingLostSince.store(ms); }
    bool isRejoin() const { return m_rejoin.load(); }
    void setRejoin(bool rejoin) { m_rejoin.store(rejoin); }
    int uidQueryType() const { return m_uidQueryType.load(); }
    void setUidQueryType(int type) { m_uidQueryType.store(type); }
    bool userCountChanged() const { return m_userCountChanged.load(); }
    void setUserCountChanged(bool changed) { m_userCountChanged.store(changed); }

    std::string servers() const;
    void setServers(const std::string& servers);
    std::string shareStreamUrl() const;
    std::string password() const;
    void setPassword(const std::string& password);
    std::string name() const;
    void setName(const std::string& name);

    // Takes "ppt_url", "video_url" and "servers" of the meeting record.
    void setMeetingInfo(const VmtMeetingItem& meeting);
    // The stored prefix; when empty the default is stored first.
    std::string getPptUrlPrefix();
    std::string getVideoUrlPrefix();

    void updateShareSourceInfo(const VmtSharingItem& sharing);
    void updateShareSourceInfo(uint64_t uid, uint32_t dt, uint32_t vendor, const std::string& rtmpUrl);
    std::optional<ShareSource> getShareSourceInfo() const;
    // The kind of the current share's source: 0 none, 1 a cast through the video proxy (member
    // flags 2 and 4), 2 a local screen cast or a share (flag 1). A record of another member is
    // replaced by one of this member without stream; kind 0 makes none.
    void setShareSourceKind(uint64_t uid, uint32_t dt, int kind);

    // Back to the values of a meeting not yet joined; the two event caches, the server list, the
    // share-stream URL and the own uid stay. Raises no event.
    void reset();

    // Room events held back until they can be handled, by event id.
    bool addVmtEventItem(uint64_t id, const VmtEventItem& item);
    bool hasVmtEventItem(uint64_t id) const;
    bool updateVmtEventItem(uint64_t id, const VmtEventItem& item);
    // Takes out the cached event with the smallest id about member (uid, dt) in meeting mid.
    bool popEventItem(uint64_t uid, uint32_t dt, uint64_t mid, VmtEventItem& out);
    // Moves every cached event to out (emptied first), in id order.
    void takeAllEventItems(std::map<uint64_t, VmtEventItem>& out);
    int getEventCacheSize() const;
    void clearEventCache();

    // Ids of events already seen, with the monotonic ms at which they were seen.
    void setEventStamp(uint64_t id, uint64_t stampMs);
    // Records id with stampMs unless it is there already: the duplicate test and the insert in one
    // step, so an event that comes on two channels at once passes once. True when recorded.
    bool markEventSeen(uint64_t id, uint64_t stampMs);
    bool hasEventStamp(uint64_t id) const;
    // Drops every stamp more than expireMs older than nowMs.
    void checkDealExpireEvent(uint64_t nowMs, uint64_t expireMs);

    // Kick-expire events waiting to be reported, by uid, each with the monotonic ms at which it
    // was added; a second one for the same uid replaces the first and its time.
    bool addKickExpireItem(uint64_t uid, const VmtEventItem& item, uint64_t nowMs);
    // Removes the entry of item's uid when its dt and meeting id match item's too.
    bool clearKickExpireEvent(const VmtEventItem& item);
    // Moves to out (emptied first) every entry added more than 9999 ms before nowMs.
    void getKickExpireEvent(uint64_t nowMs, std::vector<VmtEventItem>& out);
    void clearKickExpireCache();

    void addRole4User(uint64_t uid, uint32_t dt);
    void removeRole4User(uint64_t uid, uint32_t dt);
    bool hasRole4User(uint64_t uid, uint32_t dt) const;
    void getRole4Users(std::vector<kelo::video::UserKey>& out) const;

private:
    struct KickExpireEntry {
        VmtEventItem item;
        uint64_t addedMs = 0;
    };

    std::string defaultPrefix(const char* path) const;
    void logCachedItem(const char* where, const VmtEventItem& item) const;

    const uint64_t m_ownUid;
    const std::string m_rtmpHost;

    std::atomic<uint64_t> m_meetingId{0};
    std::atomic<uint64_t> m_sessionJoinStamp{0};
    std::atomic<int> m_status{0};
    std::atomic<int> m_netType{1};
    std::atomic<int> m_joinFlag{0};
    std::atomic<uint64_t> m_shareUid{0};
    std::atomic<int> m_shareDt{0};
    std::atomic<int> m_shareType{0};
    std::atomic<bool> m_sharing{false};
    std::atomic<uint64_t> m_speakerUid{0};
    std::atomic<int> m_avd{0};
    std::atomic<int> m_vvd{0};
    std::atomic<int> m_syncInterval{120};
    std::atomic<bool> m_muted{false};
    std::atomic<bool> m_cameraClosed{false};
    std::atomic<int> m_cameraDeviceId{0};
    std::atomic<bool> m_audioPlaying{true};
    std::atomic<int> m_playDeviceIndex{0};
    std::atomic<bool> m_audioConnected{false};
    std::atomic<bool> m_videoConnected{false};
    std::atomic<int> m_pingFailCount{0};
    std::atomic<uint64_t> m_pingLostSince{0};
    std::atomic<bool> m_rejoin{false};
    std::atomic<int> m_uidQueryType{-1};
    std::atomic<bool> m_userCountChanged{false};

    mutable std::mutex m_mutex;
    // Guarded by m_mutex.
    std::string m_pptUrlPrefix;
    std::string m_videoUrlPrefix;
    std::string m_servers;
    std::string m_shareStreamUrl;
    std::string m_password;
    std::string m_name;
    std::optional<ShareSource> m_shareSource;
    std::map<uint64_t, VmtEventItem> m_eventCache;
    std::map<uint64_t, uint64_t> m_eventStamps;
    std::map<uint64_t, KickExpireEntry> m_kickExpireCache;
    std::vector<kelo::video::UserKey> m_role4Users;
};

}  // namespace confkit
