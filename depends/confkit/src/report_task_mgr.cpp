/*
 * Ties two report tasks to one worker, each through its own TimerRearm, so starting and stopping
 * go through steps posted to that worker.
 */
#include "report_task_mgr.h"

#include "meeting_tasks.h"
#include "timer_rearm.h"

namespace confkit {

ReportTaskMgr::ReportTaskMgr(IWorker* worker)
    : m_worker(worker),
      m_vlStat(std::make_unique<SendVLStatTask>([this] { sendVLStat(); })),
      m_deviceStatus(std::make_unique<DeviceStatusReportTask>([this] { sendDeviceStatus(); })),
      m_vlRearm(std::make_unique<TimerRearm>(worker, m_vlStat.get())),
      m_deviceRearm(std::make_unique<TimerRearm>(worker, m_deviceStatus.get()))
{
}

ReportTaskMgr::~ReportTaskMgr()
{
    // Both rearms are shut down while the tasks they point to still exist.
    m_vlRearm->shutdown();
    m_deviceRearm->shutdown();
}

void ReportTaskMgr::startVLStatTask() { m_vlRearm->rearm(); }

void ReportTaskMgr::stopAll()
{
    m_vlRearm->cancel();
    m_deviceRearm->cancel();
}

}  // namespace confkit
