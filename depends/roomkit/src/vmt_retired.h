// Released clients whose leave request is still on its way. Releasing a client must neither
// drop the leave (the server would keep the member) nor make the releasing thread, often the
// program's GUI thread, wait for the room server. So such a client is detached from its listener
// and kept here, its worker still sending in order, until the leave has been answered or
// kGiveUpMs have passed; then it is freed on the thread of this registry (where the client's own
// release still gives the leave its last 10 s).
//
// The registry lives as long as the process. Its thread runs only while it keeps a client and is
// joined by the next hand-in, by waitUntilFreed and at process end; a client released after the
// registry has gone (by another static's destructor) is freed at once, its leave waited for.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class VmtMgr;

class VmtRetiredClients {
public:
    // A leave still on its way after this long (and the client's own wait) is dropped.
    static constexpr int kGiveUpMs = 20000;
    static constexpr int kCheckGapMs = 20;

    // Frees a detached client at once when it has no leave on its way; otherwise keeps it until
    // its leave has gone, without waiting here.
    static void release(std::unique_ptr<VmtMgr> client);
    // Returns once every client handed in so far has been freed, or after timeoutMs; true when
    // none is kept.
    static bool waitUntilFreed(int timeoutMs);
    // Gives up every kept client now: its requests stop waiting for the server (VmtMgr::giveUp)
    // and the thread frees it as soon as its worker has let go.
    static void giveUpAll();

    ~VmtRetiredClients();

private:
    VmtRetiredClients() = default;
    // The registry, or null once it has been destroyed at process end.
    static VmtRetiredClients* instance();
    void keep(std::unique_ptr<VmtMgr> client);
    bool waitForAll(int timeoutMs);
    void run();

    struct Kept {
        std::unique_ptr<VmtMgr> client;
        int waitedMs = 0;
    };

    std::mutex m_mutex;
    std::condition_variable m_done;  // signalled when the thread has freed the last client
    std::vector<Kept> m_kept;         // guarded by m_mutex
    bool m_running = false;           // the thread works; guarded by m_mutex
    std::thread m_thread;             // started and joined under m_mutex
};
