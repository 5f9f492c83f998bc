// A meeting as the media side sees it, for tests of the media engine, its bindings and its
// listener: a real context, event firing (into a recording listener) and worker, a real
// net-level notifier, and a call log of everything else the media side asks of the meeting
// ("camera 1", "status 7", "subscribe 2 share=1 force=1", ...). Any thread may call it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <norvicore/worker.h>

#include "media_host.h"
#include "meeting_context.h"
#include "meeting_event_mgr.h"
#include "meeting_net_status_mgr.h"
#include "recording_meeting_listener.h"

// Calls from the media side are turned into text lines or stored values that the test reads back.
// Net levels take the full path: a report is logged, handed to the real notifier, which asks this
// object for bitrates and stamps through NetLevelHost, and a level it fires goes through the event
// manager into the listener.
class FakeMediaHost : public confkit::MediaHost, public confkit::NetLevelHost {
public:
    // The event manager takes the listener's address and the notifier takes this object while it
    // is still being built. The worker starts last, when the members exist and the meeting id is
    // set.
    FakeMediaHost(uint64_t ownUid, uint64_t mid, int ownDt = 3)
        : m_ownUid(ownUid), m_ownDt(ownDt), m_context(ownUid), m_events(&listener, ownUid),
          m_worker("meetingworker"), m_netStatus(this)
    {
        m_context.setMeetingId(mid);
        m_worker.startWorker();
    }
    // Stopping the worker in the destructor body comes before any member is destroyed, so its
    // tasks cannot reach a member that is gone.
    ~FakeMediaHost() override { m_worker.stopWorker(); }

    // ---- MediaHost ----
    confkit::MeetingContext& context() override { return m_context; }
    confkit::MeetingEventMgr& events() override { return m_events; }
    // Null until the test calls setEngine.
    kelo::video::IMediaEngine* mediaEngine() override { return m_engine.load(); }
    IWorker* mediaWorker() override { return &m_worker; }
    confkit::APIdentity mediaIdentity() override { return {m_ownUid, m_ownDt, "cookie"}; }
    bool mediaIsRunning() override { return running.load(); }
    // A member the test did not register with setMemberDt has dt 0.
    int mediaMemberDt(uint64_t uid) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto it = m_dts.find(uid);
        return it == m_dts.end() ? 0 : it->second;
    }
    // Mic reports have a list of their own and do not show up in calls(); playout restarts are
    // kept apart in the same way.
    void mediaReportMic(int closed) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_mics.push_back(closed);
    }
    void mediaSetCamera(bool closed) override { record("camera " + std::to_string(closed ? 1 : 0)); }
    // Of the device, just the index is kept.
    void mediaStartAudioPlay(const confkit::MediaDeviceItem& device) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_restarts.push_back(device.index);
    }
    void mediaSetMeetingStatus(int status) override { record("status " + std::to_string(status)); }
    void mediaStartVLStat() override { record("vlstat"); }
    // The line gives the number of users, not who they are: two users with share and force set
    // give "subscribe 2 share=1 force=1".
    void mediaSubscribeVideo(const std::vector<kelo::video::UserKey>& users, bool share, bool force) override
    {
        record("subscribe " + std::to_string(users.size()) + " share=" + std::to_string(share ? 1 : 0) +
               " force=" + std::to_string(force ? 1 : 0));
    }
    // Both outputs are overwritten even when the answer is false. Nothing is used up: the same
    // subscription is returned until the test sets another.
    bool mediaPendingSubscription(std::vector<kelo::video::UserKey>& users, bool& share) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        users = m_pending;
        share = m_pendingShare;
        return !m_pending.empty();
    }
    void mediaStartShare(bool autoAdjust) override
    {
        // Meeting id and share type are read from the context at the time of the call, so the line
        // shows whether they were set before the share was started.
        record("share mid=" + std::to_string(m_context.meetingId()) + " type=" +
               std::to_string(m_context.shareType()) + " autoAdjust=" + std::to_string(autoAdjust ? 1 : 0));
    }
    uint64_t mediaFirstNetReportTime() override { return m_firstNetReport.load(); }
    void mediaSetFirstNetReportTime(uint64_t ms) override { m_firstNetReport.store(ms); }
    void mediaNetLevelReport(bool upload, int status, int score, int bitrate) override
    {
        record("netLevel " + std::to_string(upload ? 1 : 0) + " " + std::to_string(status) + " " +
               std::to_string(score) + " " + std::to_string(bitrate));
        // record() has released m_mutex by now. The mutex is not recursive, so the notifier, which
        // calls back into this object, must not be run while it is held.
        m_netStatus.onNetStatus(upload, status, score, bitrate);
    }
    // Unlike mediaNetLevelReport, this is recorded and goes no further; the notifier does not hear
    // of it.
    void mediaPolicyNetStatus(bool upload, uint32_t status, uint32_t score, uint32_t bitrate,
                              uint32_t maxBitrate) override
    {
        record("policyNet " + std::to_string(upload ? 1 : 0) + " " + std::to_string(status) + " " +
               std::to_string(score) + " " + std::to_string(bitrate) + " " + std::to_string(maxBitrate));
    }

    // ---- NetLevelHost: one member with video, the thresholds of a plain camera ----
    int videoUserCount() override { return 1; }
    // Sharing is answered from the real context, so a test selects the sharing case by setting the
    // context.
    bool isSharing() override { return m_context.isSharing(); }
    bool isShareSelf() override { return m_context.isShareSelf(); }
    // The fixed rates are ordered: the real 600000 is below the expected 800000 and the 900000 for
    // 1280, but above the camera's 100000 and the share's 300000. Changing one can move the levels
    // that tests expect.
    int realUploadBitrate() override { return 600000; }
    int expectedUploadBitrate() override { return 800000; }
    int lowestCameraMinBitrate() override { return 100000; }
    int lowestShareMinBitrate() override { return 300000; }
    int cameraMinBitrate1280() override { return 900000; }
    // Each direction has its own stamp, 0 at first, so a notice for one does not touch the
    // other's.
    uint64_t downloadNotifyStamp() override { return m_dlStamp.load(); }
    void setDownloadNotifyStamp(uint64_t ms) override { m_dlStamp.store(ms); }
    uint64_t uploadNotifyStamp() override { return m_ulStamp.load(); }
    void setUploadNotifyStamp(uint64_t ms) override { m_ulStamp.store(ms); }
    // The event names the own member and the current meeting, with 1 for upload and 0 for
    // download. It always reports success, so a refused event cannot be played through here.
    bool fireNetLevel(bool upload, int level) override
    {
        m_events.fireNetLevelChangeEvent(m_ownUid, m_ownDt, m_context.meetingId(), upload ? 1 : 0, level);
        return true;
    }

    // ---- for the test ----
    void setEngine(kelo::video::IMediaEngine* engine) { m_engine.store(engine); }
    void setMemberDt(uint64_t uid, int dt)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_dts[uid] = dt;
    }
    void setPendingSubscription(std::vector<kelo::video::UserKey> users, bool share)
    {
        // List and share flag change under one lock, so a reader never gets the new list with the
        // old flag.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending = std::move(users);
        m_pendingShare = share;
    }
    // The calls of the meeting-side operations, in order.
    std::vector<std::string> calls()
    {
        // A copy is returned, so the test can go through it while other threads keep recording.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    // Mic reports, playout restarts and the listener's events are kept; a test that needs them
    // empty has to handle them separately.
    void clearCalls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
    }
    std::vector<int> micReports()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_mics;
    }
    // Playout restarts asked for (from the worker or an engine thread).
    std::vector<int> playRestarts()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_restarts;
    }

    // Has to stay above the event manager in the class: members are built in declaration order and
    // destroyed in reverse, so the listener outlives the manager that holds its address.
    RecordingMeetingListener listener;
    // What mediaIsRunning answers; a test sets it to false to play a meeting that has ended.
    std::atomic<bool> running{true};

private:
    // The callers build the line before the lock is taken, so the lock covers just the append, and
    // lines are kept in the order the calls got it.
    void record(std::string line)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(line));
    }

    const uint64_t m_ownUid;
    const int m_ownDt;
    confkit::MeetingContext m_context;
    confkit::MeetingEventMgr m_events;
    Worker m_worker;
    confkit::MeetingNetStatusMgr m_netStatus;
    std::atomic<kelo::video::IMediaEngine*> m_engine{nullptr};
    std::atomic<uint64_t> m_firstNetReport{0};
    std::atomic<uint64_t> m_dlStamp{0};
    std::atomic<uint64_t> m_ulStamp{0};

    // Guards the containers below and m_pendingShare. The atomics above are read and written
    // without it, so no order between them and the recorded calls is promised.
    std::mutex m_mutex;
    std::map<uint64_t, int> m_dts;
    std::vector<int> m_mics;
    std::vector<int> m_restarts;
    std::vector<std::string> m_calls;
    std::vector<kelo::video::UserKey> m_pending;
    bool m_pendingShare = false;
};
