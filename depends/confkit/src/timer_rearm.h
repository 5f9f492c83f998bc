// TimerRearm: moves a timer task its owner keeps (a debounced one-shot or a periodic check) on and
// off the owner's worker. Every change goes through the worker itself: a one-shot step posted to
// the worker takes the timer out, applies the caller's update and posts the timer again delayed.
// So the timer's fields are never written while it runs, and re-arms asked from several threads
// take effect in the order they reach the worker.
//
// The owner calls shutdown (or destroys this object) before it frees the timer or anything an
// update points at: steps still queued then do nothing, and the timer is off the worker.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include <norvicore/worker.h>

namespace confkit {

class TimerRearm {
public:
    TimerRearm(IWorker* worker, TimerTask* timer);
    ~TimerRearm();
    TimerRearm(const TimerRearm&) = delete;
    TimerRearm& operator=(const TimerRearm&) = delete;

    // On the worker: takes the timer out, runs update (when given), posts the timer delayed.
    void rearm(std::function<void()> update = {});
    // On the worker: takes the timer out.
    void cancel();
    // At once: later and queued steps do nothing; the timer is taken out (after its running turn,
    // when it runs on another thread).
    void shutdown();

private:
    struct State {
        std::mutex mutex;
        bool alive = true;  // guarded by mutex
        IWorker* worker = nullptr;
        TimerTask* timer = nullptr;
    };
    class Step;

    void postStep(bool arm, std::function<void()> update);

    std::shared_ptr<State> m_state;
};

}  // namespace confkit
