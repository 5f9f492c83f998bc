/*
 * Asks two web services, over HTTP with JSON bodies, for the video proxies of a meeting and for
 * its members' stream addresses. A public query takes the mutex, builds a body from the context's
 * identity, and passes it to exchange, which posts it and checks the reply in stages before
 * handing back its data member. The query then turns that data into records. Queries on one object
 * therefore run one after another, and failures are logged and come back as an empty or shorter
 * result, not as an exception from the reply's parsing.
 */
#include "http_query_tool.h"

#include <journal/xlog.h>
#include <norvicore/http_client.h>
#include <norvicore/json_util.h>
#include <norvicore/text_util.h>

#include <exception>

namespace sightkit {

namespace {

std::string withoutTrailingSlash(std::string base) {
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    return base;
}

using xlog::ull;

// Reads one proxy entry with the JSON library's strict conversions (a wrongly typed member
// throws). False for an entry that names no usable proxy: the port must lie in 1-65535 (a larger
// value is not cut to 16 bits) and the address must be a dotted IPv4 address.
bool readProxy(const Json::Value& entry, VPInfo& info) {
    info.ip = entry["ip"].asString();
    const int port = entry["port"].asInt();
    info.load = entry["load"].asInt();
    info.maxLoad = entry["maxLoad"].asInt();
    info.cluster = entry["cluster"].asInt();
    info.isp = entry["isp"].asInt();
    // The range is tested on the int, before the narrowing below; 65537 would otherwise turn into
    // port 1. An absent port reads as 0 and is refused here too.
    if (port < 1 || port > 65535 || nethelper::addr_aton(info.ip) == nethelper::kInvalidAddress) {
        return false;
    }
    info.port = static_cast<uint16_t>(port);
    return true;
}

} // namespace

// The texts of one query's log lines.
struct HttpQueryTool::Labels {
    const char* method;  // qualified method name
    const char* reply;   // "allocate session" / "queryVCStreamInfo"
    const char* values;  // "allocVpSession" / "queryVCStreamInfo"
};

// The addresses and time limits are copied once, so later changes to the settings object do not
// reach this one.
HttpQueryTool::HttpQueryTool(const VideoContext& context, const kelo::video::SightkitSettings& settings)
    : m_context(context),
      m_sessionBase(withoutTrailingSlash(settings.sessionServiceUrl)),
      m_rtmpBase(withoutTrailingSlash(settings.rtmpServiceUrl)),
      m_connectTimeoutMs(settings.queryConnectTimeoutMs),
      m_timeoutMs(settings.queryTimeoutMs),
      m_pHttpClient(kelo::video::HttpFactory::createHttpClient()) {}

// The client came from the factory and goes back to it; no query may still be running by then.
HttpQueryTool::~HttpQueryTool() { kelo::video::HttpFactory::releaseHttpClient(m_pHttpClient); }

// The result carries the user's cookie, so it must not be logged as it stands.
Json::Value HttpQueryTool::identity() const {
    const UserKey me = m_context.getMyUserKey();
    Json::Value body(Json::objectValue);
    body["uid"] = Json::UInt64(me.uid);
    body["dt"] = Json::Int(me.dt);
    body["cookie"] = m_context.getCookie();
    body["mid"] = Json::UInt64(m_context.getMid());
    return body;
}

// True only when the post succeeded, the code is 0 and the reply names the same meeting. On false,
// data may already be filled and must not be used. A wrongly typed member throws, so call it
// inside a try block.
bool HttpQueryTool::exchange(const Labels& labels, const std::string& url, const Json::Value& body, uint64_t mid,
                             Json::Value& data) {
    std::string reply;
    // The limits apply to one try, and the caller holds the mutex throughout: two tries at the
    // default 5000 ms can keep other queries waiting for about ten seconds.
    const int result = kelo::video::serviceResult(
        m_pHttpClient->post(url, JsonUtil::toString(body), reply, m_connectTimeoutMs, m_timeoutMs, kAttempts), reply);
    if (result != kelo::video::kHttpOk) {
        // Only stream queries put peers in the body, so a failed allocation post logs nothing
        // here.
        if (body.isMember("peers")) {
            const UserKey me = m_context.getMyUserKey();
            xlog::logi("[%s]: post failed, result=%d, uid/dt/mid=%llu/%d/%llu, peers=%u", labels.method, result,
                       ull(me.uid), me.dt, ull(mid), body["peers"].size());
        }
        return false;
    }
    if (reply.empty()) {
        xlog::logi("[%s]: %s, res==NULL, uid/mid=%llu/%llu", labels.method, labels.reply,
                   ull(m_context.getMyUserKey().uid), ull(mid));
        return false;
    }
    xlog::logi("[%s]: %s mid=%llu, res=%s", labels.method, labels.reply, ull(mid), reply.c_str());
    const JsonUtil::MemberMap values = JsonUtil::fromString(reply);
    if (values.empty()) {
        xlog::logi("[%s]: %s, values==NULL", labels.method, labels.values);
        return false;
    }
    auto member = [&values](const char* name) {
        auto it = values.find(name);
        return it == values.end() ? Json::Value() : it->second;
    };
    const uint32_t code = JsonUtil::getJsonUInt32(member("code"));
    if (code != 0) {
        xlog::loge("[%s]: %s, rescode=%d", labels.method, labels.values, static_cast<int>(code));
        return false;
    }
    data = member("data");
    const Json::Value& view = data; // read-only access: never turns a member into an object
    const uint64_t replyMid = view["mid"].asUInt64(); // may throw: the caller catches
    // The comparison uses the mid that was sent, not the context's present one. A reply without a
    // mid reads as 0 and fails for any nonzero meeting.
    if (replyMid != mid) {
        xlog::loge("[%s]: the result not belong current meeting, mid doesn't matched. mid=%llu, currentMid=%llu",
                   labels.method, ull(replyMid), ull(mid));
        return false;
    }
    return true;
}

// An empty list means either a failed query or no usable proxy; the log tells which. Proxies keep
// the order of the reply.
std::vector<VPInfo> HttpQueryTool::allocVideoProxy() {
    static const Labels labels{"HttpQueryTool::allocVideoProxy", "allocate session", "allocVpSession"};
    const std::string url = m_sessionBase + kAllocPath;
    xlog::logi("[%s]: allocate session start, mid=%llu, url=%s", labels.method, ull(m_context.getMid()), url.c_str());
    std::lock_guard<std::mutex> lock(m_mutex);
    const Json::Value body = identity();
    std::vector<VPInfo> proxies;
    try {
        Json::Value data;
        if (!exchange(labels, url, body, body["mid"].asUInt64(), data)) {
            return proxies;
        }
        const Json::Value& reply = data;
        const Json::Value& vps = reply["servers"]["vps"];
        for (Json::ArrayIndex index = 0; index < vps.size(); ++index) {
            VPInfo info;
            if (readProxy(vps[index], info)) {
                proxies.push_back(info);
            } else {
                xlog::loge("[%s]: drop proxy %u, no IPv4 address or port outside 1-65535", labels.method, index);
            }
        }
    } catch (const std::exception&) {
        // Proxies read before the faulty entry are kept and returned.
        xlog::loge("[%s]: catch exception!", labels.method);
    }
    return proxies;
}

std::map<uint64_t, StreamItem> HttpQueryTool::queryVCStreamInfo(std::set<uint64_t> uids, bool* answered) {
    static const Labels labels{"HttpQueryTool::queryVCStreamInfo", "queryVCStreamInfo", "queryVCStreamInfo"};
    return queryStreams(labels, m_sessionBase + kStreamQueryPath, uids, answered);
}

std::map<uint64_t, StreamItem> HttpQueryTool::queryRtmpStreamInfo(std::set<uint64_t> uids, bool* answered) {
    static const Labels labels{"HttpQueryTool::queryRtmpStreamInfo", "queryRtmpStreamInfo", "queryRtmpStreamInfo"};
    return queryStreams(labels, m_rtmpBase + kRtmpStreamQueryPath, uids, answered);
}

std::map<uint64_t, StreamItem> HttpQueryTool::queryStreams(const Labels& labels, const std::string& url,
                                                           const std::set<uint64_t>& uids, bool* answered) {
    // Cleared before anything can fail, so every early return leaves it false. Callers that don't
    // need it pass null.
    if (answered) {
        *answered = false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    Json::Value body = identity();
    Json::Value& peers = body["peers"] = Json::Value(Json::arrayValue);
    for (uint64_t uid : uids) {
        peers.append(Json::UInt64(uid)); // ascending, each once
    }
    // The log gets a copy without the cookie, while body keeps it for the post.
    Json::Value shown = body;
    shown.removeMember("cookie");
    const uint64_t mid = body["mid"].asUInt64();
    xlog::logi("[%s]: %s start, mid=%llu, url=%s, strJson=%s", labels.method, labels.reply, ull(mid), url.c_str(),
               JsonUtil::toString(shown).c_str());

    std::map<uint64_t, StreamItem> items;
    try {
        Json::Value data;
        if (!exchange(labels, url, body, mid, data)) {
            return items;
        }
        // Set before the entries are read: true with an empty map can mean that nobody has a
        // stream, which a failed query would not show. It stays true if a later entry throws, and
        // the items read so far are returned.
        if (answered) {
            *answered = true;
        }
        const Json::Value& reply = data;
        const Json::Value& streams = reply["streams"];
        for (Json::ArrayIndex index = 0; index < streams.size(); ++index) {
            const Json::Value& entry = streams[index];
            StreamItem item;
            item.uid = entry["uid"].asUInt64();
            // An absent address reads as an empty string, so a user may have one of the two and
            // not the other.
            item.pptUrl = entry["ppt_url"].asString();
            item.videoUrl = entry["video_url"].asString();
            items[item.uid] = item; // a later entry for the same user replaces the earlier one
        }
    } catch (const std::exception&) {
        xlog::loge("[%s]: catch exception!", labels.method);
    }
    return items;
}

} // namespace sightkit
