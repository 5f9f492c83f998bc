// The one-shot tasks a meeting controller posts to its worker "meetingworker". Each captures the
// arguments of one request on the caller's thread and makes the call on the worker; the worker
// deletes it after its run. The controller stops its worker before it frees anything a task
// points at.
#pragma once

#include <condition_variable>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <norvicore/proto_task.h>
#include <sightkit/video_stream.h>

namespace confkit {

class MeetingBiz;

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

// Set once the leave request has been handed to the room-server client, so the leaving thread
// can wait for it a bounded time. Shared by the task and the waiter, whichever ends first.
class LeaveSignal {
public:
    void set();
    // True when set within timeoutMs.
    bool waitFor(int timeoutMs);

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_set = false;
};

class LeaveMeetingTask : public ConfkitTask {
public:
    LeaveMeetingTask(MeetingBiz* biz, int flag, std::shared_ptr<LeaveSignal> done);
    void run() override;

private:
    MeetingBiz* m_biz;
    int m_flag;
    std::shared_ptr<LeaveSignal> m_done;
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
