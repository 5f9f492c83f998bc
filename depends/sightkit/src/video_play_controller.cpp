/*
 * Chooses between RTMP and the video proxy as the source of the players and moves them when the
 * meeting's state changes. The status setters feed the policy and, on a change, may call
 * trySwitchSource. A move to RTMP goes through a delayed task that asks the policy again; a move
 * to the proxy is made at once. After a successful move, a task on the shared worker applies the
 * stored subscription again. The play calls ask the same policy when they pick a vendor and
 * address. m_mutex guards the policy and the switch records and is released before the players or
 * the owner are called.
 */
#include "video_play_controller.h"

#include <journal/xlog.h>
#include <norvicore/clock.h>
#include <norvicore/proto_task.h>
#include <norvicore/worker.h>

#include <atomic>
#include <cstdlib>

namespace sightkit {

namespace {

using xlog::ull;

bool urlHas(const std::string& text, const char* piece) { return text.find(piece) != std::string::npos; }

// Whole seconds, rounded down: a clock reading of 2999 gives 2.
uint64_t nowSeconds() { return protoMonotonicTime64() / 1000; }

} // namespace

// The link from the tasks on the shared worker to the controller: cut, under its lock, when the
// controller goes, so a task that runs later does nothing and one that runs now is waited for.
struct VideoPlayController::Gate {
    // Held for the whole of a re-subscription, not just while the pointer is read; that is what
    // makes shutdown wait.
    std::mutex mutex;
    VideoPlayController* controller = nullptr;
};

// The delayed switch to RTMP: once, 30 s after it was handed to the owner's worker. The
// controller owns it and takes it off the worker before it frees it.
class SwitchSourceTask : public TimerTask {
public:
    explicit SwitchSourceTask(VideoPlayController& controller)
        : TimerTask(VideoPlayController::kRtmpSwitchDelayMs, false, "switchsourcetask", false, true),
          m_controller(controller) {}

    void run() override {
        xlog::logi("[%s]: play policy, switch  video  play source.", "SwitchSourceTask::run");
        m_controller.onSwitchSourceTimer(true);
        // Set last, because reclaimSwitchTasks takes a done task as finished with the controller
        // and may free it.
        m_done = true;
    }

    bool done() const { return m_done; }

private:
    // A plain reference is enough: the controller owns the task, and its destructor reclaims every
    // task through shutdown.
    VideoPlayController& m_controller;
    std::atomic<bool> m_done{false};
};

// Applies the stored subscription again, on the shared worker, which owns and deletes it.
class SubcribeTask : public ProtoTask {
public:
    explicit SubcribeTask(std::shared_ptr<VideoPlayController::Gate> gate)
        : ProtoTask("subcribealltask"), m_gate(std::move(gate)) {}

    void run() override {
        std::lock_guard<std::mutex> lock(m_gate->mutex);
        if (m_gate->controller) {
            m_gate->controller->resubscribe();
        }
    }

private:
    // Shared ownership lets the gate outlive the controller for a task that is still queued.
    std::shared_ptr<VideoPlayController::Gate> m_gate;
};

VideoPlayController::VideoPlayController(IPlayOwner& owner, std::unique_ptr<IPlayerSwitch> players)
    : m_owner(owner), m_players(std::move(players)), m_gate(std::make_shared<Gate>()) {
    m_gate->controller = this;
}

VideoPlayController::~VideoPlayController() {
    xlog::logi("[%s]: play policy,video controller, deconstruct.", "VideoPlayController::~VideoPlayController");
    shutdown();
    xlog::logi("[%s]: video policy, deconstruct.", "VideoPlayController::~VideoPlayController");
}

// The order matters: the flag first stops new switches from being added, then the gate cuts off
// re-subscriptions, and only then are the remaining tasks collected, so none can join the list
// afterwards. A second call, such as the destructor's after an explicit one, finds the gate empty
// and no tasks left.
void VideoPlayController::shutdown() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bShutdown = true; // no switch is scheduled from now on
    }
    {
        std::lock_guard<std::mutex> lock(m_gate->mutex); // waits for a re-subscription in progress
        m_gate->controller = nullptr;
    }
    reclaimSwitchTasks(true);
}

// Takes finished (or, with all, every) delayed switch off the worker and frees it. Never under
// the lock: taking a task off waits for its run, which takes the lock.
void VideoPlayController::reclaimSwitchTasks(bool all) {
    // Holds the tasks until the function returns, so each one is freed only after the worker has
    // been told to remove it.
    std::vector<std::unique_ptr<SwitchSourceTask>> reclaimed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_switchTasks.begin(); it != m_switchTasks.end();) {
            if (all || (*it)->done()) {
                reclaimed.push_back(std::move(*it));
                it = m_switchTasks.erase(it);
            } else {
                ++it;
            }
        }
    }
    IWorker* worker = m_owner.playWorker();
    for (auto& task : reclaimed) {
        if (worker) {
            worker->remove(task.get());
        }
    }
}

// Like the other status setters, this asks the policy whether the value is new, so repeating the
// same status does nothing. The lock ends before trySwitchSource, which takes it again; std::mutex
// cannot be locked twice by one thread.
void VideoPlayController::setCaptureStatus(bool capturing) {
    bool changed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        changed = m_policy.updateCaptureStatus(capturing);
    }
    if (changed) {
        xlog::logi("[%s]: play policy, capture status change,isCapturing=%d", "VideoPlayController::setCaptureStatus",
                   capturing);
        trySwitchSource();
    }
}

void VideoPlayController::setShareStatus(bool sharing) {
    bool changed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        changed = m_policy.updateShareStatus(sharing);
    }
    if (changed) {
        xlog::logi("[%s]: play policy, share status change,isSharing=%d", "VideoPlayController::setShareStatus", sharing);
        trySwitchSource();
    }
}

void VideoPlayController::setSubcribedStatus(bool subscribed) {
    bool changed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        changed = m_policy.updateSubcribedStatus(subscribed);
    }
    if (changed) {
        xlog::logi("[%s]: play policy, subscribe status change,isSubcribed=%d",
                   "VideoPlayController::setSubcribedStatus", subscribed);
        trySwitchSource();
    }
}

void VideoPlayController::setVoiceStatus(bool voicing) {
    bool changed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        changed = m_policy.updateVoiceStatus(voicing);
    }
    if (changed) {
        xlog::logi("[%s]: play policy, audio status change,isVoicing=%d", "VideoPlayController::setVoiceStatus", voicing);
        trySwitchSource();
    }
}

void VideoPlayController::setUserCount(uint64_t count) {
    // Passed on at every call, before the change check, so the players' flag follows the count
    // even when no switch is tried.
    m_players->setCheckSubscribe(count >= VideoPlayPolicy::kUserThreshold);
    bool changed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        changed = m_policy.updateUserCount(count);
    }
    if (!changed) {
        return;
    }
    // The casts make the difference signed; in unsigned arithmetic 29 minus 30 would wrap to a
    // huge number. Counts 29, 30 and 31 give 1, 0 and 1 and go on, while 28 and 32 give 2 and stop
    // here.
    const int32_t extra = std::abs(static_cast<int32_t>(count) - static_cast<int32_t>(VideoPlayPolicy::kUserThreshold));
    if (extra < 2) { // only a count that crosses the threshold (29, 30, 31) moves the players
        xlog::logi("[%s]: play policy,try to switch video source by user count change,extra=%d",
                   "VideoPlayController::setUserCount", extra);
        trySwitchSource();
    }
}

// Reads the decision under the lock and acts on it after the lock is released, since both switch
// methods lock for themselves. While the policy asks for no adjustment, the players keep their
// present source.
void VideoPlayController::trySwitchSource() {
    bool adjust;
    int policy = kVendorVP;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bShutdown) {
            return;
        }
        adjust = m_policy.shouldAdjust();
        if (adjust) {
            policy = m_policy.getPlayPolicy();
        }
    }
    xlog::logi("[%s]: play policy,try to switch video source,adjust=%d", "VideoPlayController::trySwitchSource", adjust);
    if (!adjust) {
        return; // a count that falls below 30 moves nobody back: the next subscription and play calls decide
    }
    if (policy == kVendorRtmp) {
        switchToPlayRtmp();
    } else {
        switchToPlayVP();
    }
}

void VideoPlayController::switchToPlayRtmp() {
    // Clears out switches that have already run, so the list does not grow with each new one. It
    // has to come before the lock below, which it takes itself.
    reclaimSwitchTasks(false);
    SwitchSourceTask* task = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        xlog::logi("[%s]: play policy,witch to use rtmp,last status vp=%d", "VideoPlayController::switchToPlayRtmp",
                   m_bLastSwitchVP);
        if (m_bShutdown) {
            return;
        }
        const uint64_t now = nowSeconds();
        // The flag tells "never scheduled" apart from a recorded time, so the first switch is not
        // held back by the spacing rule.
        if (m_bRtmpSwitched) {
            const uint64_t interval = now - m_lastRtmpSwitchTime;
            xlog::logi("[%s]: play policy,after last switch to rtmp interval=%ds", "VideoPlayController::switchToPlayRtmp",
                       static_cast<int>(interval));
            if (interval < kRtmpSwitchSpacingSeconds) {
                xlog::logi("[%s]: play policy,time limit,ignore", "VideoPlayController::switchToPlayRtmp");
                return;
            }
        }
        m_switchTasks.push_back(std::make_unique<SwitchSourceTask>(*this));
        task = m_switchTasks.back().get();
        m_bRtmpSwitched = true;
        // The spacing counts from the moment a switch is scheduled, not from when it runs. Check
        // and record share one lock, so two threads arriving together cannot both schedule.
        m_lastRtmpSwitchTime = now;
    }
    if (IWorker* worker = m_owner.playWorker()) {
        // The worker gets a bare pointer; the task stays owned by m_switchTasks.
        worker->postDelay(task);
    }
}

void VideoPlayController::onSwitchSourceTimer(bool fire) {
    if (fire) {
        switchToPlayRtmpAsync();
    }
}

void VideoPlayController::switchToPlayRtmpAsync() {
    int policy;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bShutdown) {
            return;
        }
        // Asked again because the meeting may have changed during the delay: if sharing or capture
        // has since turned the policy to another vendor, the pending switch is dropped here.
        policy = m_policy.getPlayPolicy();
    }
    if (policy != kVendorRtmp) {
        xlog::logi("[%s]: play policy,as status change, should paly vp now,ignore",
                   "VideoPlayController::switchToPlayRtmpAsync");
        return;
    }
    // When the players report no switch, the last-switch mark stays and no re-subscription is
    // posted.
    if (!m_players->switchSource(kVendorRtmp)) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bLastSwitchVP = false;
    }
    xlog::logi("[%s]: play policy,un subcribed all Video", "VideoPlayController::switchToPlayRtmpAsync");
    postResubscribe();
}

// Unlike the move to RTMP, this one has no delay and no spacing limit; the interval since the last
// call is only logged.
void VideoPlayController::switchToPlayVP() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        xlog::logi("[%s]: switch to use vp,last status vp=%d", "VideoPlayController::switchToPlayVP", m_bLastSwitchVP);
        if (m_bVPSwitched) {
            xlog::logi("[%s]: after last switch to vp interval=%llu s", "VideoPlayController::switchToPlayVP",
                       ull(nowSeconds() - m_lastVPSwitchTime));
        }
    }
    if (m_players->switchSource(kVendorVP)) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bLastSwitchVP = true;
        }
        xlog::logi("[%s]: subcribed all play Video", "VideoPlayController::switchToPlayVP");
        postResubscribe();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Recorded whether or not the players switched, so the logged interval runs from the last
    // attempt.
    m_bVPSwitched = true;
    m_lastVPSwitchTime = nowSeconds();
}

void VideoPlayController::postResubscribe() {
    // The task carries the gate rather than the controller, so it can stay queued past the
    // controller's end.
    WorkerMgr::globalWorker()->post(new SubcribeTask(m_gate));
}

// Runs with the gate's mutex held, so nothing called from here may lead to shutdown on the same
// thread: it would wait for that mutex for ever. The lists are read now, not when the task was
// posted, so a subscription changed in between is the one applied.
void VideoPlayController::resubscribe() {
    VideoContext& context = m_owner.playContext();
    const std::vector<UserKey> hd = context.getHdUsers();
    const std::vector<UserKey> ld = context.getLdUsers();
    const uint64_t shareUid = context.getShareUid();
    const bool share = context.isShareSubscribed();
    xlog::logi("[%s]: VideoPlayPolicy,subscried!", "SubcribeTask::run");
    m_owner.subscribe(hd, ld, shareUid, share);
}

bool VideoPlayController::isRtmpMode() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Both conditions are needed: a policy that prefers RTMP counts only while adjustment is on.
    return m_policy.shouldAdjust() && m_policy.getPlayPolicy() == kVendorRtmp;
}

bool VideoPlayController::playsFromRtmp(uint64_t uid, bool isPpt) { return m_players->playsFromRtmp(uid, isPpt); }

// Passes a subscription on to the players only while the policy adjusts and only when it differs
// from the last one the policy stored; a repeated list with the same share flag ends here.
void VideoPlayController::updateSubscribeList(const std::vector<UserKey>& users, bool share) {
    xlog::logi("[%s]: update subscribe list, user count=%d,share=%d", "VideoPlayController::updateSubscribeList",
               static_cast<int>(users.size()), share);
    int policy;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_policy.shouldAdjust()) {
            return;
        }
        // The share flag is looked at only when the list is the same.
        if (!m_policy.updateSubscribeUsers(users) && !m_policy.updateShareFlag(share)) {
            return;
        }
        policy = m_policy.getPlayPolicy();
    }
    m_players->updateSubscribeList(users, policy, share);
}

int VideoPlayController::policyVendor(int requested) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // With adjustment off the caller's own vendor comes back, so the play calls can compare the
    // result with kVendorRtmp without asking about adjustment themselves.
    return m_policy.shouldAdjust() ? m_policy.getPlayPolicy() : requested;
}

void VideoPlayController::rtmpInstead(const char* method, uint64_t uid, bool isPpt, std::string& url, int& vendor) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_policy.shouldAdjust()) {
            xlog::logi("[%s]: play policy,without adjust", method);
            return;
        }
    }
    url = m_owner.switchToRtmpSource(uid, isPpt);
    if (urlHas(url, "rtmp://")) {
        xlog::logi("[%s]: play policy,switch udp  to  rtmp url", method);
        vendor = kVendorRtmp;
    }
}

bool VideoPlayController::startPlay(const UserKey& key, IVideoWidget* widget, int vendor, const std::string& url) {
    xlog::logi("[%s]: start play, enter! uid=%llu,vendor=%d,url=%s", "VideoPlayController::startPlay", ull(key.uid),
               vendor, url.c_str());
    const int policy = policyVendor(vendor);
    xlog::logi("[%s]: play policy, should use policy vendor =%d", "VideoPlayController::startPlay", policy);

    std::string playUrl;
    int playVendor = vendor;
    bool tryRtmp = false;
    if (vendor == kVendorUnset) {
        playUrl = !url.empty() ? url : m_owner.selectPlayUrl(key.uid, vendor, false);
        if (urlHas(playUrl, "kelo://")) {
            playVendor = kVendorVP;
            tryRtmp = policy == kVendorRtmp;
        } else if (urlHas(playUrl, "rtmp://")) {
            playVendor = kVendorRtmp;
        }
    } else if (vendor == kVendorRtmp) {
        // An explicit RTMP request is kept whatever the policy says; the owner is asked for an
        // address only when the caller gave none.
        playUrl = !url.empty() ? url : m_owner.switchToRtmpSource(key.uid, false);
    } else if (vendor == kVendorVP) {
        tryRtmp = policy == kVendorRtmp;
    }
    if (tryRtmp) {
        rtmpInstead("VideoPlayController::startPlay", key.uid, false, playUrl, playVendor);
    }
    const bool started = m_players->startPlay(key, widget, playVendor, vendor, playUrl);
    xlog::logi("[%s]:  start play, exit! uid=%llu, video_url=%s", "VideoPlayController::startPlay", ull(key.uid),
               playUrl.c_str());
    return started;
}

bool VideoPlayController::startPlayPPT(const UserKey& key, IVideoWidget* widget, int vendor, const std::string& url) {
    xlog::logi("[%s]: start play ppt, enter! uid=%llu,vendor=%d,url=%s", "VideoPlayController::startPlayPPT",
               ull(key.uid), vendor, url.c_str());
    const int policy = policyVendor(vendor);
    xlog::logi("[%s]: play policy, should use policy vendor =%d", "VideoPlayController::startPlayPPT", policy);
    if (vendor == kVendorRtmp) {
        // Goes straight through with the caller's address; unlike startPlay, an empty one is not
        // looked up here.
        return m_players->startPlayPPT(key, widget, kVendorRtmp, url);
    }
    std::string playUrl = url;
    int playVendor = vendor; // never derived from the address here
    // The request is not RTMP at this point, so this holds only when the policy itself chose RTMP.
    if (policy == kVendorRtmp) {
        rtmpInstead("VideoPlayController::startPlayPPT", key.uid, true, playUrl, playVendor);
    }
    xlog::logi("[%s]:  start play, exit! uid=%llu, ppt_url=%s", "VideoPlayController::startPlayPPT", ull(key.uid),
               playUrl.c_str());
    return m_players->startPlayPPT(key, widget, playVendor, playUrl);
}

bool VideoPlayController::stopPlay(const UserKey& key) { return m_players->stopPlay(key); }
bool VideoPlayController::stopPlayPPT(const UserKey& key) { return m_players->stopPlayPPT(key); }
bool VideoPlayController::isPlaying(const UserKey& key) { return m_players->isPlaying(key); }
// Closes the players only: the policy's state and any scheduled switch stay, and shutdown is what
// removes those tasks.
void VideoPlayController::closeAll() { m_players->closeAll(); }

} // namespace sightkit
