// The video policy bridge: the meeting's door to the video select policy engine (IViewpolicy).
//
// VideoPolicyBridge owns the engine and forwards the controller's, the rosters' and the room
// events' calls to it. DownloadVideoPolicy turns the engine's download decision into the video
// select request sent to the room server, with change detection and back-off, and decides when a
// download network change is worth a new decision. UploadVideoPolicy decides when the camera
// configuration must be applied again, and sends the own network report (meetings of up to 30
// members). The requests leave through the meeting's two kept tasks (SelectVideoTask,
// NotifyNetTask), re-armed through the worker, so at most one select and one report wait.
//
// Threads: the policies run on their callers' threads (room events, media callbacks, the
// controller's callers); the engine serialises itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <confkit/media_engine.h>
#include <roomkit/vmt_items.h>
#include <viewpolicy/viewpolicy.h>

namespace confkit {

class MeetingContext;
class VideoPolicyContext;

// What the bridge reaches of its meeting. The controller implements it.
class VideoPolicyHost {
public:
    virtual ~VideoPolicyHost() = default;
    virtual MeetingContext& policyMeetingContext() = 0;
    virtual uint64_t policyOwnUid() = 0;
    // Null while the meeting has no media engine.
    virtual kelo::video::IMediaEngine* policyMediaEngine() = 0;
    // Other members with an open camera.
    virtual int policyVideoUserCount() = 0;
    // Members of the meeting, the own one included.
    virtual int policyMemberCount() = 0;
    virtual uint32_t policyUserDt(uint64_t uid) = 0;
    // Whether the room-server bridge exists.
    virtual bool policyHasRoomBridge() = 0;
    // Re-arm the meeting's kept select and net-report tasks with the new list or report: each
    // leaves 50 ms after its last re-arm, from the meeting worker ("/video/select",
    // "/notify/net"; a report without HD bitrate is dropped there).
    virtual void policyArmVideoSelect(const std::vector<VideoSelectItem>& items) = 0;
    virtual void policyArmNetReport(const VmtNetInfo& report) = 0;
    // The controller's video adjustment: download (upload false) or upload.
    virtual void policyAdjustVideo(bool upload, bool allowHd) = 0;
};

class VideoPolicyBridge;

class DownloadVideoPolicy {
public:
    static constexpr int kMaxVideoUsers = 4;          // a download change is weighed with 1 to 4
    static constexpr int kNoSelectVideoUsers = 6;     // no select request from 6 on
    static constexpr int kBitrateMoved = 50000;
    static constexpr int kPoorScore = 20;
    static constexpr uint64_t kChangedGapMs = 2000;
    static constexpr uint64_t kSameStepMs = 10000;
    static constexpr uint64_t kSameMaxMs = 120000;
    static constexpr int kReachMaxMargin = 30000;

    DownloadVideoPolicy(VideoPolicyHost& host, VideoPolicyBridge& bridge, VideoPolicyContext& context);

    void setNetStatus(uint32_t status, uint32_t score, uint32_t bitrate, uint32_t maxBitrate);
    void selectVideo();
    // Whether list is worth sending now; stores the send time when it is.
    bool isSelectChanged(const std::vector<VideoSelectItem>& list);

private:
    bool isNeedAdjustDownload(uint32_t status, uint32_t score, uint32_t bitrate);

    VideoPolicyHost& m_host;
    VideoPolicyBridge& m_bridge;
    VideoPolicyContext& m_context;
    std::atomic<int> m_unchangedCount{0};
};

class UploadVideoPolicy {
public:
    static constexpr int kMaxReportMembers = 30;
    static constexpr uint64_t kReportGapMs = 5000;
    static constexpr uint64_t kReportRefreshMs = 15000;
    static constexpr uint64_t kAdjustGapMs = 2000;

    UploadVideoPolicy(VideoPolicyHost& host, VideoPolicyBridge& bridge, VideoPolicyContext& context);

    void setNetStatus(uint32_t status, uint32_t score, uint32_t bitrate, uint32_t maxBitrate);
    void notifyNet();
    // Whether report is worth sending now; stores the send time when it is.
    bool shouldNotifyNet(const VmtNetInfo& report);
    bool isNeedAdjustUpload(const kelo::video::VideoConfig& config);

private:
    VideoPolicyHost& m_host;
    VideoPolicyBridge& m_bridge;
    VideoPolicyContext& m_context;
};

class VideoPolicyBridge {
public:
    using EnginePtr = std::unique_ptr<kelo::video::IViewpolicy, void (*)(kelo::video::IViewpolicy*)>;

    // The engine from ViewpolicyFactory.
    VideoPolicyBridge(VideoPolicyHost& host, VideoPolicyContext& context);
    // The given engine (a recording one in tests).
    VideoPolicyBridge(VideoPolicyHost& host, VideoPolicyContext& context, EnginePtr engine);
    ~VideoPolicyBridge();
    VideoPolicyBridge(const VideoPolicyBridge&) = delete;
    VideoPolicyBridge& operator=(const VideoPolicyBridge&) = delete;

    void init(uint64_t uid, uint32_t dt);
    void setNetType(uint32_t type);
    void setConfig(const kelo::video::VSPConfig& config);
    void addUser(const kelo::video::UserKey& key);
    void removeUser(const kelo::video::UserKey& key);
    void setPeers(const std::vector<kelo::video::UserKey>& peers);
    void setSharing(bool sharing, uint64_t uid, bool autoAdjust);
    void setSpeaker(bool speaker, uint64_t uid, bool autoAdjust);
    bool adjustUpload(uint32_t channel, std::vector<kelo::video::VideoStreamInfo>& infos);
    void getHDUids(std::set<uint64_t>& hd, std::set<uint64_t>& ld);
    void addSelectReq(uint32_t width, uint32_t height, int32_t fps, int32_t bitrate);
    void clearSelectReqs();
    void addPeerReport(uint64_t uid, const std::vector<kelo::video::VideoStreamInfo>& infos);
    void clearPeers();

    static bool isBitrateZero(const kelo::video::VideoStreamInfo& info) { return info.bitrate == 0; }
    // The own published definition of channel and type; out unchanged when there is none.
    void getStreamInfo(int channel, int type, kelo::video::VideoStreamInfo& out);
    bool isNeedAdjustUpload(const kelo::video::VideoConfig& config) { return m_upload.isNeedAdjustUpload(config); }
    void setNetStatus(bool upload, uint32_t status, uint32_t score, uint32_t bitrate, uint32_t maxBitrate);
    // After a membership or sharing change: with at most 3 other cameras (or force), the select
    // requests are cleared and the upload adjusted.
    void resetSelect(bool force);
    void selectVideo() { m_download.selectVideo(); }
    // After the create and the join answer: the local definitions to the engine, and their
    // smallest minimum bitrates to the context.
    void updateStreamInfos();

    kelo::video::IViewpolicy& engine() { return *m_engine; }

private:
    VideoPolicyHost& m_host;
    VideoPolicyContext& m_context;
    EnginePtr m_engine;
    UploadVideoPolicy m_upload;
    DownloadVideoPolicy m_download;
};

// Where the bridges made from now on get their engine: ViewpolicyFactory, unless a maker is
// installed (tests install a recording engine); an empty maker restores the factory.
using ViewpolicyMaker = std::function<VideoPolicyBridge::EnginePtr()>;
void setViewpolicyMaker(ViewpolicyMaker maker);

// The text forms of a definition and of a camera or share configuration, for the logs.
std::string streamInfoText(const kelo::video::VideoStreamInfo& info);
std::string videoConfigText(const kelo::video::VideoConfig& config);

}  // namespace confkit

// streamInfoText's form as a printf format and its arguments, for lines logged once per member
// of a list: the logger formats them only when it writes the line.
#define CONFKIT_STREAM_INFO_FORMAT \
    "channel:%d,type:%d,width:%d,height:%d,fps:%d, bitrate:%d, maxBitrate:%d, minBitrate:%d"
#define CONFKIT_STREAM_INFO_ARGS(s) \
    (s).channel, (s).type, (s).width, (s).height, (s).fps, (s).bitrate, (s).maxBitrate, (s).minBitrate
