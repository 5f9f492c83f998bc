/*
 * Turns each re-arm or cancel into a one-shot step posted to the worker, so changes to the timer
 * run there. Steps share the State with their TimerRearm, so a step still queued after its
 * destruction can read alive and do nothing.
 */
#include "timer_rearm.h"

#include <utility>

#include <norvicore/proto_task.h>

namespace confkit {

class TimerRearm::Step : public ProtoTask {
public:
    Step(std::shared_ptr<State> state, bool arm, std::function<void()> update)
        : ProtoTask("TimerRearmStep"), m_state(std::move(state)), m_arm(arm), m_update(std::move(update))
    {
    }

    void run() override
    {
        // Held across the step, so shutdown waits for a step that has begun.
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (!m_state->alive) {
            return;
        }
        // Taking the timer out first keeps update from writing to a queued timer and restarts its
        // delay. The update runs under the mutex, so it must not call shutdown on this object.
        m_state->worker->remove(m_state->timer);
        if (m_update) {
            m_update();
        }
        if (m_arm) {
            m_state->worker->postDelay(m_state->timer);
        }
    }

private:
    std::shared_ptr<State> m_state;
    bool m_arm;
    std::function<void()> m_update;
};

TimerRearm::TimerRearm(IWorker* worker, TimerTask* timer) : m_state(std::make_shared<State>())
{
    m_state->worker = worker;
    m_state->timer = timer;
}

TimerRearm::~TimerRearm() { shutdown(); }

void TimerRearm::rearm(std::function<void()> update) { postStep(true, std::move(update)); }

void TimerRearm::cancel() { postStep(false, {}); }

void TimerRearm::postStep(bool arm, std::function<void()> update)
{
    if (m_state->worker == nullptr || m_state->timer == nullptr) {
        return;
    }
    m_state->worker->post(new Step(m_state, arm, std::move(update)));
}

void TimerRearm::shutdown()
{
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (!m_state->alive) {
            return;
        }
        m_state->alive = false;
    }
    // The mutex is released before this removal. A second shutdown, such as the destructor's,
    // returns earlier.
    if (m_state->worker != nullptr && m_state->timer != nullptr) {
        m_state->worker->remove(m_state->timer);
    }
}

}  // namespace confkit
