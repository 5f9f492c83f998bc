// APAllocMgr: finds the audio access point of a meeting. It asks the allocation service for the
// meeting's access points, joins the least loaded one through its joiner (the audio engine),
// retries with growing delays while the service lists none, and names another access point after
// a disconnect. The request runs on the meeting worker through AllocSessionTask; selectNextAP
// runs on the audio engine's thread, so the list and the selection are locked.
//
// An access point at address 0 or port 0 is never joined: a reply without a usable one is
// retried like an empty list.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <atomic>

#include <norvicore/proto_task.h>
#include <norvicore/worker.h>

namespace kelo {
namespace video {
class IHttpClient;
}
} // namespace kelo

namespace confkit {

// Where the allocation service is: KELO_AP_ALLOC_URL (scheme, host, optional port), HTTPS unless
// KELO_AP_ALLOC_ALLOW_HTTP=1 allows a plain "http://" address (tests use loopback HTTP).
struct APAllocSettings {
    std::string baseUrl = "https://audio-ap.kelo.example";
    bool allowPlainHttp = false;
    int connectTimeoutMs = 2000;
    int timeoutMs = 3000;
    int attempts = 3;

    static APAllocSettings fromEnvironment();
    // The request URL, or "" when the address is not allowed.
    std::string allocUrl() const;
};

// One access point of the reply. address in network byte order.
struct APInfo {
    uint32_t address = 0;
    uint16_t port = 0;
    uint32_t load = 0;
    uint32_t maxLoad = 0;
    int cluster = 0;
    int isp = 0;
    std::string idc;
};

// Who is asking: the signed-in user.
struct APIdentity {
    uint64_t uid = 0;
    int dt = 0;
    std::string cookie;
};

class IAPJoiner {
public:
    virtual void innerJoinSession(uint64_t mid, uint32_t address, uint16_t port, bool silent) = 0;

protected:
    ~IAPJoiner() = default;
};

class APAllocMgr;

class AllocSessionTask : public TimerTask {
public:
    explicit AllocSessionTask(APAllocMgr* allocator);
    void setSessionInfo(uint64_t mid, int silent);
    void run() override;

private:
    std::atomic<uint64_t> m_mid{0};
    std::atomic<int> m_silent{0};
    APAllocMgr* m_allocator;
};

class APAllocMgr {
public:
    // Retry delays in ms by retry index 1 to 8.
    static uint32_t retryDelayMs(int index);

    APAllocMgr(IWorker* worker, std::function<APIdentity()> identity, APAllocSettings settings, IAPJoiner* joiner);
    ~APAllocMgr();
    APAllocMgr(const APAllocMgr&) = delete;
    APAllocMgr& operator=(const APAllocMgr&) = delete;

    // Begins a new allocation run for the meeting: the request runs at the worker's next scan.
    void start(uint64_t mid);
    // One request and its handling (on the worker). False when the run ended without a join
    // and without a retry.
    bool allocApSession(uint64_t mid, bool silent);
    void retryMalloc(uint64_t mid, bool silent);
    // The least loaded access point of the list (address 0 and port 0 when none qualifies).
    std::map<uint32_t, uint16_t> selectBestAP();
    // The first access point of another address than the selected one (empty when none).
    APInfo selectNextAP();
    // Ends the run: the retry is cancelled.
    void reset();

    std::vector<APInfo> accessPoints() const;

private:
    void arm(uint64_t mid, bool silent, uint32_t delayMs);

    IWorker* m_worker;
    std::function<APIdentity()> m_identity;
    APAllocSettings m_settings;
    IAPJoiner* m_joiner;
    std::unique_ptr<AllocSessionTask> m_task;
    kelo::video::IHttpClient* m_http = nullptr;

    mutable std::mutex m_mutex;
    int m_retryIndex = 1;                     // guarded by m_mutex
    std::map<uint32_t, uint16_t> m_selection; // guarded by m_mutex
    std::vector<APInfo> m_aps;                // guarded by m_mutex
    uint32_t m_selectedAddress = 0;           // guarded by m_mutex
    uint16_t m_selectedPort = 0;              // guarded by m_mutex
};

// "a.b.c.d" of an address in network byte order.
std::string apAddressText(uint32_t address);

} // namespace confkit
