// The registry of pending room-server HTTP tasks: how many there are, overall and per path.
//
// A task is pending from its creation until its run begins. When a path gathers a second pending
// task, the older ones stop being counted (they still run and send their requests), so a burst of
// the same call counts once. The channel switch reads the overall count to notice a backlog.
// Counts never go below zero: a task that was no longer counted is not subtracted again.
#pragma once

#include <list>
#include <map>
#include <mutex>
#include <string>

class VmtTaskMgr {
public:
    static constexpr const char* kPostTaskName = "httpposttask";
    static constexpr const char* kGetTaskName = "httpgettask";

    // Tasks of other names are listed without a path, with a warning.
    void addTask(int taskId, const std::string& name, const std::string& path);
    // Takes the task off the list when it is still there; a second call does nothing.
    void removeTask(int taskId);
    int getTaskCount() const;
    int getPathCount(const std::string& path) const;

private:
    struct Entry {
        int id;
        std::string name;
        std::string path;
    };

    void clearBlockingTask();  // under m_mutex
    void uncount(const std::string& path);  // under m_mutex

    mutable std::mutex m_mutex;
    std::list<Entry> m_pending;
    std::map<std::string, int> m_pathCounts;
};
