// VideoSourceSelector: which video proxy the video session joins, and from which address a
// member's camera or shared content is played (the "kelo://" stream on the video proxy first,
// the "rtmp://" stream as the fallback).
//
// The addresses live in the video context; the selector keeps them fresh through its service
// client: on a member's arrival, on a subscription, every 30 s for the subscribed users (a
// repeating task on the owner's worker) and on demand. Non-forced syncs are limited to one per
// 2 s; the users of a refused sync wait and ride along with the next sync that passes, and
// leave the waiting set once that sync brought answers.
//
// Called from the meeting library's threads, the owner's worker, the shared worker and the
// player threads. The bookkeeping is under one lock, released before any query, so a slow query
// (up to 10 s) never holds up another caller's bookkeeping; the queries themselves run one at a
// time in the service client.
#pragma once

#include "http_query_tool.h"
#include "video_context.h"

#include <sightkit/sightkit_settings.h>
#include <sightkit/vp_info.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

class IWorker;

namespace sightkit {

class SyncStreamTask;

class VideoSourceSelector {
public:
    static constexpr uint32_t kSyncIntervalMs = 30000;
    // From this many video users on, an arrival asks nothing.
    static constexpr std::size_t kArrivalQueryLimit = 30;
    // Above this many members the least-loaded proxy is chosen, else the first.
    static constexpr std::size_t kLeastLoadAbove = 30;
    // Non-forced syncs closer than this many seconds to the last one wait.
    static constexpr uint64_t kSyncSpacingSeconds = 2;

    // worker: the owner's worker, which runs the 30-second sync until this object is destroyed;
    // nullptr runs no periodic sync.
    VideoSourceSelector(VideoContext& context, const kelo::video::SightkitSettings& settings, IWorker* worker);
    ~VideoSourceSelector();
    VideoSourceSelector(const VideoSourceSelector&) = delete;
    VideoSourceSelector& operator=(const VideoSourceSelector&) = delete;

    // A member with video arrived / left.
    void addUser(const UserKey& key);
    void removeUser(const UserKey& key);

    // The proxy to join: the first allocated with up to 30 members, the least loaded above; a
    // record with port 0 and no address when none could be allocated. mid is for the log.
    VPInfo getVPAddress(uint64_t mid);

    // The user's video proxy address, after a forced sync when none is known, else the RTMP
    // address; "" when neither is known. vendor is not read.
    std::string selectPlayUrl(uint64_t uid, int32_t vendor, bool isPpt);
    // The user's RTMP / video proxy address, queried directly (no rate limit) when not known.
    std::string switchToRtmpSource(uint64_t uid, bool isPpt);
    std::string switchToVPSource(uint64_t uid, bool isPpt);

    // Asks both stream services for the users (plus any waiting ones) and keeps the answers.
    void syncStreamItems(std::set<uint64_t> uids, bool force);
    void saveStreamItems(const std::map<uint64_t, StreamItem>& items);
    // The periodic sync: the users of the last subscription.
    void syncSubscribedStreams();

    std::set<uint64_t> videoUids() const;
    std::set<uint64_t> waitingUids() const;

private:
    VideoContext& m_context;
    HttpQueryTool m_queryTool;
    IWorker* m_pWorker;
    std::unique_ptr<SyncStreamTask> m_pSyncTask;

    mutable std::mutex m_mutex; // guards the three below
    std::set<uint64_t> m_videoUids;
    std::set<uint64_t> m_waitingUids;
    bool m_bQueried = false;
    uint64_t m_lastQuerySecond = 0; // monotonic seconds of the last sync that passed the rate check
};

} // namespace sightkit
