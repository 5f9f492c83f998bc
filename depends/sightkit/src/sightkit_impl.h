// Sightkit: the video library's one object. It owns the transport, the jitter buffer, the capture
// library, the decoders, the camera and share quality, the session registry, the proxy choice,
// the play controller with its players, the receive delay statistics and the worker
// "sightkitworker", and it listens to the transport and the capture library.
//
// Capture and share start and stop, camera change, reset and the release phase of the
// destructor are serialised by one library-wide lock; the frame and packet paths take no lock
// of this object. The camera and share quality controllers are changed from the meeting's
// configuration calls and from the transport's upload status reports at the same time: their
// state has a lock of its own (m_qosMutex), taken after the library-wide one when both are held,
// held only while the state is read or changed (its values are copied out), never while the
// capture library, the transport or a listener is called.
#pragma once

#include "player_host.h"
#include "share_qos.h"
#include "video_context.h"
#include "video_decoder_mgr.h"
#include "video_delay_stat.h"
#include "video_play_controller.h"
#include "video_qos.h"
#include "video_source_selector.h"

#include <lenskit/lenskit.h>
#include <sightkit/sightkit.h>
#include <sightkit/sightkit_settings.h>
#include <sightlink/sightlink.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace kelo {
namespace video {
class ISightbuffer;
}
} // namespace kelo

namespace sightkit {

using kelo::video::ILenskit;
using kelo::video::ILenskitListener;
using kelo::video::ISightbuffer;
using kelo::video::ISightkit;
using kelo::video::ISightlink;
using kelo::video::ISightlinkListener;
using kelo::video::IVideoListener;
using kelo::video::VideoConfig;
using kelo::video::VideoStreamPacket;
using kelo::video::VideoUserInfo;
using kelo::video::VPInfo;
using kelo::video::WindowInfo;

// What the object is built from: the real transport, jitter buffer, capture library, decoders
// and RTMP players unless a test hands in others.
struct SightkitParts {
    std::function<ISightlink*()> createLink;
    std::function<void(ISightlink*)> releaseLink;
    std::function<ISightbuffer*()> createBuffer;
    std::function<void(ISightbuffer*)> releaseBuffer;
    std::function<ILenskit*()> createCapture;
    std::function<void(ILenskit*)> releaseCapture;
    DecoderFactory decoders;
    RtmpPlayerFactory rtmp;
    kelo::video::SightkitSettings settings;

    static SightkitParts standard();
};

class TryJoinSessionTask;
class DeferredKeyFrameTask;

class Sightkit : public ISightkit,
                 public ISightlinkListener,
                 public ILenskitListener,
                 public IPlayerHost,
                 public IPlayOwner {
public:
    static constexpr uint32_t kJoinRetryMs = 5000;
    static constexpr std::size_t kVerboseUserLimit = 11;
    static constexpr int kBigFrameBytes = 102400;
    // Forced key frames are this far apart at least: a request that comes sooner after the last
    // one is kept (one at most) and served when the time is up.
    static constexpr uint32_t kKeyFrameSpacingMs = 2000;

    explicit Sightkit(SightkitParts parts = SightkitParts::standard());
    ~Sightkit() override;
    Sightkit(const Sightkit&) = delete;
    Sightkit& operator=(const Sightkit&) = delete;

    // ISightkit
    bool init(VideoUserInfo& info, IVideoListener* listener) override;
    void setConfig(VideoConfig& config) override;
    void joinSession(uint64_t mid) override;
    void leaveSession() override;
    bool addUser(UserKey& key, uint32_t channel, bool hasVideo) override;
    void removeUser(UserKey& key, uint32_t channel) override;
    void subscribe(std::vector<UserKey>& hdUsers, std::vector<UserKey>& ldUsers, uint64_t shareUid,
                   bool share) override;
    void startShare() override;
    void stopShare() override;
    void startCapture() override;
    void changeCamera() override;
    void stopCapture() override;
    bool isCapturing() override;
    bool startPlay(UserKey key, IVideoWidget* widget, int32_t vendor, std::string url) override;
    bool stopPlay(UserKey key) override;
    bool isPlaying(UserKey key) override;
    bool startPlayPPT(UserKey key, IVideoWidget* widget, int32_t vendor, std::string url) override;
    bool stopPlayPPT(UserKey key) override;
    void setNetType(int32_t type) override;
    int32_t getNetStatus(bool upload) override;
    int32_t getNetScore(bool upload) override;
    int32_t getBitrate(bool upload) override;
    int32_t getMaxBitrate(bool upload) override;
    int32_t getSrtt() override;
    void setFlag(bool flag) override { m_bFlag = flag; }
    void enableDebugInfo(bool on) override;
    void reset(std::map<UserKey, int32_t>& users) override;
    void handleVideoStream(UserKey key, uint64_t mid, int64_t vendor, std::string url) override;
    void getVPInfo(VPInfo& info) override;
    void getStreamInfos(bool upload, std::vector<VideoStreamInfo>& infos) override;
    std::vector<VideoStreamInfo> getQosStreamInfos() override;
    void setAudioStatus(int32_t status) override;
    void startRecording(int64_t windowId, const std::string& path, int32_t value) override;
    void adjustRecording(int64_t windowId, const std::string& path, int32_t value) override;
    void stopRecording() override;
    std::vector<WindowInfo> getWindowList() override;

    // ISightlinkListener
    void onVNetConnected() override;
    void onVNetDisConnected() override;
    void onVNetJoinSession(uint32_t result, uint64_t sid) override;
    void onVNetStatusChanged(bool upload, uint32_t status) override;
    void onVNetShareKickOff(uint32_t reason) override;
    void onVNetStream(VideoStreamPacket* packet) override;
    void onVNetError(int code, uint64_t uid) override;
    void onVNetSubscribedStatus(bool subscribed) override;
    void onVNetFIR() override;

    // ILenskitListener
    void onCaptureFrame(int width, int height, int fps, int bitrate, int frameType, int layer, int channel,
                        const unsigned char* data, int len) override;
    void onCaptureError(int error) override;
    void onCaptureDevStatus(int status) override;

    // IPlayerHost
    ISightbuffer* jitterBuffer() override { return m_pSightbuffer; }
    VideoDecoderMgr& decoderMgr() override { return *m_pDecoderMgr; }
    VideoDelayStat& delayStat() override { return *m_pDelayStat; }
    void sendFIR(uint64_t uid, uint16_t dt) override;
    VideoContext& playerContext() override { return *m_pContext; }
    bool isDebugInfoEnabled() override { return m_bDebugInfo.load(); }
    NetFigures netFigures(bool download) override;
    void onPlayError(int code) override;
    std::string switchToVPSource(uint64_t uid, bool isPpt) override;
    std::string switchToRtmpSource(uint64_t uid, bool isPpt) override;

    // IPlayOwner
    IWorker* playWorker() override { return m_pWorker; }
    VideoContext& playContext() override { return *m_pContext; }
    std::string selectPlayUrl(uint64_t uid, int vendor, bool isPpt) override;
    void subscribe(const std::vector<UserKey>& hdUsers, const std::vector<UserKey>& ldUsers, uint64_t shareUid,
                   bool share) override;

    // Run by the retry task: one join attempt; true once the transport was asked to join.
    bool tryJoin();
    VideoContext& context() { return *m_pContext; }
    bool isRetryingJoin() const;
    // Run by the deferred key-frame task: serves a request kept back by the spacing.
    void forceDeferredKeyFrame();

private:
    static bool usable(const VPInfo& info);
    void joinTransport(const VPInfo& info);
    void adjustVideo();
    void adjustShare();
    void publishStreamInfo();
    // A key frame forced now (a request, a newcomer): later requests count their spacing from it.
    void keyFrameForced(uint64_t now);
    // The sender stopped (no camera and no share, or the session left): a request kept for
    // later is dropped and its task taken off the worker.
    void dropKeptKeyFrameRequest();

    SightkitParts m_parts;
    UserKey m_myUserKey;
    IVideoListener* m_pListener = nullptr;
    ISightlink* m_pSightlink = nullptr;
    ISightbuffer* m_pSightbuffer = nullptr;
    ILenskit* m_pLenskit = nullptr;
    std::unique_ptr<VideoDecoderMgr> m_pDecoderMgr;
    std::unique_ptr<VideoQOS> m_pVideoQOS; // its state: under m_qosMutex
    std::unique_ptr<ShareQOS> m_pShareQOS; // its state: under m_qosMutex
    std::mutex m_qosMutex;
    IWorker* m_pWorker = nullptr;
    std::unique_ptr<VideoStreamPacket> m_pVideoPacket;
    std::unique_ptr<VideoStreamPacket> m_pSharePacket;
    std::unique_ptr<VideoContext> m_pContext;
    std::unique_ptr<VideoSourceSelector> m_pSourceSelector;
    std::unique_ptr<TryJoinSessionTask> m_pTryJoinTask;
    bool m_bTryJoinPosted = false; // the task is on the worker (leaveSession takes it off)
    mutable std::mutex m_joinMutex; // the task pointer and its posted mark
    std::unique_ptr<VideoPlayController> m_pPlayController;
    // Lives as long as the object: the transport may bring a request while it is released.
    std::unique_ptr<DeferredKeyFrameTask> m_pKeyFrameTask;
    std::mutex m_keyFrameMutex;          // the three fields below
    uint64_t m_lastKeyFrameAt = 0;       // monotonic ms of the last forced key frame; 0: none yet
    bool m_bKeyFramePending = false;     // a request waits for the spacing to pass
    bool m_bKeyFrameClosed = false;      // released: requests are ignored
    std::atomic<int32_t> m_nUploadNetStatus{1};
    std::atomic<bool> m_bDropVideo{false};
    std::atomic<bool> m_bDropShare{false};
    std::atomic<bool> m_bDebugInfo{false};
    bool m_bFlag = false;
    std::atomic<bool> m_bSharing{false};
    std::atomic<bool> m_bCapturing{false};
    std::atomic<bool> m_bRecording{false};
    std::atomic<bool> m_bAudioOpen{false};
    std::atomic<bool> m_bVerboseLog{true};
    std::atomic<int32_t> m_nDeviceID{-1};
    std::atomic<uint32_t> m_nCaptureFrames{0};
    VPInfo m_vpInfo;
    std::unique_ptr<VideoDelayStat> m_pDelayStat;
};

} // namespace sightkit
