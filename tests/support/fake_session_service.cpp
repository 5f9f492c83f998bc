/*
 * Answers session and RTMP stream requests over HTTP from state that a test sets. Two servers
 * share one handler, which passes each request to a common Model; the request path decides whether
 * a scripted reply, a proxy list or a stream list goes back. Setters change the Model under its
 * mutex, so a change applies from the next answer on. Received requests are read back from the
 * servers themselves, not from the Model.
 */
#include "support/fake_session_service.h"

#include <norvicore/json_util.h>

#include <mutex>
#include <thread>

namespace kelo {
namespace test {

// Parses the body again on each call, and field() does so too.
Json::Value SessionRequest::json() const { return JsonUtil::fromStringToValue(body); }

std::string SessionRequest::field(const std::string& name) const {
    return JsonUtil::getJsonString(JsonUtil::getMember(json(), name));
}

class FakeSessionService::Model {
public:
    HttpReply answer(const HttpRequest& request) {
        std::chrono::milliseconds wait{0};
        HttpReply reply;
        {
            // Held while the reply is built, so one answer never mixes the state before and after
            // a setter call.
            std::lock_guard<std::mutex> lock(m_mutex);
            auto scripted = m_scripts.find(request.path);
            if (scripted != m_scripts.end()) {
                // A scripted reply goes out as it is, without the delay set by delay(), and stays
                // in force until unscript() removes it.
                return scripted->second;
            }
            wait = m_delay;
            reply = HttpReply{200, JsonUtil::toString(replyTo(request))};
        }
        // The wait was copied under the lock and is applied after it is freed, so a delayed reply
        // does not hold up the setters.
        return reply.after(wait);
    }

    struct Stream {
        std::string videoUrl;
        std::string pptUrl;
    };

    // Guards the fields below. They are public, so code outside the Model has to lock it before
    // touching them.
    std::mutex m_mutex;
    std::vector<FakeProxy> m_proxies;
    std::map<uint64_t, Stream> m_streams;
    // Kept apart from m_streams, so one uid can have different URLs on the two stream paths.
    std::map<uint64_t, Stream> m_rtmpStreams;
    uint64_t m_replyMid = 0;
    std::chrono::milliseconds m_delay{0};
    std::map<std::string, HttpReply> m_scripts;

private:
    // Expects m_mutex to be held by the caller and must not lock it again.
    Json::Value replyTo(const HttpRequest& request) const {
        const Json::Value body = JsonUtil::fromStringToValue(request.body);
        Json::Value data(Json::objectValue);
        // Zero means echo: a request with mid 5 is answered with 5, but after setReplyMid(9) with
        // 9.
        data["mid"] = Json::UInt64(m_replyMid != 0 ? m_replyMid : JsonUtil::getJsonUInt64(JsonUtil::getMember(body, "mid")));
        if (request.path == kAllocPath) {
            Json::Value vps(Json::arrayValue);
            for (const FakeProxy& proxy : m_proxies) {
                Json::Value entry(Json::objectValue);
                entry["ip"] = proxy.ip;
                entry["port"] = Json::Int64(proxy.port);
                entry["load"] = Json::Int64(proxy.load);
                entry["maxLoad"] = Json::Int64(proxy.maxLoad);
                entry["cluster"] = Json::Int64(proxy.cluster);
                entry["isp"] = Json::Int64(proxy.isp);
                vps.append(entry);
            }
            // With no proxies set this is still an empty array, not an absent member.
            data["servers"]["vps"] = vps;
        } else {
            // Every path other than the allocation and RTMP ones is answered from m_streams.
            const auto& streams = request.path == kRtmpStreamPath ? m_rtmpStreams : m_streams;
            Json::Value list(Json::arrayValue);
            const Json::Value& peers = JsonUtil::getMember(body, "peers");
            // The reply follows the order of peers and leaves out unknown uids. With only uid 3
            // known, peers [3, 9, 3] gives two entries for 3. A body without a peers array gives
            // an empty list.
            for (Json::ArrayIndex i = 0; peers.isArray() && i < peers.size(); ++i) {
                const uint64_t uid = JsonUtil::getJsonUInt64(peers[i]);
                auto it = streams.find(uid);
                if (it != streams.end()) {
                    Json::Value entry(Json::objectValue);
                    entry["uid"] = Json::UInt64(uid);
                    entry["video_url"] = it->second.videoUrl;
                    entry["ppt_url"] = it->second.pptUrl;
                    list.append(entry);
                }
            }
            data["streams"] = list;
        }
        Json::Value reply(Json::objectValue);
        reply["code"] = 0;
        reply["data"] = data;
        return reply;
    }
};

FakeSessionService::FakeSessionService() : m_model(std::make_shared<Model>()) {
    // The handlers capture the shared pointer and not this, so the Model lives as long as any
    // handler that may still use it.
    std::shared_ptr<Model> model = m_model;
    auto handler = [model](const HttpRequest& request) { return model->answer(request); };
    m_session.on("POST", kAllocPath, handler);
    m_session.on("POST", kStreamPath, handler);
    m_rtmp.on("POST", kRtmpStreamPath, handler);
}

FakeSessionService::~FakeSessionService() = default;

std::string FakeSessionService::sessionUrl() const { return m_session.url(); }
std::string FakeSessionService::rtmpUrl() const { return m_rtmp.url(); }

void FakeSessionService::setProxies(std::vector<FakeProxy> proxies) {
    std::lock_guard<std::mutex> lock(m_model->m_mutex);
    m_model->m_proxies = std::move(proxies);
}

void FakeSessionService::setStream(uint64_t uid, std::string videoUrl, std::string pptUrl) {
    std::lock_guard<std::mutex> lock(m_model->m_mutex);
    // Replaces both URLs of the uid at once; an empty one overwrites the earlier value too.
    m_model->m_streams[uid] = Model::Stream{std::move(videoUrl), std::move(pptUrl)};
}

void FakeSessionService::setRtmpStream(uint64_t uid, std::string videoUrl, std::string pptUrl) {
    std::lock_guard<std::mutex> lock(m_model->m_mutex);
    m_model->m_rtmpStreams[uid] = Model::Stream{std::move(videoUrl), std::move(pptUrl)};
}

void FakeSessionService::removeStream(uint64_t uid) {
    std::lock_guard<std::mutex> lock(m_model->m_mutex);
    // Removing a uid that was never set does nothing.
    m_model->m_streams.erase(uid);
}

void FakeSessionService::removeRtmpStream(uint64_t uid) {
    std::lock_guard<std::mutex> lock(m_model->m_mutex);
    m_model->m_rtmpStreams.erase(uid);
}

void FakeSessionService::setReplyMid(uint64_t mid) {
    std::lock_guard<std::mutex> lock(m_model->m_mutex);
    m_model->m_replyMid = mid;
}

void FakeSessionService::delay(std::chrono::milliseconds wait) {
    std::lock_guard<std::mutex> lock(m_model->m_mutex);
    m_model->m_delay = wait;
}

void FakeSessionService::script(const std::string& path, HttpReply reply) {
    std::lock_guard<std::mutex> lock(m_model->m_mutex);
    m_model->m_scripts[path] = std::move(reply);
}

void FakeSessionService::unscript(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_model->m_mutex);
    m_model->m_scripts.erase(path);
}

std::vector<SessionRequest> FakeSessionService::requests(const std::string& path) const {
    std::vector<SessionRequest> out;
    // Session requests come first, then RTMP ones, so the result is not in arrival order across
    // the two servers. An empty path selects all.
    for (const HttpServer* server : {&m_session, &m_rtmp}) {
        for (const HttpRequest& request : server->requests()) {
            if (path.empty() || request.path == path) {
                out.push_back(SessionRequest{request.path, request.body});
            }
        }
    }
    return out;
}

void FakeSessionService::clearRequests() {
    // Scripts, streams, proxies and the delay are kept.
    m_session.clearRequests();
    m_rtmp.clearRequests();
}

bool FakeSessionService::waitForRequests(std::size_t count, std::chrono::milliseconds timeout,
                                         const std::string& path) const {
    // The steady clock keeps the timeout right when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Counts before checking the deadline, so a zero timeout still succeeds when enough requests
    // are there. The count includes all requests since the last clearRequests(), not just those
    // arriving during the wait, and more than count also passes.
    while (requests(path).size() < count) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace test
} // namespace kelo
