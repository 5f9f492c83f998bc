// The one-shot tasks a meeting controller posts to its worker "meetingworker". Each captures the
// arguments of one request on the caller's thread and makes the call on the worker; the worker
// deletes it after its run. The controller stops its worker before it frees anything a task
// points at.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <norvicore/proto_task.h>
#include <norvicore/worker.h>
#include <roomkit/vmt_items.h>
#include <sightkit/video_stream.h>

namespace confkit {

class MeetingBiz;
class RosterHost;
class TimerRearm;

// A task that logs its creation and release under its class name.
class ConfkitTask : public ProtoTask {
public:
    ConfkitTask(const char* className, const char* taskName);
    ~ConfkitTask() override;

private:
    const char* m_className;
};

class CreateMeetingTask : public ConfkitTask {
public:
    explicit CreateMeetingTask(MeetingBiz* biz);
    void run() override;

private:
    MeetingBiz* m_biz;
};

class JoinMeetingTask : public ConfkitTask {
public:
    JoinMeetingTask(MeetingBiz* biz, uint64_t mid, std::string password, int flag, std::string servers,
                    bool openCamera, bool openMic, std::string name);
    void run() override;

private:
    MeetingBiz* m_biz;
    uint64_t m_mid;
    std::string m_password;
    int m_flag;
    std::string m_servers;
    bool m_openCamera;
    bool m_openMic;
    std::string m_name;
};

// One leave request on its way to the room-server client. It is handed over exactly once: by
// its task on the worker, or, when the worker stopped before reaching it (held up by a slow
// task), by the controller's release after every task before it. Shared by the task and the
// controller, whichever ends first.
class LeaveSignal {
public:
    explicit LeaveSignal(int flag) : m_flag(flag) {}
    int flag() const { return m_flag; }
    // True for the one caller that is to hand the leave over.
    bool take() { return !m_taken.exchange(true); }
    void set();
    // True when handed over within timeoutMs.
    bool waitFor(int timeoutMs);

private:
    const int m_flag;
    std::atomic<bool> m_taken{false};
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_set = false;
};

class LeaveMeetingTask : public ConfkitTask {
public:
    LeaveMeetingTask(MeetingBiz* biz, std::shared_ptr<LeaveSignal> leave);
    void run() override;

private:
    MeetingBiz* m_biz;
    std::shared_ptr<LeaveSignal> m_leave;
};

class SubscribeVideoTask : public ConfkitTask {
public:
    SubscribeVideoTask(MeetingBiz* biz, std::vector<kelo::video::UserKey> hdUsers,
                       std::vector<kelo::video::UserKey> ldUsers, uint64_t uid, bool isShare);
    void run() override;

private:
    MeetingBiz* m_biz;
    std::vector<kelo::video::UserKey> m_hdUsers;
    std::vector<kelo::video::UserKey> m_ldUsers;
    uint64_t m_uid;
    bool m_isShare;
};

class SendImMsgTask : public ConfkitTask {
public:
    // text is already Base64-encoded by the caller.
    SendImMsgTask(MeetingBiz* biz, std::string text, bool broadcast, uint64_t toUid);
    void run() override;

private:
    MeetingBiz* m_biz;
    std::string m_text;
    bool m_broadcast;
    uint64_t m_toUid;
};

// Host operations by operate type: 6 role, 7 kick, 8 lock, 1001/2011/2012/9001/9002 rules, 9060
// speaker; any other type sends nothing.
class AdminOperationTask : public ConfkitTask {
public:
    AdminOperationTask(MeetingBiz* biz, const kelo::video::UserKey& user, int operateType, uint64_t value);
    void run() override;

private:
    MeetingBiz* m_biz;
    kelo::video::UserKey m_user;
    int m_operateType;
    uint64_t m_value;
};

// The hand and recording-permission requests: one room-server call each, made on the worker.
class HandRequestTask : public ConfkitTask {
public:
    HandRequestTask(MeetingBiz* biz, int action);
    void run() override;

private:
    MeetingBiz* m_biz;
    int m_action;
};

class HandApproveTask : public ConfkitTask {
public:
    HandApproveTask(MeetingBiz* biz, uint64_t uid, int action);
    void run() override;

private:
    MeetingBiz* m_biz;
    uint64_t m_uid;
    int m_action;
};

class RecordAclRequestTask : public ConfkitTask {
public:
    explicit RecordAclRequestTask(MeetingBiz* biz);
    void run() override;

private:
    MeetingBiz* m_biz;
};

class RecordAclApproveTask : public ConfkitTask {
public:
    RecordAclApproveTask(MeetingBiz* biz, uint64_t uid, int action);
    void run() override;

private:
    MeetingBiz* m_biz;
    uint64_t m_uid;
    int m_action;
};

class RecordAclQueryTask : public ConfkitTask {
public:
    explicit RecordAclQueryTask(MeetingBiz* biz);
    void run() override;

private:
    MeetingBiz* m_biz;
};

// A kept timer task that is not deleted by the worker: its owner creates it once and re-arms it
// with rearm(), which takes it off the worker, applies the update and arms it again, all on the
// worker itself, so the fields never change while run() may read them. A burst of re-arms inside
// the interval ends in one run carrying the last update. Freeing it takes it off the worker.
class RearmedTask : public TimerTask {
public:
    RearmedTask(const char* name, int intervalMs, IWorker* worker);
    ~RearmedTask() override;

    // update runs on the worker, between remove and postDelay.
    void rearm(std::function<void()> update);
    // Takes it off the worker (on the worker).
    void cancel();

protected:
    const char* m_className;

private:
    std::unique_ptr<TimerRearm> m_rearm;
};

class SetMicTask : public RearmedTask {
public:
    SetMicTask(MeetingBiz* biz, IWorker* worker, int mic);
    void updateMicStatus(int mic);
    void run() override;

private:
    MeetingBiz* m_biz;
    int m_mic;
};

class SetCameraTask : public RearmedTask {
public:
    SetCameraTask(MeetingBiz* biz, IWorker* worker, int camera, int vendor, std::string url);
    void updateCameraStatus(int camera);
    void run() override;

private:
    MeetingBiz* m_biz;
    int m_camera;
    int m_vendor;
    std::string m_url;
};

class NotifyNetTask : public RearmedTask {
public:
    NotifyNetTask(MeetingBiz* biz, IWorker* worker, const VmtNetInfo& report);
    void update(const VmtNetInfo& report) { m_report = report; }
    void run() override;
    // The report's fields as name=value pairs, for the log.
    static std::string detail(const VmtNetInfo& report);

private:
    MeetingBiz* m_biz;
    VmtNetInfo m_report;
};

class SelectVideoTask : public RearmedTask {
public:
    SelectVideoTask(MeetingBiz* biz, IWorker* worker, std::vector<VideoSelectItem> items);
    void update(const std::vector<VideoSelectItem>& items) { m_items = items; }
    void run() override;

private:
    MeetingBiz* m_biz;
    std::vector<VideoSelectItem> m_items;
};

// The uid-list query of the roster: fires once the delay after its last arming, and only asks
// while the meeting's member count is known to have changed.
class QueryUsersTask : public RearmedTask {
public:
    QueryUsersTask(RosterHost* host, IWorker* worker);
    // Stores the query type and the delay; the delay becomes the interval.
    void update(int type, int delayMs);
    int queryType() const { return m_type; }
    void run() override;

private:
    RosterHost* m_host;
    int m_type = 0;
    int m_delayMs = 50;
};

// The report tasks of ReportTaskMgr: every 60 s while armed, each calls its holder's report step.
class ReportTask : public TimerTask {
public:
    ReportTask(const char* name, std::function<void()> report);
    ~ReportTask() override;
    void run() override;

private:
    const char* m_className;
    std::function<void()> m_report;
};

// The statistics report of the video session, every 60 s while the session is joined.
class SendVLStatTask : public ReportTask {
public:
    explicit SendVLStatTask(std::function<void()> report) : ReportTask("SendVLStatTask", std::move(report)) {}
};

class DeviceStatusReportTask : public ReportTask {
public:
    explicit DeviceStatusReportTask(std::function<void()> report)
        : ReportTask("DeviceStatusReportTask", std::move(report))
    {
    }
};

// One video adjustment 1000 ms after the last of a burst of video select requests, in meetings of
// one to four members.
class AdjustVideoTask : public RearmedTask {
public:
    AdjustVideoTask(MeetingBiz* biz, IWorker* worker);
    void run() override;

private:
    MeetingBiz* m_biz;
};

// A periodic check on the meeting worker: its creator keeps it, posts it with postDelay and takes
// it out with remove; the worker never deletes it. Logs its creation and release like the tasks.
class CheckTimerTask : public TimerTask {
public:
    CheckTimerTask(const char* name, int intervalMs, std::function<void()> check);
    ~CheckTimerTask() override;
    void run() override;

private:
    const char* m_className;
    std::function<void()> m_check;
};

}  // namespace confkit
