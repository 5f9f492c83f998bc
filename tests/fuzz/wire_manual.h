// What the link harnesses run their links on: a worker that runs its queue only when the harness
// says so (and the tests' manual clock, which only the input moves), so one input always takes the
// same path through a link, on one thread.
#pragma once

#include <norvicore/proto_task.h>
#include <norvicore/worker.h>

#include <cstdint>
#include <deque>
#include <string>

namespace wirefuzz {

// Posted tasks queue until runQueued(); tasks posted meanwhile run in the same call, up to a bound
// so that a link posting without end shows as a finding instead of a hang. Delayed tasks never run:
// their owners (the links' timer jars) delete them, which the worker must not.
class ManualWorker : public IWorker {
public:
    ~ManualWorker() override { clear(); }
    int startWorker() override { return 0; }
    void setPriority(int) override {}
    void stopWorker() override {}
    void stopWorkerForBlockedThread() override {}
    void post(IProtoTask* task) override { m_tasks.push_back(task); }
    void postDelay(TimerTask*) override {}
    void remove(IProtoTask*) override {}
    void clear() override
    {
        for (IProtoTask* task : m_tasks)
            delete task;
        m_tasks.clear();
    }
    std::string name() const override { return "fuzzworker"; }

    // Returns the tasks run.
    size_t runQueued(size_t limit = 10000)
    {
        size_t runs = 0;
        while (!m_tasks.empty() && runs < limit) {
            IProtoTask* task = m_tasks.front();
            m_tasks.pop_front();
            task->run();
            delete task;
            ++runs;
        }
        return runs;
    }

private:
    std::deque<IProtoTask*> m_tasks;
};

// Reads every byte of a view the way a consumer would, so a view past its buffer's end shows.
inline uint32_t touch(const void* data, size_t len)
{
    const auto* bytes = static_cast<const volatile uint8_t*>(data);
    uint32_t sum = 0;
    for (size_t i = 0; i < len; ++i)
        sum += bytes[i];
    return sum;
}

} // namespace wirefuzz
