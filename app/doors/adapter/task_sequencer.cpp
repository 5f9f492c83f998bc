#include "doors/adapter/task_sequencer.h"

#include <QRunnable>

#include <norvicore/handover.h>

#include <utility>

TaskSequencer::~TaskSequencer() { close(); }

bool TaskSequencer::post(const std::string& key, std::function<void()> task) {
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed) return false;
        auto at = m_queues.find(key);
        if (at == m_queues.end()) {
            at = m_queues.emplace(key, Queue()).first;
            start = true;
        }
        at->second.tasks.push_back(std::move(task));
    }
    if (start) {
        // One runner per key at a time; it takes the key's tasks in order until none is left.
        // The pool hands the runner over under its own lock, which the sanitizer cannot see: it is
        // told once the runner is made, just before the pool takes it.
        QRunnable* runner = QRunnable::create([this, key] {
            norvicore::takeOver();
            drain(key);
        });
        norvicore::handOver();
        m_pool->start(runner);
    }
    return true;
}

void TaskSequencer::drain(const std::string& key) {
    for (;;) {
        std::function<void()> task;
        std::vector<std::function<void()>> idle;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto at = m_queues.find(key);
            if (at == m_queues.end()) return;
            if (!at->second.tasks.empty()) {
                task = std::move(at->second.tasks.front());
                at->second.tasks.pop_front();
            } else {
                m_queues.erase(at);
                // Signalled under the lock: a waiter may free the sequencer as soon as it sees
                // the map empty, and this runner touches nothing of it after the unlock (the
                // tasks waiting for that moment are moved out to it first).
                if (m_queues.empty()) {
                    idle.swap(m_whenIdle);
                    m_idle.notify_all();
                }
            }
        }
        if (!task) {
            for (auto& waiting : idle) waiting();
            return;
        }
        task();
    }
}

size_t TaskSequencer::pending() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t count = 0;
    for (const auto& entry : m_queues) count += entry.second.tasks.size();
    return count;
}

void TaskSequencer::waitIdle() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_idle.wait(lock, [this] { return m_queues.empty(); });
}

bool TaskSequencer::whenIdle(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed) return false;
        if (!m_queues.empty()) {
            m_whenIdle.push_back(std::move(task));
            return true;
        }
    }
    task();
    return true;
}

void TaskSequencer::close() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_closed = true;
    m_idle.wait(lock, [this] { return m_queues.empty(); });
}
