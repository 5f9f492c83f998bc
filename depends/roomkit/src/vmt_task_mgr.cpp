/*
 * Keeps a list of pending tasks and, beside it, a count per path, both changed under one mutex.
 * addTask appends an entry, raises its path's count and then thins out older entries of a repeated
 * path; removeTask undoes whatever is still listed. A path's count equals the number of listed
 * entries with that path.
 */
#include "vmt_task_mgr.h"

#include <algorithm>

#include <journal/xlog.h>

void VmtTaskMgr::addTask(int taskId, const std::string& name, const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool managed = name == kPostTaskName || name == kGetTaskName;
    if (!managed) {
        xlog::logw("[%s]: this task not managed, name=%s", "VmtTaskMgr::addTask", name.c_str());
    }
    const std::string counted = managed ? path : std::string();
    m_pending.push_back({taskId, name, counted});
    xlog::logi("[%s]: add http task, count=%d, api=%s", "VmtTaskMgr::addTask",
               static_cast<int>(m_pending.size()), counted.c_str());
    if (!counted.empty()) {
        ++m_pathCounts[counted];
        clearBlockingTask();
    }
}

// Walks from the oldest entry, dropping those whose path still counts two or more. With "/a"
// listed once and added again, the count is 2: the older entry goes, the count falls to 1, and the
// new entry at the back stays.
void VmtTaskMgr::clearBlockingTask() {
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        const auto count = m_pathCounts.find(it->path);
        if (it->path.empty() || count == m_pathCounts.end() || count->second < 2) {
            ++it;
            continue;
        }
        xlog::logi("[%s]: remove blocked task, name=%s, api=%s, count=%d",
                   "VmtTaskMgr::clearBlockingTask", it->name.c_str(), it->path.c_str(),
                   count->second);
        // Must come before the erase, because the path passed here belongs to the entry.
        uncount(it->path);
        it = m_pending.erase(it);
    }
}

void VmtTaskMgr::uncount(const std::string& path) {
    const auto count = m_pathCounts.find(path);
    if (count == m_pathCounts.end()) {
        return;
    }
    // A path at zero leaves the map, so it holds only paths with listed tasks.
    if (--count->second <= 0) {
        m_pathCounts.erase(count);
    }
}

void VmtTaskMgr::removeTask(int taskId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = std::find_if(m_pending.begin(), m_pending.end(),
                                 [taskId](const Entry& entry) { return entry.id == taskId; });
    if (it == m_pending.end()) {
        return;
    }
    if (!it->path.empty()) {
        uncount(it->path);
    }
    m_pending.erase(it);
}

int VmtTaskMgr::getTaskCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_pending.size());
}

int VmtTaskMgr::getPathCount(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto count = m_pathCounts.find(path);
    return count == m_pathCounts.end() ? 0 : count->second;
}
