/*
 * Finds play addresses by reading the video context, querying the services on a miss, storing the
 * answers through saveStreamItems and reading the context again. Arrivals, the timer and forced
 * lookups meet in syncStreamItems, which does its bookkeeping under m_mutex and sends the queries
 * after releasing it. The two switch methods bypass that path and ask a single service.
 * getVPAddress is separate: it allocates proxies afresh on each call and stores nothing.
 */
#include "video_source_selector.h"

#include <journal/xlog.h>
#include <norvicore/clock.h>
#include <norvicore/proto_task.h>
#include <norvicore/worker.h>

namespace sightkit {

namespace {

using xlog::ull;

} // namespace

// Every 30 s on the owner's worker: the stream addresses of the subscribed users.
class SyncStreamTask : public TimerTask {
public:
    explicit SyncStreamTask(VideoSourceSelector& selector)
        : TimerTask(VideoSourceSelector::kSyncIntervalMs, true, "SyncStreamTask", false, false), m_selector(selector) {}

    void run() override {
        xlog::logi("[%s]: start sync streamlist.", "SyncStreamTask::run");
        m_selector.syncSubscribedStreams();
    }

private:
    // Not owned; the selector's destructor takes the task off the worker before this reference can
    // dangle.
    VideoSourceSelector& m_selector;
};

VideoSourceSelector::VideoSourceSelector(VideoContext& context, const kelo::video::SightkitSettings& settings,
                                         IWorker* worker)
    : m_context(context), m_queryTool(context, settings), m_pWorker(worker) {
    if (m_pWorker) {
        // Done in the constructor body, when the members are already initialised, because the task
        // may run on the worker's thread as soon as it is posted. The worker gets a plain pointer;
        // m_pSyncTask keeps the ownership.
        m_pSyncTask = std::make_unique<SyncStreamTask>(*this);
        m_pWorker->postDelay(m_pSyncTask.get());
    }
}

VideoSourceSelector::~VideoSourceSelector() {
    xlog::logi("[%s]: video selector, deconstruct.", "VideoSourceSelector::~VideoSourceSelector");
    // The removal has to happen in the destructor body, while m_mutex and m_queryTool still exist
    // for a run that is finishing.
    if (m_pWorker && m_pSyncTask) {
        m_pWorker->remove(m_pSyncTask.get()); // waits for a run in progress
    }
}

void VideoSourceSelector::addUser(const UserKey& key) {
    xlog::logi("[%s]: video selector, addUser:uid=%s", "VideoSourceSelector::addUser", key.toString().c_str());
    // Compares the uid alone, so the local user on another device is ignored too.
    if (key.uid == m_context.getMyUserKey().uid) {
        xlog::logw("[%s]: video selector, ignore self. uid=%s", "VideoSourceSelector::addUser", key.toString().c_str());
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_videoUids.insert(key.uid);
        // The new user is already counted: the 29th arrival still queries, the 30th does not.
        // Later arrivals get their address through the periodic sync once subscribed, or through
        // the forced sync in selectPlayUrl.
        if (m_videoUids.size() >= kArrivalQueryLimit) {
            return;
        }
    }
    // Called after the lock scope has closed, because syncStreamItems locks the same non-recursive
    // mutex.
    syncStreamItems({key.uid}, false);
}

void VideoSourceSelector::removeUser(const UserKey& key) {
    xlog::logi("[%s]: video selector, removeUser:uid=%s", "VideoSourceSelector::removeUser", key.toString().c_str());
    std::lock_guard<std::mutex> lock(m_mutex);
    m_videoUids.erase(key.uid);
}

VPInfo VideoSourceSelector::getVPAddress(uint64_t mid) {
    const std::vector<VPInfo> proxies = m_queryTool.allocVideoProxy();
    for (const VPInfo& vp : proxies) {
        xlog::logi("[%s]: video selector, mid=%llu, vp.ip=%s, vp.port=%d, load=%d", "VideoSourceSelector::getVPAddress",
                   ull(mid), vp.ip.c_str(), vp.port, vp.load);
    }
    if (proxies.empty()) {
        return VPInfo();
    }
    std::size_t chosen = 0;
    if (m_context.getUserCount() <= kLeastLoadAbove) {
        xlog::logi("[%s]: video selector, select VP:0, mid=%llu, VP.size=%d", "VideoSourceSelector::getVPAddress",
                   ull(mid), static_cast<int>(proxies.size()));
    } else {
        // The least load wins, the earlier among equals; a load of 0 is a load like any other.
        for (std::size_t index = 1; index < proxies.size(); ++index) {
            // Loads are compared as unsigned, so a negative one ranks as very large and loses to
            // ordinary loads. With loads 5, 1, 1 the second proxy is chosen.
            if (static_cast<uint32_t>(proxies[index].load) < static_cast<uint32_t>(proxies[chosen].load)) {
                chosen = index;
            }
        }
    }
    const VPInfo& vp = proxies[chosen];
    xlog::logi("[%s]: video selector, select VP: mid=%llu, vp.ip=%s, vp.port=%d, load=%d",
               "VideoSourceSelector::getVPAddress", ull(mid), vp.ip.c_str(), vp.port, vp.load);
    return vp;
}

std::string VideoSourceSelector::selectPlayUrl(uint64_t uid, int32_t /*vendor*/, bool isPpt) {
    std::string url = m_context.getVPStreamUrl(uid, isPpt);
    if (url.empty()) {
        // Forced, so the spacing check cannot turn a player's request into a wait. It asks both
        // services, which means the RTMP fallback below also benefits from fresh answers.
        syncStreamItems({uid}, true);
        url = m_context.getVPStreamUrl(uid, isPpt);
    }
    if (url.empty()) {
        url = m_context.getRtmpStreamUrl(uid, isPpt);
    }
    xlog::logi("[%s]: video selector, selectPlayerUrl = %s", "VideoSourceSelector::selectPlayUrl", url.c_str());
    return url;
}

std::string VideoSourceSelector::switchToRtmpSource(uint64_t uid, bool isPpt) {
    std::string url = m_context.getRtmpStreamUrl(uid, isPpt);
    if (url.empty()) {
        // Asks the RTMP service alone and leaves m_lastQuerySecond and the waiting users
        // untouched, so it does not delay the next regular sync.
        saveStreamItems(m_queryTool.queryRtmpStreamInfo({uid}));
        url = m_context.getRtmpStreamUrl(uid, isPpt);
    }
    xlog::logi("[%s]: video selector, switch rto rtmp, uid=%llu, url=%s", "VideoSourceSelector::switchToRtmpSource",
               ull(uid), url.c_str());
    return url;
}

std::string VideoSourceSelector::switchToVPSource(uint64_t uid, bool isPpt) {
    std::string url = m_context.getVPStreamUrl(uid, isPpt);
    if (url.empty()) {
        // The counterpart for the video proxy service, likewise outside the rate check.
        saveStreamItems(m_queryTool.queryVCStreamInfo({uid}));
        url = m_context.getVPStreamUrl(uid, isPpt);
    }
    xlog::logi("[%s]: video selector, switch to VP, uid=%llu, url=%s", "VideoSourceSelector::switchToVPSource",
               ull(uid), url.c_str());
    return url;
}

// Takes the set by value because the waiting users are merged into it.
void VideoSourceSelector::syncStreamItems(std::set<uint64_t> uids, bool force) {
    xlog::logi("[%s]: video selector, sync uids.size=%d, force=%d", "VideoSourceSelector::syncStreamItems",
               static_cast<int>(uids.size()), force ? 1 : 0);
    if (uids.empty()) {
        return;
    }
    // Whole seconds make the spacing approximate: syncs at 1900 ms and 3000 ms count as seconds 1
    // and 3 and both pass, although 1.1 s apart.
    const uint64_t now = protoMonotonicTime64() / 1000;
    std::set<uint64_t> waited;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // m_bQueried lets the first sync through whatever the clock shows, as m_lastQuerySecond
        // starts at 0.
        if (!force && m_bQueried && now - m_lastQuerySecond < kSyncSpacingSeconds) {
            xlog::logw("[%s]: video selector, query too frequently, add to waiting list and ignore this request.",
                       "VideoSourceSelector::syncStreamItems");
            m_waitingUids.insert(uids.begin(), uids.end());
            return;
        }
        // Taking the waiting users and stamping the time under the same lock as the check means
        // that two callers at once cannot both pass unforced or carry the same waiting users.
        waited.swap(m_waitingUids);
        m_bQueried = true;
        m_lastQuerySecond = now;
    }
    uids.insert(waited.begin(), waited.end());
    bool vpAnswered = false;
    bool rtmpAnswered = false;
    saveStreamItems(m_queryTool.queryVCStreamInfo(uids, &vpAnswered));
    saveStreamItems(m_queryTool.queryRtmpStreamInfo(uids, &rtmpAnswered));
    // One answering service is enough to release the waiting users. The caller's own uids are not
    // queued after a failure.
    if (!vpAnswered && !rtmpAnswered && !waited.empty()) {
        // Neither service answered: the waiting users wait for the next sync.
        std::lock_guard<std::mutex> lock(m_mutex);
        // Inserted, not assigned: other callers may have added waiting users while the queries
        // ran.
        m_waitingUids.insert(waited.begin(), waited.end());
    }
}

void VideoSourceSelector::saveStreamItems(const std::map<uint64_t, StreamItem>& items) {
    for (const auto& entry : items) {
        m_context.addStreamItem(entry.second);
    }
}

void VideoSourceSelector::syncSubscribedStreams() {
    std::set<uint64_t> uids;
    for (const UserKey& key : m_context.getSubscribedUsers()) {
        uids.insert(key.uid);
    }
    // With no subscription nothing is sent, and waiting users stay queued for a later sync.
    if (!uids.empty()) {
        // Unforced: when another sync ran just before, the subscribed users join the waiting set
        // and do not cause a second query.
        syncStreamItems(uids, false);
    }
}

std::set<uint64_t> VideoSourceSelector::videoUids() const {
    // The copy is made before the lock is released, so the caller gets a consistent set of its
    // own.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_videoUids;
}

std::set<uint64_t> VideoSourceSelector::waitingUids() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waitingUids;
}

} // namespace sightkit
