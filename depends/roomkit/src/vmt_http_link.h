// The HTTP ping timer: while the client is in a meeting, "/ping" every 3000 ms (30000 ms for a
// guest), on the client's worker.
//
// The link owns its timer task; the worker only holds it while it is posted. The ping switch of
// the context makes start, stop and interval changes inert once it is off.
#pragma once

#include <functional>
#include <memory>

#include <norvicore/proto_task.h>

class IWorker;
class VmtContext;

class VmtPingTask : public TimerTask {
public:
    static constexpr int kIntervalMs = 3000;
    static constexpr int kGuestIntervalMs = 30000;

    explicit VmtPingTask(std::function<void()> ping);
    void run() override;

private:
    std::function<void()> m_ping;
};

class VmtHttpLink {
public:
    // ping: what each timer run does (the manager's ping).
    VmtHttpLink(IWorker& worker, VmtContext& context, std::function<void()> ping);
    // Withdraws the timer from the worker whatever the switch, then frees it.
    ~VmtHttpLink();
    VmtHttpLink(const VmtHttpLink&) = delete;
    VmtHttpLink& operator=(const VmtHttpLink&) = delete;

    // (Re)arms the timer: the first ping goes out one interval from now.
    void startPing();
    void stopPing();
    void setPingInterval(bool guest);

    uint32_t interval() const { return m_pPingTask->getInterval(); }

private:
    bool pingEnabled() const;
    void withdraw();

    IWorker& m_worker;
    VmtContext& m_context;
    std::unique_ptr<VmtPingTask> m_pPingTask;
};
