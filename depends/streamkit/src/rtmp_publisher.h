// Publishing H.264 to an RTMP server: RtmpPublisher holds at most one publication; a
// publication queues pushed access units and sends them on its own thread through RtmpClient,
// which sends each access unit as one FLV tag, stamped with its composition time when the
// stream has B-frames.
#pragma once

#include "h264_picture_order.h"
#include "rtmp_video_frame.h"

#include <rtmp/srs_rtmp.h>
#include <streamkit/streamkit.h>

#include <norvicore/thread.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace kelo {
namespace video {

struct H264Parser {
    // The first NAL unit in buf[0, count): its start code's offset in *start, the offset where
    // the next start code (or the end) begins in *end, its type in *type; returns end - start,
    // or 0 when there is no start code.
    static int findNalu(const uint8_t* buf, int count, int* start, int* end, int* type);
};

class RtmpClient {
public:
    explicit RtmpClient(std::string url) : m_url(std::move(url)) {}
    ~RtmpClient() { stop(); }

    bool start();
    void sendH264(const RtmpVideoFrame* frame);
    void handleNalus(const uint8_t* data, int len, uint64_t timestamp);
    void stop();
    bool connected() const { return m_connected; }
    uint32_t sentFrames() const { return m_sentFrames; }

private:
    void reset();
    // Milliseconds a frame lasts: from the SPS timing, else from the pushes so far, else 40.
    double frameDuration(uint64_t timestamp);
    // The decoding time of a picture pushed at timestamp, milliseconds after the first SPS:
    // rising strictly from one picture to the next.
    uint32_t decodingTime(uint64_t timestamp, double frameMs);

    std::string m_url;
    bool m_connected = false;
    srs_rtmp_t m_handle = nullptr;
    uint64_t m_firstSpsTime = 0;
    uint32_t m_sentFrames = 0;
    uint32_t m_idrCount = 0;
    bool m_spsSeen = false;
    H264PictureOrder m_order;
    uint64_t m_lastTimestamp = 0;
    uint32_t m_picturesAtLastTimestamp = 0; // pushed at m_lastTimestamp
    double m_pushedFrameMs = 0;
    bool m_stamped = false; // a picture went out since the connection began
    uint32_t m_lastDts = 0;
};

class RtmpPublisherImp : public Thread {
public:
    static constexpr size_t kMaxQueued = 100;     // about four seconds of pictures
    static constexpr uint64_t kRetryMs = 1000;    // between connection attempts

    explicit RtmpPublisherImp(const std::string& url);
    ~RtmpPublisherImp() override;

    void push(const unsigned char* data, int len);
    bool stopping() const { return m_stop.load(); }
    size_t queued();

protected:
    void run() override;

private:
    std::mutex m_mutex;
    std::deque<RtmpVideoFrame*> m_queue;
    std::atomic<bool> m_stop{false};
    std::string m_url;
    std::unique_ptr<RtmpClient> m_client;
    RtmpVideoFramePool m_pool;
};

class RtmpPublisher : public IRtmpPublisher {
public:
    RtmpPublisher();
    ~RtmpPublisher() override;

    void setListener(IRtmpPublisherListener* listener) override;
    int start(std::string url) override;
    int stop() override;
    bool isRunning() override;
    int flush() override;
    int pushFrame(const unsigned char* data, int len) override;

private:
    IRtmpPublisherListener* m_listener = nullptr;
    std::unique_ptr<RtmpPublisherImp> m_publication;
    std::mutex m_mutex;
};

} // namespace video
} // namespace kelo
