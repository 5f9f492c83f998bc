// The Deskcast instance: the allocation query loop on its worker and the capturer passthrough.
//
// Stopping: initShare and stopShare move the share to a new generation under m_mutex; a query
// task of an older generation ends at its next check, its pauses are woken at once, and a result
// is handed to the listener only while its generation is current. stopShare (from any thread but
// the worker's) waits for a hand-over in progress, so no address arrives once it has returned.
#include <deskcast/deskcast.h>

#include <journal/xlog.h>
#include <norvicore/http_client.h>
#include <norvicore/json_util.h>
#include <norvicore/proto_task.h>
#include <norvicore/text_util.h>
#include <norvicore/worker.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

namespace kelo {
namespace video {

// Finds the media server for a share over HTTP and passes desktop pictures to a listener.
// initShare stores the request, raises m_generation and posts a task; on the worker, runQuery
// copies the request, queries the service and either delivers the address or posts a successor.
// Pictures skip the worker: the capturer calls onDesktopFrame, which forwards them directly.
// Stopping works through m_generation and m_status, which the query path checks under m_mutex. The
// factory keeps instances by id until they are released. Settings come from the caller or from the
// environment, where an unset or empty variable keeps the default URL.
DeskcastSettings DeskcastSettings::fromEnvironment()
{
    DeskcastSettings settings;
    const char* url = std::getenv("KELO_DESKCAST_URL");
    if (url && *url)
        settings.allocationServiceUrl = url;
    return settings;
}

namespace {

// Appended to the configured URL as it is. It begins with a slash, so a URL that ends with one
// would give a double slash.
const char kAllocPath[] = "/api/v1/session/alloc";

// Declared early because the task holds a pointer to it; run() is defined after the class, where
// runQuery is known.
class Deskcast;

// One query pass on the worker. It carries the generation it was posted for, so a task left in the
// queue after a stop or a new initShare finds itself outdated and returns without a request.
class ShareNetToolQueryIPTask : public ProtoTask {
public:
    ShareNetToolQueryIPTask(Deskcast* owner, uint64_t generation)
        : ProtoTask("ShareNetToolQueryIPTask"), m_owner(owner), m_generation(generation)
    {
    }
    void run() override;

private:
    Deskcast* m_owner;
    uint64_t m_generation;
};

// m_mutex guards the request (type, meeting code, user, cookie), the found address and session id,
// m_generation and m_delivering. m_status and m_target are atomic, so their getters need no lock,
// but status changes that must agree with the generation are made under it.
class Deskcast : public IDeskcast, public ICapturerListener {
public:
    Deskcast(IDeskcastListener* listener, const DeskcastSettings& settings, int capturerType)
        : m_listener(listener),
          m_url(settings.allocationServiceUrl + kAllocPath),
          m_connectTimeoutMs(settings.queryConnectTimeoutMs),
          m_timeoutMs(settings.queryTimeoutMs)
    {
        xlog::logi("[%s]:  deskcast alloc", "Deskcast::Deskcast");
        m_capturer = CapturerSDKFactory::CreateCapturerInterface(capturerType);
        // Without a capturer the instance still works for address queries; startShare then returns
        // -1.
        if (m_capturer)
            m_capturer->setListener(this);
        m_http = HttpFactory::createHttpClient();
        m_worker = WorkerMgr::createWorker("deskcastWorker");
    }

    ~Deskcast() override
    {
        if (m_capturer)
            m_capturer->stop(); // no picture after this
        // Has to come before the worker is released: it wakes a query that is pausing and keeps it
        // from posting a successor.
        endGeneration();
        WorkerMgr::releaseWorker(m_worker); // joins: a query in progress ends at its next check
        // Released only after the worker, since a query running there may still be inside
        // m_http->post.
        HttpFactory::releaseHttpClient(m_http);
        CapturerSDKFactory::ReleaseCapturerInterface(m_capturer);
    }

    void initShare(uint32_t type, uint64_t meetingCode, UserKey user, std::string cookie) override
    {
        xlog::logi("[%s]:  type = %d, meetingCode = %llu, share status = %d", "Deskcast::initShare", type,
                   static_cast<unsigned long long>(meetingCode), static_cast<int>(m_status.load()));
        // Only a capturing share needs the full stop, which also halts the capturer. A share at
        // status 1 is replaced by the new generation below.
        if (m_status == 2)
            stopShare();
        uint64_t generation;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_type = type;
            m_meetingCode = meetingCode;
            m_user = std::move(user);
            m_cookie = std::move(cookie);
            // Any type other than 1 and 2 keeps the target of the previous share, which is 0 on a
            // new instance.
            const uint32_t target = type == 2 ? 1 : type == 1 ? 2 : m_target.load();
            if (target != m_target) {
                xlog::logi("[%s]:  old shareTarget = %d, new shareTarget = %d", "Deskcast::initShare",
                           static_cast<int>(m_target.load()), static_cast<int>(target));
                m_target = target;
            }
            xlog::logi("[%s]:  old share status = %d, new share status = %d", "Deskcast::initShare",
                       static_cast<int>(m_status.load()), 1);
            m_status = 1;
            // Raised under the same lock that stored the request, so a task whose generation
            // matches also reads the request that belongs to it.
            generation = ++m_generation;
        }
        queryAddress(generation);
    }

    // Does not wait for an address. A query under way goes on, because the generation stays the
    // same and status 2 does not count as stopped.
    int startShare() override
    {
        xlog::logi("[%s]:  old share status = %d, new share status = %d", "Deskcast::startShare",
                   static_cast<int>(m_status.load()), 2);
        m_status = 2;
        return m_capturer ? m_capturer->start(0, 0, 0, 10, 0) : -1;
    }

    // Clears the type but keeps the meeting code, the target and the last address, which the
    // getters still return afterwards. It may block until a running onShareAddress returns, so the
    // caller must not hold a lock which that callback needs.
    int stopShare() override
    {
        xlog::logi("[%s]:  old share status = %d, new share status = %d", "Deskcast::stopShare",
                   static_cast<int>(m_status.load()), 0);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_type = 0;
        }
        // Called after the block above has released m_mutex, because endGeneration locks it again
        // and std::mutex is not recursive.
        endGeneration();
        if (m_capturer)
            m_capturer->stop();
        return 0;
    }

    uint32_t getShareTarget() override { return m_target; }
    uint32_t getShareType() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_type;
    }
    uint32_t getShareStatus() override { return m_status; }
    uint64_t getMeetingCode() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_meetingCode;
    }
    // Returns the last address delivered, also after a stop. Before the first delivery the port is
    // 0, a value the query never accepts, while valid is already 1; so the port tells whether an
    // address was found.
    ShareAddress getShareAddress() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_address;
    }

    void onDesktopFrame(DesktopFrame* frame) override
    {
        // Static, so the pointer put into the frame stays valid after this call returns. All
        // instances share the buffer.
        static unsigned char empty[4] = {0, 0, 0, 0};
        if (!frame)
            return;
        if (frame->length == 0) {
            frame->length = 4;
            frame->data = empty;
        }
        m_listener->onDesktopFrame(frame);
    }

    // Only reports the error: the share status stays as it is and the capturer is not stopped
    // here.
    void onDesktopError(int code) override
    {
        xlog::loge("[%s]:  code = %d", "Deskcast::onDesktopError", code);
        m_listener->onShareError(code);
    }

    // On the worker: one query; on failure a new task after 10 ms.
    void runQuery(uint64_t generation)
    {
        xlog::logi("[%s]:  run", "ShareNetToolQueryIPTask::run");
        // Lets endGeneration recognise a call made from inside onShareAddress, which runs on this
        // thread.
        m_workerThread = std::this_thread::get_id();
        uint64_t meetingCode;
        UserKey user;
        std::string cookie;
        {
            // The request is copied so that the HTTP post, which can take seconds, runs without
            // the lock and the getters, initShare and stopShare are not held up by it.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (generation != m_generation || m_status == 0) {
                xlog::logi("[%s]:  already stop share", "ShareNetToolQueryIPTask::run");
                return;
            }
            meetingCode = m_meetingCode;
            user = m_user;
            cookie = m_cookie;
        }
        ShareAddress address;
        uint64_t sessionId = 0;
        const bool ok = queryMPIPInfo(generation, meetingCode, user, cookie, address, sessionId);
        xlog::logi("[%s]: query ip result: isQueryTVSuccess= disable, isQueryMPSuccess = %d",
                   "ShareNetToolQueryIPTask::run", ok ? 1 : 0);
        if (ok) {
            deliver(generation, sessionId, address);
            return;
        }
        // A new task instead of a loop gives other tasks in the queue a turn, such as one of a
        // newer generation. After a stop, pause returns false and the chain ends.
        if (pause(generation, 10))
            queryAddress(generation);
    }

private:
    void queryAddress(uint64_t generation)
    {
        xlog::logi("[%s]:  query ip, share statu = %d", "Deskcast::pQueryIP", static_cast<int>(m_status.load()));
        // An early way out only. The status can still change after this test, so runQuery checks
        // again under the lock.
        if (m_status == 0) {
            xlog::logi("[%s]:  already stop share", "Deskcast::pQueryIP");
            return;
        }
        m_worker->post(new ShareNetToolQueryIPTask(this, generation));
    }

    // Ends the current generation: queries stop at their next check and no address is handed
    // over once this returns (unless called from the hand-over itself).
    void endGeneration()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_status = 0;
        // Changed under the lock that deliver takes for its check. A delivery therefore either
        // sees the new generation and gives up, or has already set m_delivering and is waited for
        // below.
        ++m_generation;
        m_wake.notify_all();
        // On the worker itself the wait would never end: m_delivering is cleared only after the
        // callback that led here has returned. Before the first query the stored id is empty and
        // matches no running thread.
        if (std::this_thread::get_id() != m_workerThread.load())
            m_wake.wait(lock, [this] { return !m_delivering; });
    }

    // Sleeps ms unless the generation ends first; true while it is still current.
    bool pause(uint64_t generation, int ms)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The condition is tested again after each wake-up, so a spurious one, or the notify at
        // the end of deliver, does not cut the pause short.
        m_wake.wait_for(lock, std::chrono::milliseconds(ms), [&] { return generation != m_generation; });
        return generation == m_generation && m_status != 0;
    }

    // Hands over in three steps: check and mark under the lock, call the listener without it, then
    // clear the mark and wake a waiting endGeneration.
    void deliver(uint64_t generation, uint64_t sessionId, const ShareAddress& queried)
    {
        ShareAddress address;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (generation != m_generation || m_status == 0)
                return;
            m_address = queried;
            m_sessionId = sessionId;
            address = m_address;
            // Set in the same locked block as the check above; with a gap between them, stopShare
            // could return just before the listener is called.
            m_delivering = true;
        }
        // Called without m_mutex, so the listener may call getShareAddress or stopShare, which
        // lock it. It gets a pointer to the local copy, which is gone once deliver returns.
        m_listener->onShareAddress(sessionId, &address);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_delivering = false;
        }
        m_wake.notify_all();
    }

    // Makes up to four rounds of posts with 500 ms between them, so 1.5 s of pauses when all fail,
    // then checks the reply step by step. address and sessionId are written only on success. A
    // false result means failure or an ended generation; runQuery tells the two apart through
    // pause.
    bool queryMPIPInfo(uint64_t generation, uint64_t meetingCode, const UserKey& user, const std::string& cookie,
                       ShareAddress& address, uint64_t& sessionId)
    {
        const char* method = "ShareNetTool::queryMPIPInfo";
        const unsigned long long uid = user.uid;
        const unsigned long long mid = meetingCode;
        xlog::logi("[%s]:  mid=%llu", method, mid);
        Json::Value request(Json::objectValue);
        request["uid"] = Json::UInt64(user.uid);
        request["dt"] = static_cast<int>(user.dt);
        request["cookie"] = cookie;
        request["mid"] = Json::UInt64(meetingCode);
        const std::string body = JsonUtil::toString(request);
        std::string reply;
        for (int attempt = 0;; ++attempt) {
            // Drops whatever a failed round left behind, so the checks below see the text of the
            // last post only.
            reply.clear();
            if (serviceResult(m_http->post(m_url, body, reply, m_connectTimeoutMs, m_timeoutMs, 3), reply) == kHttpOk)
                break;
            // attempt counts 0, 1, 2, 3: the first three failures pause and try again, the fourth
            // gives up.
            if (attempt == 3) {
                xlog::loge("[%s]: query MP IP failed on post, uid/mid=%llu/%llu", method, uid, mid);
                return false;
            }
            if (!pause(generation, 500))
                return false;
        }
        if (reply.empty()) {
            xlog::loge("[%s]: query MP IP, res==NULL, uid/mid=%llu/%llu", method, uid, mid);
            return false;
        }
        xlog::logi("[%s]: query MP IP, mid=%llu, res=%.512s", method, mid, reply.c_str());
        const Json::Value value = JsonUtil::fromStringToValue(reply);
        if (!value.isObject()) {
            xlog::loge("[%s]: query MP IP, values==NULL, uid/mid=%llu/%llu", method, uid, mid);
            return false;
        }
        // value is const, so a missing key yields a null value and is not inserted. Null is no
        // unsigned integer, so a reply without "code" is refused like one with an error code.
        const Json::Value& code = value["code"];
        if (!code.isUInt() || code.asUInt() != 0) {
            xlog::loge("[%s]: query MP IP, rescode=%d, uid/mid=%llu/%llu", method,
                       code.isInt() ? code.asInt() : -1, uid, mid);
            return false;
        }
        const Json::Value& data = value["data"];
        if (!data.isObject() || !data["servers"].isObject()) {
            xlog::loge("[%s]: query MP IP, no data, uid/mid=%llu/%llu", method, uid, mid);
            return false;
        }
        const Json::Value& vps = data["servers"]["vps"];
        // The order matters: vps[0] may be looked at only once vps is known to be an array that is
        // not empty. Only this first entry is used.
        if (!vps.isArray() || vps.empty() || !vps[0].isObject()) {
            xlog::loge("[%s]: query MP IP, no vps, uid/mid=%llu/%llu", method, uid, mid);
            return false;
        }
        const Json::Value& ip = vps[0]["ip"];
        const Json::Value& port = vps[0]["port"];
        const uint32_t parsed = ip.isString() ? nethelper::addr_aton(ip.asString()) : nethelper::kInvalidAddress;
        // The upper bound protects the cast to 16 bits below, where 65536 would turn into 0. A
        // negative port fails isUInt, and a session id sent as text fails isUInt64.
        if (parsed == nethelper::kInvalidAddress || !port.isUInt() || port.asUInt() == 0 || port.asUInt() > 65535 ||
            !data["sid"].isUInt64()) {
            xlog::loge("[%s]: query MP IP, bad server entry, uid/mid=%llu/%llu", method, uid, mid);
            return false;
        }
        sessionId = data["sid"].asUInt64();
        address.ip = parsed;
        address.port = static_cast<uint16_t>(port.asUInt());
        address.valid = 1;
        return true;
    }

    // Not owned. It is called from the worker and from the capturer's thread without a null check,
    // so it has to outlive the instance.
    IDeskcastListener* m_listener;
    const std::string m_url;
    const int m_connectTimeoutMs;
    const int m_timeoutMs;
    ICapturer* m_capturer = nullptr;
    IHttpClient* m_http = nullptr;
    IWorker* m_worker = nullptr;

    std::mutex m_mutex;
    // Serves two kinds of waiter, a pausing query and an endGeneration waiting for a hand-over,
    // which is why it is signalled with notify_all.
    std::condition_variable m_wake;
    // Only ever raised, so the number of an ended generation does not become current again.
    uint64_t m_generation = 0;
    bool m_delivering = false;
    std::atomic<std::thread::id> m_workerThread{};
    std::atomic<uint32_t> m_status{0};
    std::atomic<uint32_t> m_target{0};
    uint32_t m_type = 0;
    uint64_t m_meetingCode = 0;
    UserKey m_user;
    std::string m_cookie;
    ShareAddress m_address;
    uint64_t m_sessionId = 0;
};

void ShareNetToolQueryIPTask::run()
{
    m_owner->runQuery(m_generation);
}

std::mutex g_registryMutex;
std::map<uint32_t, Deskcast*> g_registry;

} // namespace

IDeskcast* DeskcastFactory::CreateDeskcastInterface(uint32_t id, IDeskcastListener* listener)
{
    return CreateDeskcastInterface(id, listener, DeskcastSettings::fromEnvironment(), kCapturerTypeDefault);
}

IDeskcast* DeskcastFactory::CreateDeskcastInterface(uint32_t id, IDeskcastListener* listener,
                                                    const DeskcastSettings& settings, int capturerType)
{
    std::lock_guard<std::mutex> lock(g_registryMutex);
    const auto found = g_registry.find(id);
    // For a known id the listener, settings and capturer type passed in are ignored; the instance
    // keeps those it was made with.
    if (found != g_registry.end()) {
        xlog::logi("[DeskcastFactory::CreateDeskcastInterface] Get exist interface, id=%d total=%u",
                   static_cast<int>(id), static_cast<unsigned>(g_registry.size()));
        return found->second;
    }
    // Tested after the lookup, so an existing instance can be fetched with a null listener, but
    // none is created without one.
    if (!listener)
        return nullptr;
    Deskcast* deskcast = new Deskcast(listener, settings, capturerType);
    g_registry[id] = deskcast;
    xlog::logi("[DeskcastFactory::CreateDeskcastInterface] Create a new interface, id=%d total=%u",
               static_cast<int>(id), static_cast<unsigned>(g_registry.size()));
    return deskcast;
}

void DeskcastFactory::ReleaseDeskcastInterface(uint32_t id)
{
    Deskcast* deskcast = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_registryMutex);
        const auto found = g_registry.find(id);
        if (found == g_registry.end()) {
            xlog::logw("[DeskcastFactory::ReleaseDeskcastInterface] NOT FOUND! id=%d", static_cast<int>(id));
            return;
        }
        deskcast = found->second;
        g_registry.erase(found);
        xlog::logi("[DeskcastFactory::ReleaseDeskcastInterface] Release interface, id=%d total=%u",
                   static_cast<int>(id), static_cast<unsigned>(g_registry.size()));
    }
    // Deleted after the registry lock is released, because the destructor waits for the worker and
    // would otherwise block calls for other ids. That wait also rules out releasing an instance
    // from its own onShareAddress.
    delete deskcast;
}

} // namespace video
} // namespace kelo
