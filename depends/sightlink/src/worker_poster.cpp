/*
 * Lets code that knows only a posting function run closures on a worker: each one is moved into a
 * heap-allocated task that holds its captures until the task is destroyed.
 */
#include "worker_poster.h"

#include <norvicore/proto_task.h>
#include <norvicore/worker.h>

#include <utility>

namespace sightlink {
namespace {

class FunctionTask : public ProtoTask {
public:
    FunctionTask(const char* name, std::function<void()> body)
        : ProtoTask(name), m_body(std::move(body)) {}
    void run() override { m_body(); }

private:
    std::function<void()> m_body;
};

} // namespace

TaskPoster workerPoster(IWorker* worker) {
    return [worker](const char* name, std::function<void()> body) {
        worker->post(new FunctionTask(name, std::move(body)));
    };
}

} // namespace sightlink
