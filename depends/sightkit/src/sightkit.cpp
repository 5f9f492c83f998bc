/*
 * Joins one video session and publishes and receives its streams, tying together the transport,
 * the capture and encoder library, the receive buffer and the players. Encoded frames enter
 * through onCaptureFrame and go to the transport; received packets enter through onVNetStream,
 * pass the membership and subscription filters and land in the buffer. Network reports drive the
 * two bitrate controllers, whose results are applied to the encoder. init must come before
 * publishing, since it creates those controllers, and joinSession before streams flow. Separate
 * mutexes guard the controllers, the join state and the key-frame state, and a process-wide one
 * orders start, stop and release.
 */
#include "sightkit_impl.h"

#include "player_manager.h"

#include <journal/xlog.h>
#include <norvicore/clock.h>
#include <norvicore/proto_task.h>
#include <norvicore/text_util.h>
#include <norvicore/worker.h>
#include <sightbuffer/sightbuffer.h>

#include <list>
#include <set>

namespace sightkit {

namespace {

// Serialises capture and share start and stop, camera change, reset and the release phase of
// every library object's destructor.
std::mutex k_mutex;

const char* const kVersion = "1.0.0";

// Lives in the unnamed namespace but is also called by VideoConfig::toString at the end of this
// source, which can name it because both are in the same translation unit.
std::string streamInfoText(const VideoStreamInfo& s) {
    return "channel:" + std::to_string(s.channel) + ",type:" + std::to_string(s.type) +
           ",width:" + std::to_string(s.width) + ",height:" + std::to_string(s.height) +
           ",fps:" + std::to_string(s.fps) + ", bitrate:" + std::to_string(s.bitrate) +
           ", maxBitrate:" + std::to_string(s.maxBitrate) + ", minBitrate:" + std::to_string(s.minBitrate);
}

} // namespace

// Tries the join every 5 s from the moment it is posted until one join call has been made.
class TryJoinSessionTask : public TimerTask {
public:
    // The task keeps a plain reference to its owner, so the owner has to stop the worker before it
    // goes away. The destructor does so and deletes the task after that.
    explicit TryJoinSessionTask(Sightkit& owner)
        : TimerTask(Sightkit::kJoinRetryMs, true, "TryJoinSessionTask", false, false), m_owner(owner) {}

    // A finished task stays on the worker and its later ticks return at once. That is what lets
    // joinSession start the attempts again just by clearing the flag, without a second post.
    void run() override {
        if (m_done.load()) {
            return;
        }
        if (m_owner.tryJoin()) {
            m_done.store(true);
        }
    }
    void setDone(bool done) { m_done.store(done); }
    bool isDone() const { return m_done.load(); }

private:
    Sightkit& m_owner;
    // Atomic because the worker sets it in run() while joinSession clears it and isRetryingJoin
    // reads it from the callers' threads.
    std::atomic<bool> m_done{false};
};

// Serves a key-frame request that came too soon after the last key frame, once the spacing is up.
class DeferredKeyFrameTask : public TimerTask {
public:
    // The full spacing is just the starting interval. Both places that post this task first set
    // the interval to the time that is really left.
    explicit DeferredKeyFrameTask(Sightkit& owner)
        : TimerTask(Sightkit::kKeyFrameSpacingMs, false, "DeferredKeyFrameTask", false, false), m_owner(owner) {}

    void run() override { m_owner.forceDeferredKeyFrame(); }

private:
    Sightkit& m_owner;
};

// Each create function is paired with the release function that takes its object back, so whoever
// replaces one has to replace the other too. The constructor calls the create functions and the
// destructor the release functions, which is why the parts stay stored in the object.
SightkitParts SightkitParts::standard() {
    SightkitParts parts;
    parts.createLink = [] { return kelo::video::SightlinkSDKFactory::CreateSightlinkSDKInterface(); };
    parts.releaseLink = [](ISightlink* link) { kelo::video::SightlinkSDKFactory::ReleaseSightlinkSDKInterface(link); };
    parts.createBuffer = [] { return kelo::video::SightbufferFactory::CreateSightbufferInterface(); };
    parts.releaseBuffer = [](ISightbuffer* buffer) {
        kelo::video::SightbufferFactory::ReleaseSightbufferInterface(buffer);
    };
    parts.createCapture = [] { return kelo::video::LenskitFactory::CreateLenskit(); };
    parts.releaseCapture = [](ILenskit* lenskit) { kelo::video::LenskitFactory::ReleaseLenskit(lenskit); };
    parts.decoders = DecoderFactory::codecLayer();
    parts.rtmp = RtmpPlayerFactory::streamkit();
    parts.settings = kelo::video::SightkitSettings::fromEnvironment();
    return parts;
}

// The order matters: the parts are moved in first because the create calls below go through them,
// and the context and worker must exist before the source selector, which is handed both. The
// bitrate controllers are not made here but in init, as they need the user's key; this is why
// other methods test them for null.
Sightkit::Sightkit(SightkitParts parts) : m_parts(std::move(parts)) {
    m_pSightlink = m_parts.createLink();
    m_pSightbuffer = m_parts.createBuffer();
    m_pLenskit = m_parts.createCapture();
    m_pDecoderMgr.reset(new VideoDecoderMgr(m_parts.decoders));
    m_pContext.reset(new VideoContext());
    m_pWorker = WorkerMgr::createWorker("sightkitworker");
    // The controller and its player manager receive a reference to this object while it is still
    // under construction, so they may store it here but must not yet call anything that relies on
    // the members created below.
    m_pPlayController.reset(
        new VideoPlayController(*this, std::unique_ptr<IPlayerSwitch>(new PlayerManager(*this, m_parts.rtmp))));
    m_pVideoPacket.reset(new VideoStreamPacket());
    m_pSharePacket.reset(new VideoStreamPacket());
    m_pSourceSelector.reset(new VideoSourceSelector(*m_pContext, m_parts.settings, m_pWorker));
    m_pDelayStat.reset(new VideoDelayStat());
    m_pKeyFrameTask.reset(new DeferredKeyFrameTask(*this));
    xlog::logi("[%s]: create sightkit, k_mutex=%p, sightkit=%p", "Sightkit::Sightkit", static_cast<void*>(&k_mutex),
               static_cast<void*>(this));
}

// Works in phases: refuse new key-frame requests, stop publishing, stop the worker, cut off the
// players, and then release the libraries under k_mutex. Moving a step forward or back can leave a
// thread calling into something already freed.
Sightkit::~Sightkit() {
    const char* method = "Sightkit::~Sightkit";
    xlog::logi("[%s]: sightkit destructor, enter!!!", method);
    // The transport's threads run until it is released below and may still bring key-frame
    // requests: from here on they are ignored, and none is kept for the worker.
    {
        std::lock_guard<std::mutex> lock(m_keyFrameMutex);
        m_bKeyFrameClosed = true;
        m_bKeyFramePending = false;
    }
    // stopShare and stopCapture lock k_mutex themselves and may take a task off the worker. They
    // therefore have to run before k_mutex is taken below, as the mutex is not recursive, and
    // before the worker is stopped.
    if (m_bSharing.load()) {
        xlog::logi("[%s]: did't stop share yet!", method);
        stopShare();
    }
    if (m_bCapturing.load()) {
        xlog::logi("[%s]: did't stop capture yet!", method);
        stopCapture();
    }
    m_pWorker->stopWorker();
    {
        // The worker was given a raw pointer to this task, so the task is deleted after the worker
        // has been stopped and not before.
        std::lock_guard<std::mutex> lock(m_joinMutex);
        m_pTryJoinTask.reset();
    }
    xlog::logi("[%s]: m_pWorker stop worker done!", method);
    // Nothing the controller started may reach the transport once its release begins: the
    // re-subscriptions and switches are cut off, and the player threads (which ask for key
    // frames and read the network figures through it) are stopped.
    m_pPlayController->shutdown();
    m_pPlayController->closeAll();

    std::lock_guard<std::mutex> lock(k_mutex);
    // With both flags set, onVNetStream returns early for camera and share packets that the
    // transport's threads still deliver while the transport is being released, so they do not
    // reach the buffer.
    m_bDropVideo.store(true);
    m_bDropShare.store(true);
    // The transport goes first: its threads call into everything below.
    m_parts.releaseLink(m_pSightlink);
    // Cleared at once because sendFIR tests this pointer: a player asking for a key frame while
    // the controller is destroyed below then does nothing.
    m_pSightlink = nullptr;
    xlog::logi("[%s]: delete m_pPlayController", method);
    m_pPlayController.reset();
    xlog::logi("[%s]: delete m_pDecoderMgr", method);
    m_pDecoderMgr.reset();
    xlog::logi("[%s]: delete m_pSvcEncoder", method);
    m_parts.releaseCapture(m_pLenskit);
    m_pLenskit = nullptr;
    m_pVideoQOS.reset();
    m_pShareQOS.reset();
    m_parts.releaseBuffer(m_pSightbuffer);
    m_pSightbuffer = nullptr;
    // The selector was built on the context and the worker, so it is destroyed ahead of both.
    m_pSourceSelector.reset();
    WorkerMgr::releaseWorker(m_pWorker);
    m_pWorker = nullptr;
    m_pVideoPacket.reset();
    m_pSharePacket.reset();
    m_pContext.reset();
    m_pDelayStat.reset();
    xlog::logi("[%s]: sightkit destructor, exit!!!", method);
}

// ---- session ----

bool Sightkit::init(VideoUserInfo& info, IVideoListener* listener) {
    xlog::logi("[%s]: sightkit init, uid=%llu, mid=%llu", "Sightkit::init",
               static_cast<unsigned long long>(info.key.uid), static_cast<unsigned long long>(info.mid));
    // Until these two exist, setConfig, startCapture, startShare and the adjust methods return
    // without doing anything. A configuration set before init is therefore not remembered and has
    // to be given again.
    m_pVideoQOS.reset(new VideoQOS(info.key));
    m_pShareQOS.reset(new ShareQOS(info.key));
    m_pContext->setMyUserKey(info.key);
    m_pContext->setCookie(info.cookie);
    m_pContext->setMid(info.mid);
    // The listener, the context and the own key are filled in before the two init calls below hand
    // out this object as callback target, so a callback that comes at once finds them ready.
    m_pListener = listener;
    m_myUserKey = info.key;
    m_pContext->addUser(info.key, kelo::video::kVideoChannelCamera);
    m_pLenskit->init(1, info.key.dt, this);
    m_pSightlink->init(info.key.dt, this);
    return true;
}

// The channel of config.hd chooses the camera or the share branch, even when the caller mainly
// wants to change config.ld. A flag of 2 turns automatic adjustment off for that channel and other
// values turn it on; for the camera, 3 also clears the controller's adjusted mark first.
void Sightkit::setConfig(VideoConfig& config) {
    const char* method = "Sightkit::setConfig";
    xlog::logi("[%s]: set config,%s", method, config.toString().c_str());
    if (!m_pVideoQOS || !m_pShareQOS) {
        return;
    }
    if (config.hd.channel == kelo::video::kVideoChannelCamera) {
        m_nDeviceID.store(config.deviceid);
        if (config.flag == 3) {
            std::lock_guard<std::mutex> lock(m_qosMutex);
            m_pVideoQOS->setAdjusted(false);
        }
        const bool autoAdjust = config.flag != 2;
        m_pContext->setAutoAdjustVideo(autoAdjust);
        bool adjust = false;
        VideoStreamInfo cur;
        {
            std::lock_guard<std::mutex> lock(m_qosMutex);
            m_pVideoQOS->setAutoAdjust(autoAdjust);
            if (config.hd.bitrate > 0) {
                m_pVideoQOS->setDefinition(1, config.hd);
                // shouldAdjust stands first so that it runs in both modes. With automatic
                // adjustment off the definition is applied whatever it returns: flag 2 with an hd
                // bitrate of 500000 gives autoAdjust false, so adjust is true even if the
                // controller reports no change. The current definition is read afterwards, under
                // the same lock, to pick up the result.
                adjust = m_pVideoQOS->shouldAdjust() || !autoAdjust;
                cur = m_pVideoQOS->current();
            }
        }
        if (adjust) {
            xlog::logi("[%s]: adjust video, adjust bitrate,  users=%d, m_nUploadNetStatus=%d, bitrate=%d, "
                       "width=%d, height=%d",
                       method, static_cast<int>(m_pContext->getUserCount()), m_nUploadNetStatus.load(), cur.bitrate,
                       cur.width, cur.height);
            // The encoder is called with a copy, after m_qosMutex has been released, so a slow
            // library call does not hold up the threads that report network status.
            m_pLenskit->adjustVideo(cur.width, cur.height, cur.fps, cur.bitrate);
        }
        if (config.ld.bitrate > 0) {
            VideoStreamInfo svc;
            {
                std::lock_guard<std::mutex> lock(m_qosMutex);
                m_pVideoQOS->setDefinition(2, config.ld);
                m_pVideoQOS->setSvcEnabled(true);
                cur = m_pVideoQOS->current();
                svc = m_pVideoQOS->svc();
            }
            // The extra layer is started here just when the main bitrate is above 409600: 409600
            // itself does not start it, 409601 does. If it is not started now, adjustVideo can
            // still do it later, when the controller reports the layer active. The context flag
            // keeps it from being started twice.
            if (!m_pContext->isSvcEnabled() && cur.bitrate > 409600) {
                xlog::logi("[%s]: enable svc,video qos hd bitrate=%d,svc bitrate =%d", method, cur.bitrate,
                           svc.bitrate);
                m_pLenskit->enableSVC(true, svc.width, svc.height, svc.fps, svc.bitrate);
                m_pContext->setSvcEnabled(true);
            }
        } else {
            // This tells just the controller. The encoder's layer and the context flag stay as
            // they are until adjustVideo finds the layer inactive and switches it off.
            std::lock_guard<std::mutex> lock(m_qosMutex);
            m_pVideoQOS->setSvcEnabled(false);
        }
    } else if (config.hd.channel == kelo::video::kVideoChannelShare) {
        // For the share, the sizes and bitrates in the configuration are not applied. Flag 2 puts
        // the controller back to its default definition and sends that to the encoder, so both
        // agree while automatic adjustment is off; another flag simply lets adjustShare run on the
        // next upload report.
        if (config.flag == 2) {
            m_pContext->setAutoAdjustShare(false);
            VideoStreamInfo def;
            {
                std::lock_guard<std::mutex> lock(m_qosMutex);
                def = m_pShareQOS->defaultShareInfo();
                m_pShareQOS->setDefinition(def);
            }
            xlog::logi("[%s]: disable to auto adjust share,use default params,adjust to w*h=%d*%d,fps=%d,bitrate=%d",
                       method, def.width, def.height, def.fps, def.bitrate);
            m_pLenskit->adjustShare(def.width, def.height, def.fps, def.bitrate);
        } else {
            m_pContext->setAutoAdjustShare(true);
        }
    }
}

bool Sightkit::usable(const VPInfo& info) {
    // Either value means that no address is known yet. joinSession then arms the retry task, and
    // tryJoin reports failure so that the task goes on.
    return info.ip != "255.255.255.255" && info.port != 0;
}

void Sightkit::joinTransport(const VPInfo& info) {
    // The session id and own key are read from the context at the time of the call, so a retry
    // joins the session set by the latest joinSession and not the one that was current when the
    // task was first posted.
    m_pSightlink->joinSession(m_pContext->getMid(), m_pContext->getMyUserKey(), nethelper::addr_aton(info.ip),
                              info.port, kelo::video::kVideoChannelCamera);
}

// Tries to join at once if the source selector already has a usable address, and otherwise leaves
// the work to the repeating task. Returning from here does not mean the session is joined: the
// outcome arrives through onVNetJoinSession. A session id of 0 is refused.
void Sightkit::joinSession(uint64_t mid) {
    const char* method = "Sightkit::joinSession";
    xlog::logi("[%s]: join session enter, mid=%llu", method, static_cast<unsigned long long>(mid));
    // Reopened before any join call, so that the first packets of the new session are not thrown
    // away because of an earlier leaveSession.
    m_bDropVideo.store(false);
    m_bDropShare.store(false);
    if (mid == 0) {
        xlog::logi("[%s]: join session err, mid=%llu", method, static_cast<unsigned long long>(mid));
        return;
    }
    m_pContext->setMid(mid);
    VPInfo info = m_pSourceSelector->getVPAddress(m_pContext->getMid());
    {
        // This copy is what getVPInfo hands out. It is stored even when the address turns out to
        // be unusable.
        std::lock_guard<std::mutex> lock(m_joinMutex);
        m_vpInfo = info;
    }
    if (usable(info)) {
        joinTransport(info);
    } else {
        xlog::logi("[%s]: invalid ip and port,post join session task", method);
        std::lock_guard<std::mutex> lock(m_joinMutex);
        if (!m_pTryJoinTask) {
            m_pTryJoinTask.reset(new TryJoinSessionTask(*this));
        }
        // Cleared before the post, or the first tick would see a finished task and skip the
        // attempt. If the task is still on the worker from an earlier round, clearing the flag is
        // enough: its next tick tries again. The posted flag below keeps the same task from being
        // put on the worker twice.
        m_pTryJoinTask->setDone(false);
        if (!m_bTryJoinPosted) {
            // First failure, or the first after leaveSession took the task off the worker: arm it.
            m_pWorker->postDelay(m_pTryJoinTask.get());
            m_bTryJoinPosted = true;
        }
    }
    xlog::logi("[%s]: join session exit, mid=%llu", method, static_cast<unsigned long long>(mid));
}

// Called by the retry task on the worker. True means that a join call was made, not that it
// succeeded, and it ends the retries. This method must not lock m_joinMutex, because leaveSession
// holds that mutex while it takes the task off the worker.
bool Sightkit::tryJoin() {
    const char* method = "TryJoinSessionTask::run";
    const uint64_t mid = m_pContext->getMid();
    xlog::logi("[%s]: start join session,mid=%llu", method, static_cast<unsigned long long>(mid));
    VPInfo info = m_pSourceSelector->getVPAddress(mid);
    if (!usable(info)) {
        xlog::logi("[%s]: getVPAddress failure,mid=%llu", method, static_cast<unsigned long long>(mid));
        return false;
    }
    xlog::logi("[%s]: join session,mid=%llu", method, static_cast<unsigned long long>(mid));
    joinTransport(info);
    return true;
}

bool Sightkit::isRetryingJoin() const {
    std::lock_guard<std::mutex> lock(m_joinMutex);
    // All three are needed: the task object outlives a round of attempts, so its existence alone
    // says nothing, and it also stays posted after it has finished.
    return m_pTryJoinTask && m_bTryJoinPosted && !m_pTryJoinTask->isDone();
}

void Sightkit::leaveSession() {
    const char* method = "Sightkit::leaveSession";
    xlog::logi("[%s]: leave session, enter!!!", method);
    m_pSightlink->leaveSession();
    {
        std::lock_guard<std::mutex> lock(m_joinMutex);
        if (m_pTryJoinTask) {
            // Removal waits for a run in progress, and does so here with m_joinMutex held. That is
            // free of deadlock because neither run() nor tryJoin takes this mutex.
            m_pWorker->remove(m_pTryJoinTask.get());
            // Lets the next joinSession without a usable address post the task again.
            m_bTryJoinPosted = false;
            xlog::logi("[%s]: remove try join session task done!!!", method);
        }
    }
    m_bDropVideo.store(true);
    // The stop methods lock k_mutex themselves, so this method must not hold it when calling them.
    if (m_bCapturing.load()) {
        stopCapture();
    }
    if (m_bSharing.load()) {
        stopShare();
    }
    if (m_bRecording.load()) {
        stopRecording();
    }
    // The stop methods above drop a kept request just when the last of capture and share ends.
    // This call also covers a session in which neither was running.
    dropKeptKeyFrameRequest();
    m_pPlayController->closeAll();
    xlog::logi("[%s]: leave session, exit!!!", method);
}

// Registers the member in the context, and with hasVideo also in the source selector, the buffer
// and the transport. The result is not success or failure: it says whether the number of users is
// still below kVerboseUserLimit, and the same value decides whether later calls write detailed
// logs.
bool Sightkit::addUser(UserKey& key, uint32_t channel, bool hasVideo) {
    const char* method = "Sightkit::addUser";
    // Read once, so that the enter and done lines of one call are either both written or both left
    // out, although the flag may change at the end.
    const bool verbose = m_bVerboseLog.load();
    if (verbose) {
        xlog::logi("[%s]: add user enter, uid/dt/channel/hasVideo=%llu/%d/%d/%d", method,
                   static_cast<unsigned long long>(key.uid), key.dt, static_cast<int>(channel), hasVideo);
    }
    m_pContext->addUser(key, channel);
    if (hasVideo) {
        m_pSourceSelector->addUser(key);
        m_pSightbuffer->addUser(key, static_cast<int>(channel));
        m_pSightlink->addUser(key, static_cast<int>(channel));
    }
    const std::size_t count = m_pContext->getUserCount();
    m_pPlayController->setUserCount(count);
    if (channel != kelo::video::kVideoChannelShare) {
        // A newcomer cannot decode until a key frame arrives, so one is forced right away instead
        // of waiting for the periodic one. The count already includes the newcomer: with 10 users
        // it is still forced, with 11 it is not, which keeps a large session from producing a
        // burst of big frames. Adding oneself does not count as a newcomer.
        if (key.uid != m_myUserKey.uid && count <= 10) {
            // Recorded before the frame is forced, so a request from the newcomer that follows
            // shortly is measured against this key frame and held back for the spacing.
            keyFrameForced(protoMonotonicTime64());
            m_pLenskit->forceIFrame();
        }
        if (verbose) {
            xlog::logi("[%s]: add user done, uid/dt/channel/users_count=%llu/%d/%d/%d", method,
                       static_cast<unsigned long long>(key.uid), key.dt, static_cast<int>(channel),
                       static_cast<int>(count));
        }
    } else if (verbose) {
        xlog::logi("[%s]: add share user done, uid/dt/channel/users_count=%llu/%d/%d", method,
                   static_cast<unsigned long long>(key.uid), key.dt, static_cast<int>(channel));
    }
    const bool small = count < kVerboseUserLimit;
    m_bVerboseLog.store(small);
    return small;
}

void Sightkit::removeUser(UserKey& key, uint32_t channel) {
    const char* method = "Sightkit::removeUser";
    const bool verbose = m_bVerboseLog.load();
    if (verbose) {
        xlog::logi("[%s]: remove user, uid/dt/channel=%llu/%d/%d", method, static_cast<unsigned long long>(key.uid),
                   key.dt, static_cast<int>(channel));
    }
    // The context goes first: from then on onVNetStream no longer finds a removed camera user and
    // drops packets still on their way, so they do not refill the buffer being cleared below.
    m_pContext->removeUser(key, channel);
    m_pSourceSelector->removeUser(key);
    m_pSightbuffer->removeUser(key, static_cast<int>(channel));
    m_pSightlink->removeUser(key, static_cast<int>(channel));
    if (verbose) {
        xlog::logi("[%s]: try to release deocoder.", method);
    }
    m_pDecoderMgr->close(key);
    const std::size_t count = m_pContext->getUserCount();
    m_pPlayController->setUserCount(count);
    if (channel == kelo::video::kVideoChannelCamera) {
        m_pPlayController->stopPlay(key);
    } else if (channel == kelo::video::kVideoChannelShare) {
        m_pPlayController->stopPlayPPT(key);
    } else if (verbose) {
        xlog::logi("[%s]: remove user, invalid channel, uid/dt/channel=%llu/%d/%d", method,
                   static_cast<unsigned long long>(key.uid), key.dt, static_cast<int>(channel));
    }
    m_bVerboseLog.store(count < kVerboseUserLimit);
    // With fewer than two users nobody is left to watch, so what the controller learned about the
    // network is cleared and the next watcher starts afresh. The pointer is null if init has not
    // run.
    if (count < 2 && m_pVideoQOS) {
        std::lock_guard<std::mutex> lock(m_qosMutex);
        m_pVideoQOS->reset();
    }
}

void Sightkit::reset(std::map<UserKey, int32_t>& users) {
    std::lock_guard<std::mutex> lock(k_mutex);
    xlog::logi("[%s]: sightkit reset, enter!", "Sightkit::reset");
    // Just the keys of the map are used, the values are ignored. Closing the decoders leaves the
    // users registered and their players in place.
    for (const auto& entry : users) {
        m_pDecoderMgr->close(entry.first);
    }
    xlog::logi("[%s]: sightkit reset, exit!", "Sightkit::reset");
}

// ---- publish ----

void Sightkit::publishStreamInfo() {
    // Copies all three definitions under one lock, so that they belong to the same moment, and
    // then writes them to the context without it. The caller must have made sure that init has
    // run, and must not hold m_qosMutex, which is taken here.
    VideoStreamInfo cur;
    VideoStreamInfo svc;
    ShareDefinition share;
    {
        std::lock_guard<std::mutex> lock(m_qosMutex);
        cur = m_pVideoQOS->current();
        svc = m_pVideoQOS->svc();
        share = m_pShareQOS->current();
    }
    m_pContext->setStreamInfo(true, cur.width, cur.height, cur.fps, cur.bitrate);
    // The layer and share entries are refreshed just while they are in use; getStreamInfos tests
    // the same two conditions before it reports them.
    if (m_pContext->isSvcEnabled()) {
        m_pContext->setStreamInfo(false, svc.width, svc.height, svc.fps, svc.bitrate);
    }
    if (m_bSharing.load()) {
        m_pContext->setShareStreamInfo(share.width, share.height, share.fps, share.bitrate);
    }
}

void Sightkit::startCapture() {
    const char* method = "Sightkit::startCapture";
    xlog::logi("[%s]: sightkit start capture, enter!!!", method);
    // k_mutex is taken first and m_qosMutex inside it, here and in startShare. Code that needs
    // both has to keep this order, or two threads could block each other.
    std::lock_guard<std::mutex> lock(k_mutex);
    if (!m_pVideoQOS) {
        return;
    }
    VideoStreamInfo cur;
    {
        // The inner scope ends before publishStreamInfo is called below, because that method locks
        // m_qosMutex again.
        std::lock_guard<std::mutex> qosLock(m_qosMutex);
        cur = m_pVideoQOS->current();
    }
    int camera = m_nDeviceID.load();
    // A negative id means that no camera has been configured; capture then starts with device 0
    // instead of failing. An id of -1, for example, becomes 0 for this call while the stored value
    // stays -1.
    if (camera < 0) {
        xlog::logi("[%s]: did't config exactly before,m_nDeviceID=%d!", method, camera);
        camera = 0;
    }
    m_pLenskit->startCapture(cur.width, cur.height, cur.fps, cur.bitrate, camera);
    publishStreamInfo();
    // The exchange reports the change to the play controller once. A second start while capturing
    // still passes the current definition to the capture library but sends no second notice.
    if (!m_bCapturing.exchange(true)) {
        m_pPlayController->setCaptureStatus(true);
    }
    xlog::logi("[%s]: sightkit start capture, exit!!!", method);
}

void Sightkit::stopCapture() {
    const char* method = "Sightkit::stopCapture";
    xlog::logi("[%s]: sightkit stop capture, enter!", method);
    {
        // The scope releases k_mutex before the kept key-frame request is dropped, as that step
        // may wait for the worker and would otherwise block starts and stops in other library
        // objects as well.
        std::lock_guard<std::mutex> lock(k_mutex);
        m_pLenskit->stopCapture();
        xlog::logi("[%s]: stop capture, close encoder", method);
        if (m_bCapturing.exchange(false)) {
            m_pPlayController->setCaptureStatus(false);
        }
    }
    // A kept request is not tied to one channel, so it stays alive while the share is still being
    // sent.
    if (!m_bSharing.load()) {
        dropKeptKeyFrameRequest();
    }
    xlog::logi("[%s]: sightkit stop capture, exit!", method);
}

void Sightkit::changeCamera() {
    std::lock_guard<std::mutex> lock(k_mutex);
    xlog::logi("[%s]: sightkit change camera, enter!", "Sightkit::changeCamera");
    m_pLenskit->changeCamera();
    xlog::logi("[%s]: sightkit change camera, exit!", "Sightkit::changeCamera");
}

bool Sightkit::isCapturing() {
    return m_pLenskit->isCapturing();
}

void Sightkit::startShare() {
    const char* method = "Sightkit::startShare";
    xlog::logi("[%s]: start share enter!", method);
    {
        std::lock_guard<std::mutex> lock(k_mutex);
        if (!m_pShareQOS) {
            return;
        }
        ShareDefinition share;
        {
            std::lock_guard<std::mutex> qosLock(m_qosMutex);
            // Starts from the controller's current definition rather than its ceiling, so a share
            // that is started again keeps the bitrate the network last allowed.
            share = m_pShareQOS->current();
        }
        m_pLenskit->startShare(share.width, share.height, share.fps, share.bitrate);
        if (!m_bSharing.exchange(true)) {
            m_pPlayController->setShareStatus(true);
        }
    }
    xlog::logi("[%s]: start share exit!", method);
}

void Sightkit::stopShare() {
    const char* method = "Sightkit::stopShare";
    xlog::logi("[%s]: stop share enter!", method);
    {
        std::lock_guard<std::mutex> lock(k_mutex);
        m_pLenskit->stopShare();
        if (m_bSharing.exchange(false)) {
            m_pPlayController->setShareStatus(false);
        }
    }
    // The counterpart of the test in stopCapture: whichever of the two stops last drops the kept
    // request.
    if (!m_bCapturing.load()) {
        dropKeptKeyFrameRequest();
    }
    xlog::logi("[%s]: stop share exit!", method);
}

void Sightkit::startRecording(int64_t windowId, const std::string& path, int32_t /*value*/) {
    xlog::logi("[%s]: start window record,windowID=%d,save path=%s", "Sightkit::startRecording",
               static_cast<int>(windowId), path.c_str());
    // The flag lets leaveSession end a recording that the caller did not stop. adjustRecording
    // sets it too, so a recording that began with an adjust call is also ended.
    m_bRecording.store(true);
    m_pLenskit->startWindowRecord(windowId, path);
}

void Sightkit::adjustRecording(int64_t windowId, const std::string& path, int32_t /*value*/) {
    xlog::logi("[%s]: adjust window record,windowID=%d,save path=%s", "Sightkit::adjustRecording",
               static_cast<int>(windowId), path.c_str());
    m_bRecording.store(true);
    m_pLenskit->adjustWindowRecord(windowId, path);
}

void Sightkit::stopRecording() {
    xlog::logi("[%s]: stop window record", "Sightkit::stopRecording");
    m_bRecording.store(false);
    m_pLenskit->stopWindowRecord();
}

std::vector<WindowInfo> Sightkit::getWindowList() {
    return m_pLenskit->getWindowList();
}

void Sightkit::setNetType(int32_t type) {
    if (m_pVideoQOS) {
        // Just the camera controller learns the network type. Before init there is no controller,
        // and the type is not kept for later.
        std::lock_guard<std::mutex> lock(m_qosMutex);
        m_pVideoQOS->setNetType(type);
    }
}

void Sightkit::enableDebugInfo(bool on) {
    xlog::logi("[%s]: enable = %d", "Sightkit::enableDebugInfo", on);
    m_bDebugInfo.store(on);
    m_pLenskit->enableDebugInfo(on);
}

void Sightkit::setAudioStatus(int32_t status) {
    // Status 1 means that audio is closed, and every other value counts as open. The exchange
    // passes on real changes only, so repeating the same status does not disturb the play
    // controller.
    if (status == 1) {
        xlog::logi("[%s]: audio is close now!!", "Sightkit::setAudioStatus");
        if (m_bAudioOpen.exchange(false)) {
            m_pPlayController->setVoiceStatus(false);
        }
    } else {
        xlog::logi("[%s]: audio is open now!!", "Sightkit::setAudioStatus");
        if (!m_bAudioOpen.exchange(true)) {
            m_pPlayController->setVoiceStatus(true);
        }
    }
}

// Takes one encoded frame from the capture library, fills the packet kept for its channel and
// gives it to the transport. Empty frames and unknown channels are ignored. Camera frames are held
// back until there are at least two users and the stream is subscribed, while share frames go out
// without that test.
void Sightkit::onCaptureFrame(int width, int height, int fps, int /*bitrate*/, int frameType, int layer, int channel,
                              const unsigned char* data, int len) {
    const char* method = "Sightkit::onCaptureFrame";
    // Counts the frames of both channels, including those that are dropped. It serves to thin out
    // the log: a held-back camera frame is reported when this number is a multiple of 500.
    const uint32_t frames = ++m_nCaptureFrames;
    if (data == nullptr || len <= 0) {
        return;
    }
    if (channel == kelo::video::kVideoChannelCamera &&
        (m_pContext->getUserCount() < 2 || !m_pContext->isSubscribed())) {
        if (frames % 500 == 0) {
            xlog::logi("[%s]: video user count less than 2, don't upload stream. users count=%d, subscribed=%d",
                       method, static_cast<int>(m_pContext->getUserCount()), m_pContext->isSubscribed());
        }
        return;
    }
    // This only logs; a large frame is still sent.
    if (len > kBigFrameBytes) {
        xlog::logi("[%s]: this frame len>100k, width=%d,height=%d, frame_type=%d, channel=%d,len=%d", method, width,
                   height, frameType, channel, len);
    }
    // Each channel reuses one packet object instead of allocating one per frame. Camera and share
    // frames cannot overwrite each other, but two frames of the same channel must not be handed in
    // at the same time.
    VideoStreamPacket* packet = nullptr;
    if (channel == kelo::video::kVideoChannelShare) {
        packet = m_pSharePacket.get();
        packet->layer = kelo::video::kVideoLayerMain;
    } else if (channel == kelo::video::kVideoChannelCamera) {
        packet = m_pVideoPacket.get();
        packet->layer = static_cast<uint8_t>(layer);
    } else {
        return;
    }
    packet->uid = m_myUserKey.uid;
    packet->dt = m_myUserKey.dt;
    packet->stamp = protoSystemTime64();
    // The packet fields are narrow: width and height have to fit in 16 bits, and frame type, fps,
    // layer and channel in 8.
    packet->frameType = static_cast<uint8_t>(frameType);
    packet->width = static_cast<uint16_t>(width);
    packet->height = static_cast<uint16_t>(height);
    packet->fps = static_cast<uint8_t>(fps);
    // The packet borrows the encoder's buffer without copying it. The cast merely satisfies the
    // field's type; nothing in this method writes through the pointer.
    packet->data = const_cast<uint8_t*>(data);
    packet->len = static_cast<uint32_t>(len);
    packet->capacity = static_cast<uint32_t>(len);
    packet->channel = static_cast<uint8_t>(channel);
    m_pSightlink->sendStream(packet);
    // The buffer belongs to the caller and may be reused after this returns, so the long-lived
    // packet must not go on pointing at it.
    packet->data = nullptr;
}

void Sightkit::onCaptureError(int error) {
    if (m_pListener != nullptr) {
        m_pListener->onLenskitError(error);
    }
    // All errors go to the listener; these three additionally make the play controller treat
    // capture as off.
    if (error == -95 || error == -94 || error == -92) {
        m_pPlayController->setCaptureStatus(false);
    }
}

void Sightkit::onCaptureDevStatus(int status) {
    if (m_pListener != nullptr) {
        m_pListener->onCaptureDevStatus(status);
    }
}

// Runs one step of the camera bitrate control: reads the upload status, lets the controller
// decide, then brings first the extra layer and then the main stream in line. Does nothing unless
// capture is running. The encoder calls are made after m_qosMutex has been released.
void Sightkit::adjustVideo() {
    const char* method = "Sightkit::adjustVideo";
    if (!m_bCapturing.load() || !m_pVideoQOS) {
        return;
    }
    // Asks the transport again instead of using the status that came with the report, so the
    // decision rests on the latest value.
    const int status = m_pSightlink->getNetStatus(true);
    m_nUploadNetStatus.store(status);
    // One step of the controller, decided at once: the SVC layer's state as the report left it,
    // then whether the main definition moves.
    bool active = false;
    bool adjust = false;
    VideoStreamInfo svc;
    VideoStreamInfo before;
    VideoStreamInfo cur;
    {
        std::lock_guard<std::mutex> lock(m_qosMutex);
        m_pVideoQOS->setNetStatus(status);
        active = m_pVideoQOS->isSvcActive();
        svc = m_pVideoQOS->svc();
        // Kept for the log line below, since shouldAdjust may change the current definition.
        before = m_pVideoQOS->current();
        adjust = m_pVideoQOS->shouldAdjust();
        cur = m_pVideoQOS->current();
    }
    // Compares what the controller wants with what the context says is running, so the encoder is
    // called on a change only. If both say on or both say off, neither branch runs. setConfig uses
    // the same context flag, which keeps a layer started there from being started again here.
    if (active && !m_pContext->isSvcEnabled()) {
        xlog::logi("[%s]: enable svc,svc bitrate =%d", method, svc.bitrate);
        m_pLenskit->enableSVC(true, svc.width, svc.height, svc.fps, svc.bitrate);
        m_pContext->setSvcEnabled(true);
    } else if (!active && m_pContext->isSvcEnabled()) {
        xlog::logi("[%s]: disable svc,video qos bitrate=%d,svc bitrate=%d", method, before.bitrate, svc.bitrate);
        m_pLenskit->enableSVC(false, 320, 240, 15, 225280);
        m_pContext->setSvcEnabled(false);
    }
    if (adjust) {
        xlog::logw("[%s]: adjust video, m_nUploadNetStatus=%d, bitrate=%d,max upload bitrate=%d", method, status,
                   cur.bitrate, getMaxBitrate(true));
        xlog::logi("[%s]: adjust video, adjust bitrate,  users=%d, m_nUploadNetStatus=%d, bitrate=%d, width=%d, "
                   "height=%d",
                   method, static_cast<int>(m_pContext->getUserCount()), status, cur.bitrate, cur.width, cur.height);
        m_pLenskit->adjustVideo(cur.width, cur.height, cur.fps, cur.bitrate);
        // Comes after the encoder call, so that the figures reported by getStreamInfos follow what
        // the encoder was told.
        publishStreamInfo();
    }
}

// The same step as for the camera, without the extra layer. When both streams are running, each
// reads the status for itself and moves its own controller, so one report can change both
// bitrates.
void Sightkit::adjustShare() {
    const char* method = "Sightkit::adjustShare";
    if (!m_pShareQOS) {
        return;
    }
    const int status = m_pSightlink->getNetStatus(true);
    m_nUploadNetStatus.store(status);
    bool adjust = false;
    ShareDefinition share;
    {
        std::lock_guard<std::mutex> lock(m_qosMutex);
        // The controller has no lock of its own, so feeding the status, asking for the decision
        // and copying the result are done under one hold of m_qosMutex. Split up, another thread's
        // report could slip in between and the copy would not match the decision.
        m_pShareQOS->setNetStatus(status);
        adjust = m_pShareQOS->shouldAdjust();
        share = m_pShareQOS->current();
    }
    if (adjust) {
        xlog::logw("[%s]: adjust share, m_nUploadNetStatus=%d, bitrate=%d,max upload bitrate=%d", method, status,
                   share.bitrate, getMaxBitrate(true));
        xlog::logi("[%s]: adjust share, adjust bitrate,  m_nUploadNetStatus=%d, bitrate=%d, width=%d, height=%d",
                   method, status, share.bitrate, share.width, share.height);
        m_pLenskit->adjustShare(share.width, share.height, share.fps, share.bitrate);
    }
}

void Sightkit::onVNetSubscribedStatus(bool subscribed) {
    xlog::logi("[%s]: video set subscribed=%d", "Sightkit::onVNetSubscribedStatus", subscribed);
    // Set in the context first, as onCaptureFrame tests it: when the subscription ends, camera
    // frames still coming out of the encoder are held back even before encoding is switched off.
    m_pContext->setSubscribed(subscribed);
    m_pLenskit->enableEncode(subscribed);
    m_pPlayController->setSubcribedStatus(subscribed);
}

void Sightkit::onVNetFIR() {
    // Serves a key-frame request at once if the last key frame is old enough, or keeps it for the
    // worker. Requests may come from several watchers in quick succession, and each key frame is
    // large, so at most one per spacing is forced from here.
    const uint64_t now = protoMonotonicTime64();
    uint64_t wait = 0;
    {
        std::lock_guard<std::mutex> lock(m_keyFrameMutex);
        if (m_bKeyFrameClosed) {
            return; // the object is being released
        }
        // A time of 0 means that no key frame has been forced yet, so the first request is served
        // immediately.
        if (m_lastKeyFrameAt != 0 && now - m_lastKeyFrameAt < kKeyFrameSpacingMs) {
            // A watcher that lost the last key frame asks soon after it: the request is served
            // when the spacing is up, not dropped (the next periodic key frame is seconds away).
            // Any number of requests meanwhile make one key frame.
            if (m_bKeyFramePending) {
                return;
            }
            m_bKeyFramePending = true;
            // The time left until the spacing ends. With the last key frame at 10000 and a request
            // at 10400, it is the spacing less 400 ms. Since the elapsed time is strictly smaller
            // than the spacing, the result is at least 1, which leaves 0 free to mean that the
            // request is served now.
            wait = m_lastKeyFrameAt + kKeyFrameSpacingMs - now;
        } else {
            m_lastKeyFrameAt = now;
            m_bKeyFramePending = false;
        }
    }
    if (wait != 0) {
        xlog::logi("[%s]: key frame request within %u ms of the last key frame, served in %llu ms",
                   "Sightkit::onVNetFIR", kKeyFrameSpacingMs, static_cast<unsigned long long>(wait));
        // The interval has to be set before the post, so that the task fires when the spacing ends
        // and not a full spacing later.
        m_pKeyFrameTask->setInterval(static_cast<uint32_t>(wait));
        m_pWorker->postDelay(m_pKeyFrameTask.get());
        return;
    }
    m_pLenskit->forceIFrame();
}

// Runs on the worker. It decides anew from the shared state and does not rely on why it was
// posted, because a key frame may have been forced, or the request dropped, since then.
void Sightkit::forceDeferredKeyFrame() {
    const uint64_t now = protoMonotonicTime64();
    {
        std::lock_guard<std::mutex> lock(m_keyFrameMutex);
        if (!m_bKeyFramePending) {
            return; // a newcomer's key frame served it
        }
        // Say the task was armed after a key frame at 10000, a newcomer forced another at 10500
        // and a new request came at 10600. A run at 10000 plus the spacing then finds 500 ms still
        // missing, posts itself for that time and leaves the request pending.
        if (now - m_lastKeyFrameAt < kKeyFrameSpacingMs) {
            // Another key frame came meanwhile: the spacing counts from it.
            m_pKeyFrameTask->setInterval(static_cast<uint32_t>(m_lastKeyFrameAt + kKeyFrameSpacingMs - now));
            m_pWorker->postDelay(m_pKeyFrameTask.get());
            return;
        }
        m_bKeyFramePending = false;
        // The time is stored before the frame is forced and under the lock, so a request arriving
        // in between is measured against this key frame and does not force another.
        m_lastKeyFrameAt = now;
    }
    xlog::logi("[%s]: force the key frame asked for during the spacing", "Sightkit::forceDeferredKeyFrame");
    m_pLenskit->forceIFrame();
}

void Sightkit::dropKeptKeyFrameRequest() {
    // Taken off the worker first (a run in progress is waited for), then forgotten: a request
    // that comes in between is either dropped here or finds its task armed, so a request is
    // never kept without a task to serve it. A run armed again meanwhile finds nothing kept.
    m_pWorker->remove(m_pKeyFrameTask.get());
    // Locked after the removal and not around it: a run in progress needs this mutex to finish,
    // and the removal waits for that run, so holding the mutex there would be a deadlock.
    std::lock_guard<std::mutex> lock(m_keyFrameMutex);
    if (m_bKeyFramePending) {
        xlog::logi("[%s]: the sender stopped, the key frame asked for is dropped", "Sightkit::dropKeptKeyFrameRequest");
    }
    m_bKeyFramePending = false;
}

void Sightkit::keyFrameForced(uint64_t now) {
    // Called by addUser, which forces its key frame without looking at the spacing. A task already
    // armed stays on the worker; when it runs it finds nothing pending and returns.
    std::lock_guard<std::mutex> lock(m_keyFrameMutex);
    m_lastKeyFrameAt = now;
    m_bKeyFramePending = false; // the key frame serves a request kept back as well
}

// ---- receive ----

void Sightkit::subscribe(std::vector<UserKey>& hdUsers, std::vector<UserKey>& ldUsers, uint64_t shareUid,
                         bool share) {
    // The casts choose the const overload below. Without them the call would match this same
    // method again and recurse without end.
    subscribe(static_cast<const std::vector<UserKey>&>(hdUsers), static_cast<const std::vector<UserKey>&>(ldUsers),
              shareUid, share);
}

void Sightkit::subscribe(const std::vector<UserKey>& hdUsers, const std::vector<UserKey>& ldUsers, uint64_t shareUid,
                         bool share) {
    const char* method = "Sightkit::subscribe";
    // Stores the full wish in the context, then works out which part of it the transport has to
    // deliver. In RTMP mode members played from RTMP are taken out of that part; the players are
    // still told about everyone wanted.
    const bool verbose = m_bVerboseLog.load();
    if (verbose) {
        xlog::logi("[%s]: sightkit subscribe, hdUsers=%d, ldUsers=%d shareUid=%llu share=%d", method,
                   static_cast<int>(hdUsers.size()), static_cast<int>(ldUsers.size()),
                   static_cast<unsigned long long>(shareUid), share);
    }
    // The hd users followed by the ld users. A user in both lists appears twice here but once in
    // the set of uids below.
    std::vector<UserKey> wanted(hdUsers);
    wanted.insert(wanted.end(), ldUsers.begin(), ldUsers.end());
    m_pContext->setHdUsers(hdUsers);
    m_pContext->setLdUsers(ldUsers);
    m_pContext->setShareSubscribed(share);
    if (share && shareUid == 0) {
        xlog::logw("[%s]: not shareUid  but share flag is true!", method);
    }
    // The uid is stored as 0 when the share is not wanted, so that a leftover shareUid from the
    // caller does not count as a subscription.
    m_pContext->setShareUid(share ? shareUid : 0);
    std::set<uint64_t> uids;
    for (const UserKey& key : wanted) {
        uids.insert(key.uid);
        if (verbose) {
            xlog::logi("[%s]: sightkit subscribe, users=%d, uid=%llu", method, static_cast<int>(wanted.size()),
                       static_cast<unsigned long long>(key.uid));
        }
    }
    m_pContext->setSubscribedUsers(wanted);
    m_pSourceSelector->syncStreamItems(uids, false);

    // Working copies for the transport, from which members may be removed below. The context keeps
    // the complete lists.
    std::list<UserKey> hd(hdUsers.begin(), hdUsers.end());
    std::list<UserKey> ld(ldUsers.begin(), ldUsers.end());
    std::set<uint64_t> wantedUids = uids;
    uint64_t linkShareUid = share ? shareUid : 0;
    bool linkShare = share;
    // Read once, because it decides whether the players are updated before or after the transport.
    // A mode change in the middle of the call could otherwise update them twice or not at all.
    const bool rtmpMode = m_pPlayController->isRtmpMode();
    if (rtmpMode) {
        if (verbose) {
            xlog::logi("[%s]: sightkit subscribe, rtmp mode now!", method);
        }
        // The players take their places first; the proxy then keeps sending whoever is not
        // played from RTMP (a member without an RTMP address stays on its proxy player).
        m_pPlayController->updateSubscribeList(wanted, share);
        // The second argument tells the camera stream (false) from the share (true). The answer
        // depends on the players' places, so it is asked after updateSubscribeList.
        auto onRtmp = [this](const UserKey& key) { return m_pPlayController->playsFromRtmp(key.uid, false); };
        hd.remove_if(onRtmp);
        ld.remove_if(onRtmp);
        // Rebuilt from the shortened lists, so that the loop below also unregisters members now
        // played from RTMP.
        wantedUids.clear();
        for (const UserKey& key : hd) {
            wantedUids.insert(key.uid);
        }
        for (const UserKey& key : ld) {
            wantedUids.insert(key.uid);
        }
        if (linkShare && m_pPlayController->playsFromRtmp(linkShareUid, true)) {
            linkShareUid = 0;
            linkShare = false;
        }
    } else if (verbose) {
        xlog::logi("[%s]: sightkit subscribe, vp mode now!", method);
    }
    // Suppose the own uid is 1, the members are 1, 2 and 3, hd holds 2, ld holds 3, and 3 plays
    // from RTMP. Then wantedUids is just 2: member 2 is registered with the buffer and transport,
    // 3 is removed from both, and 1 is left alone because the own stream is not received.
    for (const UserKey& member : m_pContext->getUsers()) {
        if (wantedUids.count(member.uid) != 0) {
            m_pSightbuffer->addUser(member, kelo::video::kVideoChannelCamera);
            m_pSightlink->addUser(member, kelo::video::kVideoChannelCamera);
        } else if (member.uid != m_myUserKey.uid) {
            if (verbose) {
                xlog::logi("[%s]: unsubscribe the user's video , clear the jt and stop this player. uid=%s", method,
                           member.toString().c_str());
            }
            m_pSightbuffer->removeUser(member, kelo::video::kVideoChannelCamera);
            m_pSightlink->removeUser(member, kelo::video::kVideoChannelCamera);
        }
    }
    m_pSightlink->subscribe(hd, ld, linkShareUid, linkShare);
    // Outside RTMP mode the players come last, when the members are registered and the transport
    // has been told what to send.
    if (!rtmpMode) {
        m_pPlayController->updateSubscribeList(wanted, share);
    }
    if (verbose) {
        xlog::logi("[%s]: subscirbe done!", method);
    }
}

// Runs for every received packet, on the transport's side. The checks go from cheap to costly: the
// drop flags, membership or share ownership, and then the search through the subscribed users.
// What passes is noted for the delay figures and put into the buffer.
void Sightkit::onVNetStream(VideoStreamPacket* packet) {
    const char* method = "Sightkit::onVNetStream";
    if (packet == nullptr) {
        return;
    }
    const bool camera = packet->channel == kelo::video::kVideoChannelCamera;
    const bool shared = packet->channel == kelo::video::kVideoChannelShare;
    if ((camera && m_bDropVideo.load()) || (shared && m_bDropShare.load())) {
        return;
    }
    if (camera && !m_pContext->hasUser(packet->uid)) {
        xlog::logw("[%s]: user is not exist, drop its stream. uid=%llu, seq=%u, frameId=%u", method,
                   static_cast<unsigned long long>(packet->uid), packet->seq, packet->frameId);
        return;
    }
    // A share packet is accepted from the one current share user only, so packets of a previous
    // sharer that arrive late are dropped.
    if (shared && m_pContext->getShareUser().uid != packet->uid) {
        xlog::logw("[%s]: share user is not exist, drop its stream. uid=%llu, seq=%u, frameId=%u", method,
                   static_cast<unsigned long long>(packet->uid), packet->seq, packet->frameId);
        return;
    }
    if (camera) {
        const std::vector<UserKey> subscribed = m_pContext->getSubscribedUsers();
        // An empty subscription list lets every known member through, so streams are not lost
        // before the first subscribe. With a list of 2 and 3, a packet from member 4 is dropped
        // although 4 is in the session.
        bool found = subscribed.empty();
        for (const UserKey& key : subscribed) {
            if (key.uid == packet->uid) {
                found = true;
                break;
            }
        }
        if (!found) {
            xlog::logw("[%s]: recv video stream not subscribed, just drop it. uid=%llu, dt=%d, channel=%d,layer=%d",
                       method, static_cast<unsigned long long>(packet->uid), packet->dt, packet->channel,
                       packet->layer);
            return;
        }
    }
    m_pDelayStat->addStamp(packet->uid, packet->channel, 0, packet->frameId, packet->stamp);
    m_pSightbuffer->addPacket(*packet);
    if (packet->seq % 1000 == 0) {
        xlog::logi("[%s]: on stream, uid=%llu, frameType=%d, frameId=%d, packets=%d, seq=%d, channel=%d", method,
                   static_cast<unsigned long long>(packet->uid), packet->frameType, static_cast<int>(packet->frameId),
                   packet->packets, static_cast<int>(packet->seq), packet->channel);
    }
}

void Sightkit::onVNetError(int code, uint64_t uid) {
    // The listener is told first and for any uid, even one the context does not know; the buffer
    // is cleaned for known members only.
    if (m_pListener != nullptr) {
        m_pListener->onVideoError(code, uid);
    }
    const UserKey member = m_pContext->findUser(uid);
    // A key with uid 0 is how findUser says that there is no such user.
    if (member.uid == 0) {
        xlog::logw("[%s]: can not find the user:%llu", "Sightkit::onVNetError", static_cast<unsigned long long>(uid));
        return;
    }
    if (code == kelo::video::kVNetErrorNoVideoData) {
        // Drops what is buffered for the stream that has run dry. The member stays registered with
        // the transport and in the context.
        m_pSightbuffer->removeUser(member, kelo::video::kVideoChannelCamera);
    } else if (code == kelo::video::kVNetErrorNoShareData) {
        m_pSightbuffer->removeUser(member, kelo::video::kVideoChannelShare);
    }
}

void Sightkit::onVNetConnected() {
    if (m_pListener != nullptr) {
        m_pListener->onVNetConnected();
    }
    xlog::logi("[%s]: net connected ", "Sightkit::onVNetConnected");
}

void Sightkit::onVNetDisConnected() {
    xlog::logi("[%s]: vnet disconnected", "Sightkit::onVNetDisConnected");
    if (m_pListener != nullptr) {
        m_pListener->onVNetDisConnected();
    }
}

void Sightkit::onVNetJoinSession(uint32_t result, uint64_t sid) {
    xlog::logi("[%s]: vnet join success! , res = %u, sid=%llu", "Sightkit::onVNetJoinSession", result,
               static_cast<unsigned long long>(sid));
    // The result is not examined here, so the listener has to tell a successful join from a failed
    // one.
    if (m_pListener != nullptr) {
        m_pListener->onVNetJoinSession(result, sid);
    }
}

void Sightkit::onVNetStatusChanged(bool upload, uint32_t status) {
    // Only upload reports move the encoders; download reports are merely passed on. Each stream
    // must be running and have automatic adjustment on, which setConfig controls. The listener is
    // called last, when the bitrates have already been changed, and gets the status from this
    // report.
    if (upload) {
        m_nUploadNetStatus.store(static_cast<int32_t>(status));
        if (m_bCapturing.load() && m_pContext->isAutoAdjustVideo()) {
            adjustVideo();
        }
        if (m_bSharing.load() && m_pContext->isAutoAdjustShare()) {
            adjustShare();
        }
    }
    if (m_pListener != nullptr) {
        m_pListener->onVNetStatusChanged(upload, status);
    }
}

void Sightkit::onVNetShareKickOff(uint32_t reason) {
    xlog::logi("[%s]: kick off reason = %d", "Sightkit::onVNetShareKickOff", static_cast<int>(reason));
    if (m_pListener != nullptr) {
        m_pListener->onShareKickOff(reason);
    }
}

bool Sightkit::startPlay(UserKey key, IVideoWidget* widget, int32_t vendor, std::string url) {
    const char* method = "Sightkit::startPlay";
    xlog::logi("[%s]: sightkit start play, enter! uid=%llu,vendor=%d,url=%s,pWidget=%p", method,
               static_cast<unsigned long long>(key.uid), vendor, url.c_str(), static_cast<void*>(widget));
    bool result = false;
    // For the own uid the widget goes to the capture library as a local preview and no player is
    // made. The result stays false in that case, so it should not be read there as a failure to
    // show the picture.
    if (key.uid == m_myUserKey.uid) {
        m_pLenskit->setDebugWidget(widget);
    } else {
        result = m_pPlayController->startPlay(key, widget, vendor, url);
    }
    xlog::logi("[%s]: sightkit start play, exit! uid=%llu, video_url=%s", method,
               static_cast<unsigned long long>(key.uid), url.c_str());
    return result;
}

bool Sightkit::stopPlay(UserKey key) {
    const char* method = "Sightkit::stopPlay";
    xlog::logi("[%s]: sightkit stop play, enter! uid=%llu", method, static_cast<unsigned long long>(key.uid));
    if (key.uid == m_myUserKey.uid) {
        // Takes the widget away from the capture library, so that it no longer refers to a widget
        // the caller may destroy. The play controller is asked to stop as well.
        m_pLenskit->setDebugWidget(nullptr);
    }
    const bool result = m_pPlayController->stopPlay(key);
    xlog::logi("[%s]: sightkit stop play, exit! uid=%llu", method, static_cast<unsigned long long>(key.uid));
    return result;
}

bool Sightkit::isPlaying(UserKey key) {
    return m_pPlayController->isPlaying(key);
}

bool Sightkit::startPlayPPT(UserKey key, IVideoWidget* widget, int32_t vendor, std::string url) {
    const char* method = "Sightkit::startPlayPPT";
    xlog::logi("[%s]: sightkit start play ptt, enter! uid=%llu,vendor=%d url=%s", method,
               static_cast<unsigned long long>(key.uid), vendor, url.c_str());
    // An address is looked up only when the caller gave none, and vendor 1 goes without one. With
    // vendor 2 and an empty url, for example, the source selector picks it; a url passed in is
    // used unchanged.
    if (vendor != 1 && url.empty()) {
        url = m_pSourceSelector->selectPlayUrl(key.uid, vendor, true);
    }
    m_pContext->setPPTVendor(vendor);
    const bool result = m_pPlayController->startPlayPPT(key, widget, vendor, url);
    // The sharer is registered with the transport whether or not the player started, so the
    // returned value speaks for the player alone. stopPlayPPT undoes the registration.
    m_pSightlink->addUser(key, kelo::video::kVideoChannelShare);
    xlog::logi("[%s]: sightkit start play ppt, exit! uid=%llu, url=%s", method,
               static_cast<unsigned long long>(key.uid), url.c_str());
    return result;
}

bool Sightkit::stopPlayPPT(UserKey key) {
    const char* method = "Sightkit::stopPlayPPT";
    xlog::logi("[%s]: sightkit stop play ptt, enter! uid=%llu", method, static_cast<unsigned long long>(key.uid));
    // The buffer and transport are cleared before the player is stopped, which cuts off its supply
    // first.
    m_pSightbuffer->removeUser(key, kelo::video::kVideoChannelShare);
    m_pSightlink->removeUser(key, kelo::video::kVideoChannelShare);
    const bool result = m_pPlayController->stopPlayPPT(key);
    xlog::logi("[%s]: sightkit stop play ptt, exit! uid=%llu", method, static_cast<unsigned long long>(key.uid));
    return result;
}

void Sightkit::handleVideoStream(UserKey key, uint64_t mid, int64_t vendor, std::string url) {
    const char* method = "Sightkit::handleVideoStream";
    xlog::logi("[%s]: uid=%s, mid=%llu, vendor=%llu, url=%s", method, key.toString().c_str(),
               static_cast<unsigned long long>(mid), static_cast<unsigned long long>(vendor), url.c_str());
    if (key.uid == m_myUserKey.uid) {
        xlog::logw("[%s]: it's myself, ignore it.", method);
    }
}

// These figures come straight from the transport at each call and are not cached here, so two
// calls in a row may differ.
int32_t Sightkit::getNetStatus(bool upload) { return m_pSightlink->getNetStatus(upload); }
int32_t Sightkit::getNetScore(bool upload) { return m_pSightlink->getNetScore(upload); }
int32_t Sightkit::getBitrate(bool upload) { return m_pSightlink->getBitrate(upload); }
int32_t Sightkit::getMaxBitrate(bool upload) { return m_pSightlink->getMaxBitrate(upload); }
int32_t Sightkit::getSrtt() { return m_pSightlink->getSrtt(); }

void Sightkit::getVPInfo(VPInfo& info) {
    std::lock_guard<std::mutex> lock(m_joinMutex);
    info = m_vpInfo;
}

// The list holds the main stream first, then the extra layer and the share if they are running. A
// position is therefore not fixed: with the layer off and a share on, the second entry is the
// share. If upload is false, the caller's vector is left untouched.
void Sightkit::getStreamInfos(bool upload, std::vector<VideoStreamInfo>& infos) {
    if (!upload) {
        return;
    }
    infos.clear();
    infos.push_back(m_pContext->getStreamInfo(true));
    if (m_pContext->isSvcEnabled()) {
        infos.push_back(m_pContext->getStreamInfo(false));
    }
    if (m_bSharing.load()) {
        infos.push_back(m_pContext->getShareStreamInfo());
    }
}

std::vector<VideoStreamInfo> Sightkit::getQosStreamInfos() {
    std::vector<VideoStreamInfo> infos;
    // Both controllers are read under the lock that guards their changes. The camera definitions
    // come before those of the share, and before init the result is empty.
    std::lock_guard<std::mutex> lock(m_qosMutex);
    if (m_pVideoQOS) {
        infos = m_pVideoQOS->getDefinitionList();
    }
    if (m_pShareQOS) {
        std::vector<VideoStreamInfo> share = m_pShareQOS->getDefinitionList();
        infos.insert(infos.end(), share.begin(), share.end());
    }
    return infos;
}

// ---- players ----

void Sightkit::sendFIR(uint64_t uid, uint16_t dt) {
    // The destructor clears this pointer once the transport is released, while the play controller
    // still exists, hence the test.
    if (m_pSightlink != nullptr) {
        m_pSightlink->sendFIR(uid, dt);
    }
}

NetFigures Sightkit::netFigures(bool download) {
    NetFigures figures;
    // The players ask by download while the transport counts by upload, so the flag is inverted.
    // The four values are fetched one after another and need not belong to the same instant.
    const bool upload = !download;
    figures.status = m_pSightlink->getNetStatus(upload);
    figures.bitrate = m_pSightlink->getBitrate(upload);
    figures.maxBitrate = m_pSightlink->getMaxBitrate(upload);
    figures.score = m_pSightlink->getNetScore(upload);
    return figures;
}

void Sightkit::onPlayError(int code) {
    if (m_pListener != nullptr) {
        // Player errors reach the listener through the same method as capture errors, so it cannot
        // tell them apart except by the code.
        m_pListener->onLenskitError(code);
    }
}

std::string Sightkit::switchToVPSource(uint64_t uid, bool isPpt) {
    return m_pSourceSelector->switchToVPSource(uid, isPpt);
}

std::string Sightkit::switchToRtmpSource(uint64_t uid, bool isPpt) {
    return m_pSourceSelector->switchToRtmpSource(uid, isPpt);
}

std::string Sightkit::selectPlayUrl(uint64_t uid, int vendor, bool isPpt) {
    return m_pSourceSelector->selectPlayUrl(uid, vendor, isPpt);
}

} // namespace sightkit

namespace kelo {
namespace video {

std::string VideoConfig::toString() const {
    return "deviceid:" + std::to_string(deviceid) + ",flag:" + std::to_string(flag) +
           ",hd video stream:" + sightkit::streamInfoText(hd) + ",ld video stream:" + sightkit::streamInfoText(ld);
}

// The caller owns the returned object and gives it back through ReleaseSightkitInterface.
ISightkit* SightkitFactory::CreateSightkitInterface() {
    ISightkit* sdk = new sightkit::Sightkit();
    xlog::logi("[SightkitFactory::Create] Create a new interface,sdk=%p, version=%s", static_cast<void*>(sdk),
               sightkit::kVersion);
    return sdk;
}

// Replaces just the capture pair of the standard parts. createCapture is called during
// construction. releaseCapture is called from the destructor with k_mutex held, so it must not
// call back into methods that take that mutex, such as stopCapture, and whatever it captures has
// to live until then.
ISightkit* SightkitFactory::CreateSightkitInterface(std::function<ILenskit*()> createCapture,
                                                   std::function<void(ILenskit*)> releaseCapture) {
    sightkit::SightkitParts parts = sightkit::SightkitParts::standard();
    parts.createCapture = std::move(createCapture);
    parts.releaseCapture = std::move(releaseCapture);
    ISightkit* sdk = new sightkit::Sightkit(std::move(parts));
    xlog::logi("[SightkitFactory::Create] Create a new interface over the caller's capture,sdk=%p, version=%s",
               static_cast<void*>(sdk), sightkit::kVersion);
    return sdk;
}

void SightkitFactory::ReleaseSightkitInterface(ISightkit* sdk) {
    xlog::logi("[SightkitFactory::Release] Release interface enter, sdk=%p", static_cast<void*>(sdk));
    // Runs the whole shutdown on the calling thread, so running capture or share is stopped before
    // this returns. The pointer must not be used afterwards; a null pointer is allowed, as delete
    // ignores it.
    delete sdk;
    xlog::logi("[SightkitFactory::Release] Release interface exit");
}

} // namespace video
} // namespace kelo
