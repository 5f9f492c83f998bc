/*
 * Ties each HTTP request's place in the pending registry to the life of its task object. The base
 * constructor registers the task, run deregisters it and calls the subclass's send, which passes
 * the code, the path and, for a POST, the body to the manager.
 */
#include "vmt_tasks.h"

#include <utility>

#include "vmt_mgr.h"
#include "vmt_task_mgr.h"

VmtHttpTask::VmtHttpTask(const char* name, VmtMgr& manager, VmtTaskMgr& registry, int code,
                         std::string path)
    : ProtoTask(name), m_manager(manager), m_registry(registry), m_code(code),
      m_path(std::move(path)) {
    m_registry.addTask(getTaskId(), getName(), m_path);
}

VmtHttpTask::~VmtHttpTask() {
    // Does nothing after a run, which has already removed the id.
    m_registry.removeTask(getTaskId());
}

void VmtHttpTask::run() {
    // Removed before sending, so a request in progress no longer adds to the backlog.
    m_registry.removeTask(getTaskId());
    send(m_manager);
}

HttpPostTask::HttpPostTask(VmtMgr& manager, VmtTaskMgr& registry, int code, std::string path,
                           std::string body)
    : VmtHttpTask(VmtTaskMgr::kPostTaskName, manager, registry, code, std::move(path)),
      m_body(std::move(body)) {}

void HttpPostTask::send(VmtMgr& manager) {
    manager.httpPostRequestAsync(code(), path(), m_body);
}

HttpGetTask::HttpGetTask(VmtMgr& manager, VmtTaskMgr& registry, int code, std::string path)
    : VmtHttpTask(VmtTaskMgr::kGetTaskName, manager, registry, code, std::move(path)) {}

void HttpGetTask::send(VmtMgr& manager) {
    manager.handleGetRequestAsync(code(), path());
}
