/*
 * Drives the client's HTTP ping: a repeating task on the shared worker calls the function handed
 * in at construction, while the context's switch is read afresh on every start, stop and interval
 * change.
 */
#include "vmt_http_link.h"

#include <utility>

#include <journal/xlog.h>
#include <norvicore/worker.h>

#include "vmt_context.h"

VmtPingTask::VmtPingTask(std::function<void()> ping)
    : TimerTask(kIntervalMs, true, "VmtPingTask", false, false), m_ping(std::move(ping)) {}

void VmtPingTask::run() {
    m_ping();
}

VmtHttpLink::VmtHttpLink(IWorker& worker, VmtContext& context, std::function<void()> ping)
    : m_worker(worker), m_context(context),
      m_pPingTask(std::make_unique<VmtPingTask>(std::move(ping))) {}

VmtHttpLink::~VmtHttpLink() {
    xlog::logi("[%s]: dealloc. this=%p", "VmtHttpLink::~VmtHttpLink", static_cast<void*>(this));
    // Once remove has returned the worker no longer touches the timer, so it may go.
    m_worker.remove(m_pPingTask.get());
}

bool VmtHttpLink::pingEnabled() const {
    return m_context.snapshot().pingEnabled;
}

// Takes the task off the worker without asking the switch. The task itself stays owned by the
// link, so startPing can post the same object again.
void VmtHttpLink::withdraw() {
    xlog::logi("[%s]: stop vmt http ping, m_pPingTask=%p", "VmtHttpLink::stopPing",
               static_cast<void*>(m_pPingTask.get()));
    m_worker.remove(m_pPingTask.get());
}

void VmtHttpLink::startPing() {
    if (!pingEnabled()) {
        xlog::logi("[%s]: roomkit ping is disalbe", "VmtHttpLink::startPing");
        return;
    }
    xlog::logi("[%s]: start vmt http ping, m_pPingTask=%p", "VmtHttpLink::startPing",
               static_cast<void*>(m_pPingTask.get()));
    // Without this removal a second start would post a task the worker may still hold.
    withdraw();
    m_worker.postDelay(m_pPingTask.get());
}

void VmtHttpLink::stopPing() {
    if (pingEnabled()) {
        withdraw();
    }
}

void VmtHttpLink::setPingInterval(bool guest) {
    if (!pingEnabled()) {
        return;
    }
    // Goes into the task even while it is not posted, so a later start uses it: 30000 for a guest,
    // 3000 otherwise.
    const int interval = guest ? VmtPingTask::kGuestIntervalMs : VmtPingTask::kIntervalMs;
    m_pPingTask->setInterval(static_cast<uint32_t>(interval));
    xlog::logi("[%s]: set vmt http ping Intervalt=%d", "VmtHttpLink::setPingInterval", interval);
}
