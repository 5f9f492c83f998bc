// TaskSequencer: tasks on a thread pool that run one after another, in the order posted, per key
// (one member's video start and stop, the camera's open and close), while tasks of different
// keys run side by side. The pool never reorders two tasks of one key.
//
// Whoever frees what the tasks use closes the sequencer first: close() refuses every later task
// and returns once the tasks taken before have run, so no task outlives its target.
#pragma once

#include <QThreadPool>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class TaskSequencer {
public:
    explicit TaskSequencer(QThreadPool* pool) : m_pool(pool) {}
    TaskSequencer(const TaskSequencer&) = delete;
    TaskSequencer& operator=(const TaskSequencer&) = delete;
    // Closes and waits, so the pool's runners never reach a freed sequencer.
    ~TaskSequencer();

    // Queues the task behind the key's earlier ones; false (the task dropped) once closed.
    bool post(const std::string& key, std::function<void()> task);
    // Tasks posted and not yet begun, over all keys.
    size_t pending() const;
    // Returns once every task taken so far has run (tasks posted meanwhile are waited for too).
    void waitIdle();
    // Runs task once every task taken so far has run (tasks posted meanwhile too): at once on the
    // caller's thread when none is queued or running, else on the pool thread of the last one to
    // end, after it. False (the task dropped) once closed.
    bool whenIdle(std::function<void()> task);
    // Refuses every later task, then waits as waitIdle does.
    void close();

private:
    struct Queue {
        std::deque<std::function<void()>> tasks;
    };
    void drain(const std::string& key);

    QThreadPool* m_pool;
    mutable std::mutex m_mutex;
    std::condition_variable m_idle;          // signalled when the last key's runner ends
    std::map<std::string, Queue> m_queues;  // guarded by m_mutex; a key is present while it runs
    std::vector<std::function<void()>> m_whenIdle; // guarded by m_mutex; run when m_queues empties
    bool m_closed = false;                  // guarded by m_mutex
};
