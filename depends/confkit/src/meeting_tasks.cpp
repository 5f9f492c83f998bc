#include "meeting_tasks.h"

#include <chrono>
#include <utility>

#include <journal/xlog.h>

#include "meeting_biz.h"
#include "vmt_biz.h"

namespace confkit {

ConfkitTask::ConfkitTask(const char* className, const char* taskName) : ProtoTask(taskName), m_className(className)
{
    xlog::logi("[%s]: confkit-task %s create, this = %p", m_className, m_className, static_cast<void*>(this));
}

ConfkitTask::~ConfkitTask()
{
    xlog::logi("[%s]: confkit-task %s release, this = %p", m_className, m_className, static_cast<void*>(this));
}

CreateMeetingTask::CreateMeetingTask(MeetingBiz* biz)
    : ConfkitTask("CreateMeetingTask", "CreateMeetingTask"), m_biz(biz)
{
}

void CreateMeetingTask::run() { m_biz->vmtBiz().createMeeting(); }

JoinMeetingTask::JoinMeetingTask(MeetingBiz* biz, uint64_t mid, std::string password, int flag, std::string servers,
                                 bool openCamera, bool openMic, std::string name)
    : ConfkitTask("JoinMeetingTask", "MeeingJoinTask"),
      m_biz(biz),
      m_mid(mid),
      m_password(std::move(password)),
      m_flag(flag),
      m_servers(std::move(servers)),
      m_openCamera(openCamera),
      m_openMic(openMic),
      m_name(std::move(name))
{
}

void JoinMeetingTask::run()
{
    xlog::logi("[%s]: JoinMeetingTask enter", "JoinMeetingTask::run");
    m_biz->vmtBiz().joinMeeting(m_mid, m_password, m_flag, m_servers, m_openCamera ? 0 : 1, m_openMic ? 0 : 1,
                                m_name);
    xlog::logi("[%s]: JoinMeetingTask exit", "JoinMeetingTask::run");
}

void LeaveSignal::set()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_set = true;
    m_cv.notify_all();
}

bool LeaveSignal::waitFor(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_set; });
}

LeaveMeetingTask::LeaveMeetingTask(MeetingBiz* biz, int flag, std::shared_ptr<LeaveSignal> done)
    : ConfkitTask("LeaveMeetingTask", "LeaveMeetingTask"), m_biz(biz), m_flag(flag), m_done(std::move(done))
{
}

void LeaveMeetingTask::run()
{
    xlog::logi("[%s]: LeaveMeetingTask m_nFlag=%u", "LeaveMeetingTask::run", static_cast<unsigned>(m_flag));
    m_biz->vmtBiz().leaveMeeting(m_flag);
    if (m_done) {
        m_done->set();
    }
}

SubscribeVideoTask::SubscribeVideoTask(MeetingBiz* biz, std::vector<kelo::video::UserKey> hdUsers,
                                       std::vector<kelo::video::UserKey> ldUsers, uint64_t uid, bool isShare)
    : ConfkitTask("SubscribeVideoTask", "SubscribeVideoTask"),
      m_biz(biz),
      m_hdUsers(std::move(hdUsers)),
      m_ldUsers(std::move(ldUsers)),
      m_uid(uid),
      m_isShare(isShare)
{
}

void SubscribeVideoTask::run()
{
    xlog::logi("[%s]: SubscribeVideoTask enter m_hdUsers.size(%d),m_ldUsers.size(%d) m_uid=%llu, m_bIsShare=%d",
               "SubscribeVideoTask::run", static_cast<int>(m_hdUsers.size()), static_cast<int>(m_ldUsers.size()),
               static_cast<unsigned long long>(m_uid), m_isShare ? 1 : 0);
    if (kelo::video::IMediaEngine* engine = m_biz->mediaEngine()) {
        engine->subscribe(m_hdUsers, m_ldUsers, m_uid, m_isShare ? 1 : 0);
    }
}

CheckTimerTask::CheckTimerTask(const char* name, int intervalMs, std::function<void()> check)
    : TimerTask(intervalMs, true, name, false, true), m_className(name), m_check(std::move(check))
{
    xlog::logi("[%s]: confkit-task %s create, this = %p", m_className, m_className, static_cast<void*>(this));
}

CheckTimerTask::~CheckTimerTask()
{
    xlog::logi("[%s]: confkit-task %s release, this = %p", m_className, m_className, static_cast<void*>(this));
}

void CheckTimerTask::run()
{
    xlog::logi("[%s]: %s enter", m_className, m_className);
    m_check();
    xlog::logi("[%s]: %s exit", m_className, m_className);
}

}  // namespace confkit
