// MeetingNetStatusMgr: turns the video transport's network-status reports into the own upload and
// download network levels (1 normal, 2 good, 3 best, 4 bad, 6 broken) and tells the program
// through the net-level event (type 50).
//
// Called only from the video library's callback thread; its fields carry no lock. What it reads
// of the meeting (video users, sharing, the video policy's definitions and stamps) comes through
// NetLevelHost, so the rules run without a controller in tests.
#pragma once

#include <cstdint>

namespace confkit {

// The meeting as the notifier sees it.
class NetLevelHost {
public:
    virtual ~NetLevelHost() = default;
    // Members that send video.
    virtual int videoUserCount() = 0;
    virtual bool isSharing() = 0;
    virtual bool isShareSelf() = 0;
    // Sum of the current bitrates of the camera's two layers.
    virtual int realUploadBitrate() = 0;
    // Sum of the bitrates of the two target definitions (main and lower).
    virtual int expectedUploadBitrate() = 0;
    virtual int lowestCameraMinBitrate() = 0;
    virtual int lowestShareMinBitrate() = 0;
    // Minimum bitrate of the 1280-wide camera definition.
    virtual int cameraMinBitrate1280() = 0;
    // Monotonic ms of the download and upload analysis stamps; 0 until set.
    virtual uint64_t downloadNotifyStamp() = 0;
    virtual void setDownloadNotifyStamp(uint64_t ms) = 0;
    virtual uint64_t uploadNotifyStamp() = 0;
    virtual void setUploadNotifyStamp(uint64_t ms) = 0;
    // Raises the net-level event for the own member; false when the meeting has no event manager.
    virtual bool fireNetLevel(bool upload, int level) = 0;
};

class MeetingNetStatusMgr {
public:
    explicit MeetingNetStatusMgr(NetLevelHost* host) : m_host(host) {}

    void onNetStatus(bool upload, int status, int score, int bitrate);
    void analyzeDlVNetStatus(int score, int bitrate);
    void analyzeUlVNetStatus(int status, int score, int bitrate);
    void notifyNetLevelChange(bool upload, int level);

    int uploadLevel() const { return m_uploadLevel; }
    int downloadLevel() const { return m_downloadLevel; }
    int uploadDeclineCount() const { return m_uploadDeclineCount; }

    // The download status of a report: 5 broken, 4 bad, 1 normal, 2 good, 3 best.
    static int downloadStatus(int score, int bitrate);
    // The level notified for a status: 5 becomes 6.
    static int levelOf(int status) { return status == 5 ? 6 : status; }

private:
    NetLevelHost* const m_host;
    int m_uploadLevel = 0;
    int m_downloadLevel = 0;
    int m_uploadDeclineCount = 0;
    int m_lastRealUploadBitrate = 0;
    int m_lastDownloadBitrate = 0;
};

}  // namespace confkit
