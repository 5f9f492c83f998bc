// VideoPolicyContext: the video-policy state of one meeting: the subscriptions, the automatic
// adjustment switches and their change flags, the time stamps of the policy's decisions, the
// network statuses, the definition bitrates, and the last select list and net report sent.
//
// Threads: the room-server client's event delivery, the media callbacks, the controller's callers
// and the meeting worker all use it. The lists, the camera configuration and the last net report
// live behind the context's mutex and are handed out as copies; the numbers and switches are
// atomics. Nothing but the logger is called under the mutex. Times are ms of protoSystemTime64.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include <confkit/media_engine.h>
#include <roomkit/vmt_items.h>

namespace confkit {

class VideoPolicyContext {
public:
    VideoPolicyContext();
    VideoPolicyContext(const VideoPolicyContext&) = delete;
    VideoPolicyContext& operator=(const VideoPolicyContext&) = delete;

    // Empties the subscriptions, turns both automatic adjustments on and HD mode off, clears the
    // change flags, the time stamps, the statuses and the bitrates; keeps the camera
    // configuration, the last select list and the last net report.
    void reset();

    void setSubscribers(const std::vector<kelo::video::UserKey>& users);
    std::vector<kelo::video::UserKey> subscribers() const;
    void setHdSubscribers(const std::vector<kelo::video::UserKey>& users);
    std::vector<kelo::video::UserKey> hdSubscribers() const;
    void setLdSubscribers(const std::vector<kelo::video::UserKey>& users);
    std::vector<kelo::video::UserKey> ldSubscribers() const;
    // Same length and the same uids in the same order.
    bool isSameSubscribers(const std::vector<kelo::video::UserKey>& users) const;
    bool isSubscribed(uint64_t uid) const;
    // Only while exactly one member is subscribed: removes it (same uid and device type) from the
    // three lists; true when it was the subscribed one.
    bool removeSubscribeUser(const kelo::video::UserKey& user);

    void setLastSelectList(const std::vector<VideoSelectItem>& list);
    std::vector<VideoSelectItem> lastSelectList() const;
    void setLastNetReport(const VmtNetInfo& report);
    VmtNetInfo lastNetReport() const;
    void setVideoConfig(const kelo::video::VideoConfig& config);
    kelo::video::VideoConfig videoConfig() const;

    bool shareSubscribed() const { return m_shareSubscribed.load(); }
    void setShareSubscribed(bool share) { m_shareSubscribed.store(share); }
    bool autoAdjustShare() const { return m_autoAdjustShare.load(); }
    bool autoAdjustVideo() const { return m_autoAdjustVideo.load(); }
    bool hdMode() const { return m_enableHdMode.load(); }
    // Each logs the new and the old value and raises its change flag when the value differs.
    void setAutoAdjustShare(bool on);
    void setAutoAdjustVideo(bool on);
    void setHdMode(bool on);
    // Read and cleared.
    bool takeHdModeChanged() { return m_hdModeChanged.exchange(false); }
    bool takeAutoVideoChanged() { return m_autoVideoChanged.exchange(false); }
    bool takeAutoShareChanged() { return m_autoShareChanged.exchange(false); }

    uint64_t firstNetChangeTime() const { return m_firstNetChangeTime.load(); }
    void setFirstNetChangeTime(uint64_t ms) { m_firstNetChangeTime.store(ms); }
    uint64_t uploadLevelStart() const { return m_uploadLevelStart.load(); }
    void setUploadLevelStart(uint64_t ms) { m_uploadLevelStart.store(ms); }
    uint64_t downloadLevelStart() const { return m_downloadLevelStart.load(); }
    void setDownloadLevelStart(uint64_t ms) { m_downloadLevelStart.store(ms); }
    uint64_t cameraStartTime() const { return m_cameraStartTime.load(); }
    void setCameraStartTime(uint64_t ms) { m_cameraStartTime.store(ms); }
    uint64_t lastNetReportTime() const { return m_lastNetReportTime.load(); }
    void setLastNetReportTime(uint64_t ms) { m_lastNetReportTime.store(ms); }
    uint64_t lastUploadAdjustTime() const { return m_lastUploadAdjustTime.load(); }
    void setLastUploadAdjustTime(uint64_t ms) { m_lastUploadAdjustTime.store(ms); }
    uint64_t lastSelectTime() const { return m_lastSelectTime.load(); }
    void setLastSelectTime(uint64_t ms) { m_lastSelectTime.store(ms); }

    int uploadNetStatus() const { return m_uploadNetStatus.load(); }
    void setUploadNetStatus(int status) { m_uploadNetStatus.store(status); }
    int max1280Bitrate() const { return m_max1280Bitrate.load(); }
    void setMax1280Bitrate(int bitrate) { m_max1280Bitrate.store(bitrate); }
    int min1280Bitrate() const { return m_min1280Bitrate.load(); }
    void setMin1280Bitrate(int bitrate) { m_min1280Bitrate.store(bitrate); }
    int lastDownloadStatus() const { return m_lastDownloadStatus.load(); }
    void setLastDownloadStatus(int status) { m_lastDownloadStatus.store(status); }
    int lastDownloadBitrate() const { return m_lastDownloadBitrate.load(); }
    void setLastDownloadBitrate(int bitrate) { m_lastDownloadBitrate.store(bitrate); }
    int minCameraBitrate() const { return m_minCameraBitrate.load(); }
    void setMinCameraBitrate(int bitrate) { m_minCameraBitrate.store(bitrate); }
    int minShareBitrate() const { return m_minShareBitrate.load(); }
    void setMinShareBitrate(int bitrate) { m_minShareBitrate.store(bitrate); }

private:
    mutable std::mutex m_mutex;
    // Guarded by m_mutex.
    kelo::video::VideoConfig m_videoConfig;
    std::vector<kelo::video::UserKey> m_subscribers;
    std::vector<kelo::video::UserKey> m_hdSubscribers;
    std::vector<kelo::video::UserKey> m_ldSubscribers;
    std::vector<VideoSelectItem> m_lastSelectList;
    VmtNetInfo m_lastNetReport;

    std::atomic<bool> m_shareSubscribed{false};
    std::atomic<bool> m_autoAdjustShare{true};
    std::atomic<bool> m_autoAdjustVideo{true};
    std::atomic<bool> m_enableHdMode{false};
    std::atomic<uint64_t> m_firstNetChangeTime{0};
    std::atomic<uint64_t> m_uploadLevelStart{0};
    std::atomic<uint64_t> m_downloadLevelStart{0};
    std::atomic<uint64_t> m_cameraStartTime{0};
    std::atomic<uint64_t> m_lastNetReportTime{0};
    std::atomic<uint64_t> m_lastUploadAdjustTime{0};
    std::atomic<uint64_t> m_lastSelectTime{0};
    std::atomic<int> m_uploadNetStatus{0};
    std::atomic<int> m_max1280Bitrate{0};
    std::atomic<int> m_lastDownloadStatus{0};
    std::atomic<int> m_lastDownloadBitrate{0};
    std::atomic<int> m_minCameraBitrate{0};
    std::atomic<int> m_minShareBitrate{0};
    std::atomic<int> m_min1280Bitrate{0};
    std::atomic<bool> m_hdModeChanged{false};
    std::atomic<bool> m_autoVideoChanged{false};
    std::atomic<bool> m_autoShareChanged{false};
};

}  // namespace confkit
