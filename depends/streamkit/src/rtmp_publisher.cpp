#include "rtmp_publisher.h"

#include <journal/xlog.h>
#include <norvicore/clock.h>

#include <cmath>

namespace kelo {
namespace video {

namespace {
constexpr int kSentPauseMs = 30;
constexpr int kIdlePauseMs = 100;
constexpr int kSpsType = 7;
constexpr int kIdrType = 5;

bool startCodeAt(const uint8_t* b, int i, int count) {
    if (i + 3 <= count && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
        return true;
    }
    return i + 4 <= count && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 0 && b[i + 3] == 1;
}
} // namespace

int H264Parser::findNalu(const uint8_t* buf, int count, int* start, int* end, int* type) {
    *start = 0;
    *end = 0;
    *type = 0;
    int i = 0;
    while (i + 4 < count && !startCodeAt(buf, i, count)) {
        ++i;
    }
    if (i + 4 >= count) {
        return 0;
    }
    const int codeLength = buf[i + 2] == 1 ? 3 : 4;
    *start = i;
    *type = buf[i + codeLength] & 31;
    for (int j = i + 3; j + 3 <= count; ++j) {
        if (buf[j] == 0 && buf[j + 1] == 0 && (buf[j + 2] == 1 || buf[j + 2] == 0)) {
            *end = j;
            return j - i;
        }
    }
    *end = count;
    return count - i;
}

bool RtmpClient::start() {
    const char* where = "RtmpClient::start";
    xlog::logi("[%s]: rtmp client start, enter, url=%s", where, m_url.c_str());
    m_handle = srs_rtmp_create(m_url.c_str());
    if (m_handle == nullptr || srs_rtmp_handshake(m_handle) != 0) {
        xlog::loge("[%s]: rtmp handshake failed! url=%s", where, m_url.c_str());
    } else if (srs_rtmp_connect_app(m_handle) != 0) {
        xlog::loge("[%s]: rtmp connect vhost/app failed! url=%s", where, m_url.c_str());
    } else if (srs_rtmp_publish_stream(m_handle) != 0) {
        xlog::loge("[%s]: publish stream failed! url=%s", where, m_url.c_str());
    } else {
        m_connected = true;
        return true;
    }
    srs_rtmp_destroy(m_handle);
    m_handle = nullptr;
    return false;
}

void RtmpClient::reset() {
    srs_rtmp_destroy(m_handle);
    m_handle = nullptr;
    m_connected = false;
    m_firstSpsTime = 0;
    m_sentFrames = 0;
    m_idrCount = 0;
    m_spsSeen = false;
    m_order = H264PictureOrder();
    m_lastTimestamp = 0;
    m_picturesAtLastTimestamp = 0;
    m_pushedFrameMs = 0;
    m_stamped = false;
    m_lastDts = 0;
}

void RtmpClient::stop() { reset(); }

void RtmpClient::sendH264(const RtmpVideoFrame* frame) {
    if (frame == nullptr || frame->size == 0) {
        return;
    }
    ++m_sentFrames;
    if (m_sentFrames == 1 || m_sentFrames % 1000 == 0) {
        xlog::logi("[%s]: rtmp send H264, size=%d, count=%u, url=%s", "RtmpClient::sendH264",
                   static_cast<int>(frame->size), m_sentFrames, m_url.c_str());
    }
    if (m_connected) {
        handleNalus(frame->data.data(), static_cast<int>(frame->size), frame->timestamp);
    }
}

double RtmpClient::frameDuration(uint64_t timestamp) {
    // Pictures pushed together (in one millisecond, or handed over in a burst) share a time; the
    // gap to the next time is spread over them.
    if (m_picturesAtLastTimestamp > 0 && timestamp == m_lastTimestamp) {
        ++m_picturesAtLastTimestamp;
    } else {
        if (m_picturesAtLastTimestamp > 0 && timestamp > m_lastTimestamp && timestamp - m_lastTimestamp < 1000) {
            const double gap = static_cast<double>(timestamp - m_lastTimestamp) / m_picturesAtLastTimestamp;
            m_pushedFrameMs = m_pushedFrameMs == 0 ? gap : 0.9 * m_pushedFrameMs + 0.1 * gap;
        }
        m_lastTimestamp = timestamp;
        m_picturesAtLastTimestamp = 1;
    }
    if (m_order.frameDurationMs() > 0) {
        return m_order.frameDurationMs();
    }
    return m_pushedFrameMs > 0 ? m_pushedFrameMs : 40.0;
}

uint32_t RtmpClient::decodingTime(uint64_t timestamp, double frameMs) {
    uint32_t dts = timestamp > m_firstSpsTime ? static_cast<uint32_t>(timestamp - m_firstSpsTime) : 0;
    // Readers take a time that does not rise as a broken stream: a picture pushed no later than
    // the one before follows it by a frame's duration, so that composition times still put the
    // pictures in their display order.
    if (m_stamped && dts <= m_lastDts) {
        const long step = std::lround(frameMs);
        dts = m_lastDts + static_cast<uint32_t>(step > 1 ? step : 1);
    }
    m_stamped = true;
    m_lastDts = dts;
    return dts;
}

// One access unit goes out as one tag: its units are walked for the checks and log lines, then
// written together, so that a picture of several slices stays one picture for the reader.
void RtmpClient::handleNalus(const uint8_t* data, int len, uint64_t ts) {
    const char* where = "RtmpClient::handleNalus";
    if (data == nullptr || len <= 4) {
        return;
    }
    const uint8_t* p = data;
    const uint8_t* first = nullptr;
    while (p < data + len - 4) {
        const int remaining = static_cast<int>(data + len - p);
        int s = 0;
        int e = 0;
        int t = 0;
        const int n = H264Parser::findNalu(p, remaining, &s, &e, &t);
        if (n == 0 || n > remaining - s) {
            break;
        }
        if (s != 0) {
            xlog::loge("[%s]: rtmp parse H264, first_nalu_start=%d, nalu.size%d, data.size=%d", where, s, n, len);
        }
        if (first == nullptr) {
            first = p + s;
        }
        if (t == kIdrType) {
            if (++m_idrCount % 10 == 0) {
                xlog::logi("[%s]: rtmp parse H264, found IDR, dts=%llu, nalu_size=%d, data.size=%d, url=%s", where,
                           static_cast<unsigned long long>(ts), n, len, m_url.c_str());
            }
        } else if (t == kSpsType) {
            if (n < 4) {
                xlog::logi("[%s]: rtmp parse H264, found SPS, pps_size<4!!!, nalu_size=%d, dts=%u", where, n,
                           static_cast<unsigned>(ts));
                return;
            }
            if (!m_spsSeen) {
                xlog::logi("[%s]: rtmp parse H264, found SPS, sps_size=%d, url=%s", where, n, m_url.c_str());
                m_spsSeen = true;
                m_firstSpsTime = ts;
            }
        }
        p += s + n;
    }
    if (first == nullptr) {
        return;
    }
    if (!m_spsSeen) {
        xlog::loge("[%s]: rtmp parse H264, drop frames before PPS", where);
        return;
    }
    const int size = static_cast<int>(data + len - first);
    const H264PictureOrder::Picture picture = m_order.next(first, static_cast<size_t>(size));
    const double frameMs = frameDuration(ts);
    // Every unit is stamped relative to the first SPS; a picture shown after pictures decoded
    // later carries that delay as its composition time.
    const uint32_t dts = decodingTime(ts, frameMs);
    const uint32_t pts = dts + static_cast<uint32_t>(picture.compositionFrames * frameMs + 0.5);
    const int result = srs_h264_write_raw_frames(m_handle, reinterpret_cast<const char*>(first), size, dts, pts);
    if (result != 0 && !srs_h264_is_dvbsp_error(result) && !srs_h264_is_duplicated_sps_error(result) &&
        !srs_h264_is_duplicated_pps_error(result)) {
        xlog::loge("[%s]: rtmp parse H264, unknown failed!!! ret=%d, size=%d, url=%s", where, result, size,
                   m_url.c_str());
        reset();
        start();
    }
}

RtmpPublisherImp::RtmpPublisherImp(const std::string& url) : Thread(this), m_url(url) { start(); }

RtmpPublisherImp::~RtmpPublisherImp() {
    m_stop = true;
    Thread::stop();
    std::lock_guard<std::mutex> lock(m_mutex);
    for (RtmpVideoFrame* frame : m_queue) {
        delete frame;
    }
    m_queue.clear();
}

size_t RtmpPublisherImp::queued() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.size();
}

void RtmpPublisherImp::push(const unsigned char* data, int len) {
    if (data == nullptr || len <= 0) {
        return;
    }
    RtmpVideoFrame* frame = m_pool.get(static_cast<uint32_t>(len));
    frame->assign(protoMonotonicTime64(), data, static_cast<uint32_t>(len));
    std::lock_guard<std::mutex> lock(m_mutex);
    // A sender that cannot keep up (or a server that is away) loses the oldest pictures, not
    // the process's memory.
    while (m_queue.size() >= kMaxQueued) {
        m_pool.free(m_queue.front());
        m_queue.pop_front();
    }
    m_queue.push_back(frame);
}

void RtmpPublisherImp::run() {
    m_client.reset(new RtmpClient(m_url));
    m_client->start();
    uint64_t lastAttempt = protoMonotonicTime64();
    while (!m_stop.load()) {
        if (!m_client->connected() && protoMonotonicTime64() - lastAttempt >= kRetryMs) {
            lastAttempt = protoMonotonicTime64();
            m_client->stop();
            m_client->start();
        }
        // Every frame queued goes out in this pass, sent without the lock: a live producer at
        // more than one frame a pause (or a pause stretched by a loaded machine) is not left
        // behind until the queue's bound drops frames, and a push never waits on the network.
        std::deque<RtmpVideoFrame*> due;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            due.swap(m_queue);
        }
        for (RtmpVideoFrame* frame : due) {
            if (!m_stop.load()) {
                m_client->sendH264(frame);
            }
            m_pool.free(frame);
        }
        Thread::sleep(!due.empty() ? kSentPauseMs : kIdlePauseMs);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (RtmpVideoFrame* frame : m_queue) {
            delete frame;
        }
        m_queue.clear();
    }
    m_client->stop();
    m_client.reset();
}

RtmpPublisher::RtmpPublisher() { xlog::logi("[%s]: rtmp publisher, construct", "RtmpPublisher::RtmpPublisher"); }

RtmpPublisher::~RtmpPublisher() {
    stop();
    xlog::logi("[%s]: dealloc", "RtmpPublisher::~RtmpPublisher");
}

void RtmpPublisher::setListener(IRtmpPublisherListener* listener) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listener = listener;
}

int RtmpPublisher::start(std::string url) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_publication.reset();
    m_publication.reset(new RtmpPublisherImp(url));
    return 0;
}

int RtmpPublisher::stop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_publication.reset();
    return 0;
}

bool RtmpPublisher::isRunning() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_publication != nullptr && !m_publication->stopping();
}

int RtmpPublisher::flush() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return 0;
}

int RtmpPublisher::pushFrame(const unsigned char* data, int len) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_publication != nullptr) {
        m_publication->push(data, len);
    }
    return 0;
}

IRtmpPublisher* StreamkitFactory::CreateRtmpPublisher() { return new RtmpPublisher(); }

void StreamkitFactory::ReleaseRtmpPublisher(IRtmpPublisher* publisher) { delete publisher; }

} // namespace video
} // namespace kelo
