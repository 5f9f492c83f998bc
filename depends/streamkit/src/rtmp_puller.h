// The receiving end of an RTMP play: a thread that connects to the URL, reads messages, turns
// every AVC video tag into an Annex B access unit and queues it for the player (at most 201,
// the oldest dropped first). When a stream ends (the server says so, or the connection drops)
// an end-of-stream marker follows its last picture. Read errors reconnect by themselves; the
// player replaces a puller that has gone silent.
#pragma once

#include "rtmp_stats.h"
#include "rtmp_video_frame.h"
#include "rtmp_video_parser.h"

#include <rtmp/srs_rtmp.h>
#include <sightkit/video_stream.h>

#include <norvicore/thread.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace kelo {
namespace video {

class RtmpPuller : public Thread {
public:
    static constexpr size_t kMaxQueued = 200; // one more may wait while the oldest is dropped
    static constexpr uint64_t kExpiryMs = 10000;

    RtmpPuller(const UserKey& key, RtmpStats* stats);
    ~RtmpPuller() override;

    void startPull(const std::string& url);
    void stopPull();
    // The oldest queued frame (the caller hands it back with freeFrame), or null.
    RtmpVideoFrame* popFrame();
    size_t queueSize();
    void freeFrame(RtmpVideoFrame* frame);
    // True once 10 s have passed without a message since the last one, or since pulling began
    // when none ever came.
    bool isExpired();

    // Queues one received frame (also the way tests feed a puller).
    void pushFrame(RtmpVideoFrame* frame);
    RtmpVideoFramePool& pool() { return m_pool; }

protected:
    void run() override;

private:
    void createRtmp();
    void destroyRtmp();
    void handleVideo(uint32_t timestamp, const uint8_t* data, size_t size);
    // Queues the end-of-stream marker after the last picture of a stream.
    void pushEndOfStream();
    std::string url();

    UserKey m_key;
    srs_rtmp_t m_handle = nullptr;
    std::mutex m_urlMutex;
    std::string m_url;
    std::atomic<uint64_t> m_lastFrameTime{0};
    std::atomic<uint64_t> m_pullStart{0};
    uint32_t m_received = 0;
    bool m_pictureSinceEnd = false; // pictures queued since the last end-of-stream marker
    std::unique_ptr<AvcFrameRecord> m_record;
    std::unique_ptr<RtmpVideoParser> m_parser;
    std::mutex m_mutex;
    std::deque<RtmpVideoFrame*> m_queue;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopping{false};
    RtmpVideoFramePool m_pool;
    RtmpStats* m_stats;
    std::atomic<bool> m_exited{true};
};

} // namespace video
} // namespace kelo
