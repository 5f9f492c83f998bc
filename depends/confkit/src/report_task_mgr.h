// ReportTaskMgr: the controller's two report tasks on "meetingworker". The statistics report of the
// joined video session runs every 60 s, its period starting anew at each session join; the device
// status report is kept with it and never armed. Both report steps send nothing yet.
#pragma once

#include <memory>

#include <norvicore/worker.h>

namespace confkit {

class DeviceStatusReportTask;
class SendVLStatTask;
class TimerRearm;

class ReportTaskMgr {
public:
    explicit ReportTaskMgr(IWorker* worker);
    // Takes both tasks off the worker and frees them.
    ~ReportTaskMgr();
    ReportTaskMgr(const ReportTaskMgr&) = delete;
    ReportTaskMgr& operator=(const ReportTaskMgr&) = delete;

    // Re-arms the statistics task through the worker: the first run comes 60 s from now.
    void startVLStatTask();
    // Takes both report tasks off the worker.
    void stopAll();

    void sendVLStat() {}
    void sendDeviceStatus() {}

private:
    IWorker* const m_worker;
    std::unique_ptr<SendVLStatTask> m_vlStat;
    std::unique_ptr<DeviceStatusReportTask> m_deviceStatus;
    std::unique_ptr<TimerRearm> m_vlRearm;
    std::unique_ptr<TimerRearm> m_deviceRearm;
};

}  // namespace confkit
