/*
 * Finds an audio access point for a meeting and hands its IPv4 address and port to the joiner.
 * start() puts the single AllocSessionTask on the worker; its run() calls allocApSession, which
 * posts the request, reads the reply into m_aps and lets selectBestAP choose. A usable choice goes
 * to the joiner, anything else in an accepted reply goes through retryMalloc back to the same
 * task. m_mutex guards the list, the selection and the retry index, and it is released before the
 * worker or the joiner is called. selectNextAP sends no request: it picks from the list that the
 * last accepted reply left behind.
 */
#include "ap_alloc_mgr.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <utility>

#include <journal/xlog.h>
#include <norvicore/http_client.h>
#include <norvicore/json_util.h>

namespace confkit {

namespace {

constexpr const char* kAllocPath = "/api/v1/session/alloc";
// Starting bound of the search in selectBestAP: an entry must be below it, so load 4999 can be
// chosen and load 5000 cannot, even when its maxLoad is 10000.
constexpr uint32_t kNoLoad = 5000;

// A non-negative integer of at most max; anything else (strings, reals, negatives) is invalid.
bool readUInt(const Json::Value& value, uint64_t max, uint64_t* out)
{
    if (!value.isIntegral()) {
        return false;
    }
    if (value.isUInt64()) {
        const uint64_t v = value.asUInt64();
        if (v > max) {
            return false;
        }
        *out = v;
        return true;
    }
    return false;
}

int readInt(const Json::Value& value)
{
    return value.isInt() ? value.asInt() : 0;
}

std::string apText(const APInfo& ap)
{
    return "ip/port/load/maxload/cluster/isp/idc: " + apAddressText(ap.address) + "/" + std::to_string(ap.port) + "/" +
           std::to_string(ap.load) + "/" + std::to_string(ap.maxLoad) + "/" + std::to_string(ap.cluster) + "/" +
           std::to_string(ap.isp) + "/" + ap.idc;
}

// One element of "aps"; false (logged) when it cannot be joined.
bool readAp(const Json::Value& item, APInfo* ap)
{
    // JsonCpp's lookup by key asserts or throws on a value that is neither an object nor null, so
    // this test has to come before item["ip"].
    if (!item.isObject()) {
        return false;
    }
    const Json::Value& ip = item["ip"];
    in_addr addr{};
    if (!ip.isString() || inet_pton(AF_INET, ip.asString().c_str(), &addr) != 1 || addr.s_addr == 0) {
        return false;
    }
    uint64_t port = 0;
    // The 65535 limit keeps the later cast to uint16_t exact: 70000 is dropped instead of wrapping
    // to 4464.
    if (!readUInt(item["port"], 65535, &port) || port == 0) {
        return false;
    }
    uint64_t load = 0;
    uint64_t maxLoad = 0;
    if (!readUInt(item["load"], UINT32_MAX, &load) || !readUInt(item["maxLoad"], UINT32_MAX, &maxLoad)) {
        return false;
    }
    ap->address = addr.s_addr;
    ap->port = static_cast<uint16_t>(port);
    ap->load = static_cast<uint32_t>(load);
    ap->maxLoad = static_cast<uint32_t>(maxLoad);
    ap->cluster = readInt(item["cluster"]);
    ap->isp = readInt(item["isp"]);
    ap->idc = item["idc"].isString() ? item["idc"].asString() : std::string();
    return true;
}

} // namespace

std::string apAddressText(uint32_t address)
{
    char text[INET_ADDRSTRLEN] = {};
    in_addr addr{};
    addr.s_addr = address;
    inet_ntop(AF_INET, &addr, text, sizeof(text));
    return text;
}

APAllocSettings APAllocSettings::fromEnvironment()
{
    APAllocSettings settings;
    if (const char* url = std::getenv("KELO_AP_ALLOC_URL")) {
        settings.baseUrl = url;
    }
    if (const char* allow = std::getenv("KELO_AP_ALLOC_ALLOW_HTTP")) {
        settings.allowPlainHttp = std::string(allow) == "1";
    }
    return settings;
}

std::string APAllocSettings::allocUrl() const
{
    std::string base = baseUrl;
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    const bool https = base.compare(0, 8, "https://") == 0;
    const bool http = base.compare(0, 7, "http://") == 0;
    if (!https && !(http && allowPlainHttp)) {
        return std::string();
    }
    return base + kAllocPath;
}

uint32_t APAllocMgr::retryDelayMs(int index)
{
    static const uint32_t kDelays[] = {1000, 3000, 6000, 10000, 15000, 25000, 50000, 120000};
    // Clamping both ends keeps the array index within 0 to 7: index 0 gives 1000 ms, 3 gives 6000
    // ms and 12 gives 120000 ms.
    if (index < 1) {
        index = 1;
    }
    if (index > 8) {
        index = 8;
    }
    return kDelays[index - 1];
}

AllocSessionTask::AllocSessionTask(APAllocMgr* allocator)
    : TimerTask(100, false, "AllocSessionTask", false, false), m_allocator(allocator)
{
}

void AllocSessionTask::setSessionInfo(uint64_t mid, int silent)
{
    m_mid.store(mid);
    m_silent.store(silent);
}

void AllocSessionTask::run()
{
    m_allocator->allocApSession(m_mid.load(), m_silent.load() != 0);
}

APAllocMgr::APAllocMgr(IWorker* worker, std::function<APIdentity()> identity, APAllocSettings settings,
                       IAPJoiner* joiner)
    : m_worker(worker), m_identity(std::move(identity)), m_settings(std::move(settings)), m_joiner(joiner),
      m_task(new AllocSessionTask(this)), m_http(kelo::video::HttpFactory::createHttpClient())
{
}

APAllocMgr::~APAllocMgr()
{
    // Taking the task off the worker comes first, because its run() uses this object and m_http;
    // the client then goes back to the factory that made it.
    reset();
    m_task.reset();
    kelo::video::HttpFactory::releaseHttpClient(m_http);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_aps.clear();
}

void APAllocMgr::arm(uint64_t mid, bool silent, uint32_t delayMs)
{
    if (m_worker == nullptr) {
        return;
    }
    // The same task object is posted each time, so it is unqueued before its meeting, flag and
    // delay change; a new meeting replaces a waiting retry instead of adding a second one.
    m_worker->remove(m_task.get());
    m_task->setSessionInfo(mid, silent ? 1 : 0);
    m_task->setInterval(delayMs);
    m_worker->postDelay(m_task.get());
}

void APAllocMgr::start(uint64_t mid)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_retryIndex = 1;
        m_selectedAddress = 0;
        m_selectedPort = 0;
        m_selection.clear();
    }
    arm(mid, false, 0);
}

void APAllocMgr::reset()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_retryIndex = 1;
        m_selectedAddress = 0;
        m_selectedPort = 0;
        m_selection.clear();
    }
    if (m_worker != nullptr) {
        m_worker->remove(m_task.get());
    }
}

// A refused address, failed post, empty or unreadable reply or nonzero code returns false,
// schedules nothing and leaves the list and selection unchanged. Only a reply with code 0 goes on
// to a join or a retry.
bool APAllocMgr::allocApSession(uint64_t mid, bool silent)
{
    const std::string url = m_settings.allocUrl();
    xlog::logi("[%s]: allocate session start, mid=%llu, url=%s", __FUNCTION__, static_cast<unsigned long long>(mid),
               url.c_str());
    const APIdentity who = m_identity ? m_identity() : APIdentity();
    const auto uid = static_cast<unsigned long long>(who.uid);
    if (url.empty()) {
        xlog::loge("[%s]: allocation service address is not https and plain http is not allowed: %s", __FUNCTION__,
                   m_settings.baseUrl.c_str());
        return false;
    }
    Json::Value body(Json::objectValue);
    body["uid"] = Json::UInt64(who.uid);
    body["dt"] = who.dt;
    body["cookie"] = who.cookie;
    body["mid"] = Json::UInt64(mid);
    body["isp"] = Json::UInt(1);
    std::string reply;
    const int result = kelo::video::serviceResult(
        m_http->post(url, JsonUtil::toString(body), reply, m_settings.connectTimeoutMs, m_settings.timeoutMs,
                     m_settings.attempts),
        reply);
    if (result != 0) {
        xlog::loge("[%s]: allocate ApSession failed on post, uid/mid=%llu/%llu", __FUNCTION__, uid,
                   static_cast<unsigned long long>(mid));
        return false;
    }
    if (reply.empty()) {
        xlog::loge("[%s]: allocate ApSession, res==NULL, uid/mid=%llu/%llu", __FUNCTION__, uid,
                   static_cast<unsigned long long>(mid));
        return false;
    }
    xlog::logi("[%s]: allocate ApSession mid=%llu, res=%s", __FUNCTION__, static_cast<unsigned long long>(mid),
               reply.c_str());
    const Json::Value root = JsonUtil::fromStringToValue(reply);
    if (!root.isObject() || root.empty()) {
        xlog::loge("[%s]: allocate ApSession, values==NULL, uid/mid=%llu/%llu", __FUNCTION__, uid,
                   static_cast<unsigned long long>(mid));
        return false;
    }
    const uint32_t code = JsonUtil::getJsonUInt32(JsonUtil::getMember(root, "code"));
    if (code != 0) {
        xlog::loge("[%s]: allocate ApSession, rescode=%d, uid/mid=%llu/%llu", __FUNCTION__, static_cast<int>(code),
                   uid, static_cast<unsigned long long>(mid));
        return false;
    }
    std::vector<APInfo> aps;
    const Json::Value& list =
        JsonUtil::getMember(JsonUtil::getMember(JsonUtil::getMember(root, "data"), "servers"), "aps");
    // A missing or mistyped "aps" is not treated as an error: the list stays empty and the run
    // ends in a retry.
    if (list.isArray()) {
        for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
            APInfo ap;
            if (!readAp(list[i], &ap)) {
                xlog::logw("[%s]: aps: entry %u dropped: no usable ip and port", __FUNCTION__, i);
                continue;
            }
            xlog::logi("[%s]: aps:%s", __FUNCTION__, apText(ap).c_str());
            aps.push_back(ap);
        }
    }
    bool haveList = false;
    {
        // The old selection and list go in one locked step. The block closes before selectBestAP,
        // which locks the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_selection.clear();
        m_aps = std::move(aps);
        haveList = !m_aps.empty();
    }
    std::map<uint32_t, uint16_t> selection;
    if (haveList) {
        selection = selectBestAP();
    }
    // Address 0 or port 0 is no access point: never joined, retried like an empty list.
    const bool usable = !selection.empty() && selection.begin()->first != 0 && selection.begin()->second != 0;
    if (usable) {
        const uint32_t address = selection.begin()->first;
        const uint16_t port = selection.begin()->second;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_retryIndex = 1;
        }
        if (m_joiner != nullptr) {
            xlog::logi("[%s]: allocate session into apIP=%s, apPort=%u", __FUNCTION__, apAddressText(address).c_str(),
                       static_cast<unsigned>(port));
            m_joiner->innerJoinSession(mid, address, port, silent);
        }
    } else {
        retryMalloc(mid, silent);
    }
    return true;
}

void APAllocMgr::retryMalloc(uint64_t mid, bool silent)
{
    uint32_t delay = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The index is read, then raised, and so rests at 9 after the longest wait until this
        // pulls it back to 8. Successive calls wait 1000, 3000, 6000 and so on up to 120000 ms,
        // then 120000 ms each time.
        if (m_retryIndex >= 8) {
            m_retryIndex = 8;
        }
        delay = retryDelayMs(m_retryIndex);
        ++m_retryIndex;
    }
    xlog::logi("[%s]: allocate session retryMalloc delayTime=%u", __FUNCTION__, delay);
    arm(mid, silent, delay);
}

std::map<uint32_t, uint16_t> APAllocMgr::selectBestAP()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    xlog::logi("[%s]: m_vAPInfos.size=%d", __FUNCTION__, static_cast<int>(m_aps.size()));
    uint32_t bestLoad = kNoLoad;
    uint32_t bestAddress = 0;
    uint16_t bestPort = 0;
    for (const auto& ap : m_aps) {
        // Strict comparisons: a full entry never qualifies and the first of equal loads wins. With
        // load/maxLoad of 300/1000, 200/200 and 250/500 the first sets the bound to 300, the
        // second is full and the third is chosen.
        if (ap.load < bestLoad && ap.load < ap.maxLoad) {
            bestLoad = ap.load;
            bestAddress = ap.address;
            bestPort = ap.port;
        }
    }
    // Stored even when nothing qualified; the map then holds address 0 with port 0 rather than
    // being empty, which is why allocApSession tests the values as well.
    m_selection.clear();
    m_selection[bestAddress] = bestPort;
    m_selectedAddress = bestAddress;
    m_selectedPort = bestPort;
    xlog::logi("[%s]: select the bese ap is : %s:%u", __FUNCTION__, apAddressText(bestAddress).c_str(),
               static_cast<unsigned>(bestPort));
    return m_selection;
}

APInfo APAllocMgr::selectNextAP()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    xlog::logi("[%s]: m_vAPInfos.size=%d", __FUNCTION__, static_cast<int>(m_aps.size()));
    if (m_aps.empty()) {
        return APInfo();
    }
    // A lone entry is returned even if it is the one just lost, so the caller can rejoin it.
    if (m_aps.size() == 1) {
        return m_aps.front();
    }
    for (const auto& ap : m_aps) {
        // Only the address is compared, so another port on the selected host is passed over; if
        // all entries share that address, the empty APInfo below tells the caller there is no
        // alternative.
        if (ap.address != m_selectedAddress) {
            xlog::logi("[%s]: selectNextAP, ip=%s, port=%d", __FUNCTION__, apAddressText(ap.address).c_str(),
                       static_cast<int>(ap.port));
            return ap;
        }
    }
    return APInfo();
}

std::vector<APInfo> APAllocMgr::accessPoints() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_aps;
}

} // namespace confkit
