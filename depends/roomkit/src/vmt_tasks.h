// The room-server requests as tasks on the client's worker: a POST with its body, a GET without.
//
// A task registers itself with the registry when it is made and leaves it when its run begins or,
// when the worker drops it unrun (at stop), when it is deleted. The worker is stopped before the
// manager and the registry are freed, so the references held here never dangle.
#pragma once

#include <string>

#include <norvicore/proto_task.h>

class VmtMgr;
class VmtTaskMgr;

class VmtHttpTask : public ProtoTask {
public:
    ~VmtHttpTask() override;
    void run() final;

    int code() const { return m_code; }
    const std::string& path() const { return m_path; }

protected:
    VmtHttpTask(const char* name, VmtMgr& manager, VmtTaskMgr& registry, int code,
                std::string path);
    virtual void send(VmtMgr& manager) = 0;

private:
    VmtMgr& m_manager;
    VmtTaskMgr& m_registry;
    int m_code;
    std::string m_path;
};

class HttpPostTask : public VmtHttpTask {
public:
    HttpPostTask(VmtMgr& manager, VmtTaskMgr& registry, int code, std::string path,
                 std::string body);

private:
    void send(VmtMgr& manager) override;
    std::string m_body;
};

class HttpGetTask : public VmtHttpTask {
public:
    HttpGetTask(VmtMgr& manager, VmtTaskMgr& registry, int code, std::string path);

private:
    void send(VmtMgr& manager) override;
};
