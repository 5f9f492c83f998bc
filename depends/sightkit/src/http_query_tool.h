// HttpQueryTool: the video library's client of the video session service (proxy allocation,
// video proxy stream addresses) and of the RTMP stream service (RTMP stream addresses).
//
// Each query is one blocking JSON POST (2000 ms to connect, 5000 ms per attempt, 2 attempts)
// carrying the local identity read from the video context at that moment; a second caller waits
// for the query in progress. A reply counts only with code 0 and the current meeting's id; a
// wrongly typed member stops the walk over its entries and keeps those taken before it. No query
// throws, and no log line carries the cookie.
#pragma once

#include "video_context.h"

#include <sightkit/sightkit_settings.h>
#include <sightkit/vp_info.h>

#include <json/value.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kelo {
namespace video {
class IHttpClient;
}
} // namespace kelo

namespace sightkit {

using kelo::video::VPInfo;

class HttpQueryTool {
public:
    static constexpr const char* kAllocPath = "/api/v1/video/session/alloc";
    static constexpr const char* kStreamQueryPath = "/api/v1/video/stream/query";
    static constexpr const char* kRtmpStreamQueryPath = "/api/v1/rtmp/stream/query";
    static constexpr int kAttempts = 2;

    HttpQueryTool(const VideoContext& context, const kelo::video::SightkitSettings& settings);
    ~HttpQueryTool();
    HttpQueryTool(const HttpQueryTool&) = delete;
    HttpQueryTool& operator=(const HttpQueryTool&) = delete;

    // The proxies the service allocates to the current meeting, in reply order; empty on any
    // failure. Entries whose address is no IPv4 address or whose port lies outside 1-65535 are
    // left out.
    std::vector<VPInfo> allocVideoProxy();
    // The users' video proxy stream addresses, by uid; empty on any failure. answered, when
    // given, tells whether the service gave a usable reply (which may list nobody).
    std::map<uint64_t, StreamItem> queryVCStreamInfo(std::set<uint64_t> uids, bool* answered = nullptr);
    // The users' RTMP stream addresses, by uid; empty on any failure.
    std::map<uint64_t, StreamItem> queryRtmpStreamInfo(std::set<uint64_t> uids, bool* answered = nullptr);

private:
    struct Labels;

    std::map<uint64_t, StreamItem> queryStreams(const Labels& labels, const std::string& url,
                                                const std::set<uint64_t>& uids, bool* answered);
    // Posts the body; on a usable reply of the current meeting fills data and returns true.
    bool exchange(const Labels& labels, const std::string& url, const Json::Value& body, uint64_t mid,
                  Json::Value& data);
    Json::Value identity() const;

    const VideoContext& m_context;
    const std::string m_sessionBase;
    const std::string m_rtmpBase;
    const int m_connectTimeoutMs;
    const int m_timeoutMs;
    kelo::video::IHttpClient* m_pHttpClient;
    std::mutex m_mutex; // one query at a time
};

} // namespace sightkit
