// TaskSequencer: tasks on a thread pool that run one after another, in the order posted, per key
// (one member's video start and stop, the camera's open and close), while tasks of different
// keys run side by side. The pool never reorders two tasks of one key.
//
// The owner of the pool waits for it (QThreadPool::waitForDone) before the sequencer goes.
#pragma once

#include <QThreadPool>

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

class TaskSequencer {
public:
    explicit TaskSequencer(QThreadPool* pool) : m_pool(pool) {}
    TaskSequencer(const TaskSequencer&) = delete;
    TaskSequencer& operator=(const TaskSequencer&) = delete;

    void post(const std::string& key, std::function<void()> task);
    // Tasks posted and not yet begun, over all keys.
    size_t pending() const;

private:
    struct Queue {
        std::deque<std::function<void()>> tasks;
    };
    void drain(const std::string& key);

    QThreadPool* m_pool;
    mutable std::mutex m_mutex;
    std::map<std::string, Queue> m_queues;  // guarded by m_mutex; a key is present while it runs
};
