/*
 * Plays an RTMP stream on its own thread and leaves the pictures on a queue for another thread to
 * pop. startPull only stores the URL and raises m_running; run then connects through createRtmp,
 * reads messages and hands the video ones to handleVideo, which parses, copies and queues them. A
 * failed read can queue an end marker and reconnect, and the thread ends when no connection can be
 * made. m_mutex guards the queue and m_urlMutex the URL, while the flags and times shared between
 * threads are atomic.
 */
#include "rtmp_puller.h"

#include <journal/xlog.h>
#include <norvicore/clock.h>

#include <cstdlib>

namespace kelo {
namespace video {

namespace {
constexpr int kTimeoutMs = 1000;
constexpr int kCreateAttempts = 3;
constexpr int kTimeoutRetries = 3;
constexpr int kIdleMs = 100;
constexpr int kTimeoutPauseMs = 50;
// The RTMP message type of video; messages of other types only refresh m_lastFrameTime.
constexpr char kVideoMessage = 9;
} // namespace

RtmpPuller::RtmpPuller(const UserKey& key, RtmpStats* stats) : Thread(this), m_key(key), m_stats(stats) {
    xlog::logi("[%s]: create rtmp puller for uid=%s.", "RtmpPuller::RtmpPuller", key.toString().c_str());
    m_stopping = false;
    // Cleared before start, because the destructor takes a true m_exited to mean that the thread
    // has finished.
    m_exited = false;
    start();
}

// Both flags are set before the wait, so that run leaves its loop; the wait polls m_exited at most
// 10 times, 20 ms apart. Frames still queued belong to the puller and are deleted outright, since
// the pool goes away with it.
RtmpPuller::~RtmpPuller() {
    xlog::logi("[%s]: [%s]dealloc.", "RtmpPuller::~RtmpPuller", m_key.toString().c_str());
    m_stopping = true;
    stopPull();
    Thread::stop();
    for (int i = 0; i < 10 && !m_exited.load(); ++i) {
        Thread::sleep(20);
    }
    destroyRtmp();
    xlog::logi("[%s]: [%s]dealloc end", "RtmpPuller::~RtmpPuller", m_key.toString().c_str());
    for (RtmpVideoFrame* frame : m_queue) {
        delete frame;
    }
    m_queue.clear();
}

std::string RtmpPuller::url() {
    std::lock_guard<std::mutex> lock(m_urlMutex);
    return m_url;
}

// The URL is stored before m_running is raised, so the thread finds it when it wakes from idling.
// A connection already open is kept: a new URL counts from the next createRtmp.
void RtmpPuller::startPull(const std::string& url) {
    xlog::logi("[%s]: start rtmp puller url=%s", "RtmpPuller::startPull", url.c_str());
    {
        std::lock_guard<std::mutex> lock(m_urlMutex);
        m_url = url;
    }
    m_pullStart = protoSystemTime64();
    m_running = true;
}

void RtmpPuller::stopPull() {
    xlog::logi("[%s]: [%s]stop rtmp puller.", "RtmpPuller::stopPull", m_key.toString().c_str());
    // The thread notices this at the top of its loop, after the read in progress, and then idles
    // with its connection still open.
    m_running = false;
}

RtmpVideoFrame* RtmpPuller::popFrame() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_queue.empty()) {
        return nullptr;
    }
    RtmpVideoFrame* frame = m_queue.front();
    m_queue.pop_front();
    return frame;
}

size_t RtmpPuller::queueSize() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.size();
}

void RtmpPuller::freeFrame(RtmpVideoFrame* frame) { m_pool.free(frame); }

bool RtmpPuller::isExpired() {
    // Taking the later of the two times gives a restarted pull a full kExpiryMs, even if its last
    // message is old. Zero means that pulling has not begun, which never expires.
    const uint64_t since = std::max(m_lastFrameTime.load(), m_pullStart.load());
    if (since == 0 || protoSystemTime64() - since < kExpiryMs) {
        return false;
    }
    xlog::logw("[%s]: rtmp puller expired, url=%s", "RtmpPuller::isExpired", url().c_str());
    return true;
}

void RtmpPuller::pushFrame(RtmpVideoFrame* frame) {
    if (m_stats != nullptr) {
        m_stats->logVideoFrame(static_cast<int>(frame->size), static_cast<int>(frame->width),
                               static_cast<int>(frame->height), frame->timestamp);
    }
    m_lastFrameTime = protoSystemTime64();
    std::lock_guard<std::mutex> lock(m_mutex);
    // The check comes before the push, so the queue peaks at 201: with 201 waiting, one is dropped
    // and the new frame makes 201 again. The pool's lock is taken inside m_mutex here, so pool
    // code must not call back into the puller.
    while (m_queue.size() > kMaxQueued) {
        m_pool.free(m_queue.front());
        m_queue.pop_front();
    }
    m_queue.push_back(frame);
}

// Leaves m_handle set only when handshake, connect and play have all succeeded; each failure after
// creation destroys it again. run relies on this and treats a non-null handle as a stream ready to
// read.
void RtmpPuller::createRtmp() {
    const char* where = "RtmpPuller::createRtmp";
    const std::string address = url();
    xlog::logi("[%s]: rtmp puller, create rtmp, url=%s ,this=%p", where, address.c_str(), static_cast<void*>(this));
    if (address.empty()) {
        xlog::loge("[%s]: url is empty, create failed.", where);
        return;
    }
    m_handle = srs_rtmp_create(address.c_str());
    if (m_handle == nullptr) {
        xlog::loge("[%s]: rtmp puller, create srs rtmp failed.", where);
        return;
    }
    // Set before the handshake so that the limit covers the connection steps as well as the later
    // reads.
    srs_rtmp_set_timeout(m_handle, kTimeoutMs, kTimeoutMs);
    xlog::logi("[%s]: rtmp puller, srs_rtmp_create success, url is : %s, timeout=%d", where, address.c_str(),
               kTimeoutMs);
    const int handshake = srs_rtmp_handshake(m_handle);
    if (handshake != 0) {
        xlog::loge("[%s]: rtmp puller, simple handshake failed:%d", where, handshake);
        destroyRtmp();
        return;
    }
    xlog::logi("[%s]: rtmp puller, simple handshake success.", where);
    if (srs_rtmp_connect_app(m_handle) != 0) {
        xlog::loge("[%s]: rtmp puller, connect vhost/app failed.", where);
    } else {
        xlog::logi("[%s]: rtmp puller, connect vhost/app success.", where);
        if (srs_rtmp_play_stream(m_handle) == 0) {
            xlog::logi("[%s]: rtmp puller, play stream success. m_bRunning=%d", where, m_running.load() ? 1 : 0);
            return;
        }
        xlog::loge("[%s]: rtmp puller, play stream failed.", where);
    }
    destroyRtmp();
}

void RtmpPuller::destroyRtmp() {
    const std::string address = url();
    xlog::logi("[%s]: rtmp puller, destroy enter, url=%s", "RtmpPuller::destroyRtmp", address.c_str());
    if (m_handle != nullptr) {
        srs_rtmp_destroy(m_handle);
        // Nulling the handle makes run create a new one and lets a repeated call, as from run's
        // end and then the destructor, skip the destroy.
        m_handle = nullptr;
    }
    xlog::logi("[%s]: rtmp puller, destroy exit, url=%s", "RtmpPuller::destroyRtmp", address.c_str());
}

void RtmpPuller::handleVideo(uint32_t timestamp, const uint8_t* data, size_t size) {
    m_parser->parse_video(data, size, m_record.get());
    // A tag that leaves no access unit in the record queues nothing.
    if (m_record->length == 0) {
        return;
    }
    if (++m_received % 100 == 1) {
        xlog::logi("[%s]: rtmp puller recv frame, uid=%llu, frames=%d", "RtmpPuller::run",
                   static_cast<unsigned long long>(m_key.uid), static_cast<int>(m_received));
    }
    // The frame is sized for the access unit itself; a raw-picture hint would only make
    // larger frames than the pool keeps.
    RtmpVideoFrame* frame = m_pool.get(m_record->length);
    frame->assign(timestamp, m_record->buffer.data(), m_record->length);
    frame->width = m_record->width;
    frame->height = m_record->height;
    pushFrame(frame);
    // The record is reused for the next tag, so its length is cleared to keep this picture from
    // being queued twice.
    m_record->length = 0;
    m_pictureSinceEnd = true;
}

// The marker is queued directly, not through pushFrame, so it neither counts as a frame in the
// statistics nor refreshes m_lastFrameTime. Clearing m_pictureSinceEnd holds it to one marker per
// run of pictures, however often reconnecting fails.
void RtmpPuller::pushEndOfStream() {
    xlog::logi("[%s]: [%s]stream ended, url=%s", "RtmpPuller::pushEndOfStream", m_key.toString().c_str(),
               url().c_str());
    RtmpVideoFrame* frame = m_pool.get(0);
    frame->endOfStream = true;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        while (m_queue.size() > kMaxQueued) {
            m_pool.free(m_queue.front());
            m_queue.pop_front();
        }
        m_queue.push_back(frame);
    }
    m_pictureSinceEnd = false;
}

void RtmpPuller::run() {
    const char* where = "RtmpPuller::run";
    m_exited = false;
    m_parser.reset(new RtmpVideoParser());
    xlog::logi("[%s]: [%s]rtmp puller, m_bStopping:%d", where, m_key.toString().c_str(), m_stopping.load() ? 1 : 0);
    if (!m_record) {
        m_record.reset(new AvcFrameRecord());
    }
    int timeouts = 0;
    while (!m_stopping.load()) {
        if (!m_running.load()) {
            Thread::sleep(kIdleMs);
            continue;
        }
        // Connects on the first pass and after a reset whose own attempt failed. Three failures in
        // a row end the thread, and a later startPull does not revive it.
        for (int attempt = 0; m_handle == nullptr && attempt < kCreateAttempts && !m_stopping.load(); ++attempt) {
            createRtmp();
        }
        if (m_handle == nullptr) {
            if (!m_stopping.load()) {
                xlog::loge("[%s]: rtmp client create failed.", where);
            }
            break;
        }
        char type = 0;
        uint32_t timestamp = 0;
        char* data = nullptr;
        int size = 0;
        const int result = srs_rtmp_read_packet(m_handle, &type, &timestamp, &data, &size);
        if (result != 0) {
            xlog::loge("[%s]: [%s]read packet error, ret:%d", where, m_key.toString().c_str(), result);
            // Up to three timeouts since the last reset are waited out on the same connection; the
            // next one, or any other error, resets it.
            if (result == ERROR_SOCKET_TIMEOUT && timeouts < kTimeoutRetries) {
                xlog::loge("[%s]: [%s]read packet error, ERROR_SOCKET_TIMEOUT=1011,  timeoutTimes:%d", where,
                           m_key.toString().c_str(), timeouts);
                Thread::sleep(kTimeoutPauseMs);
                ++timeouts;
                continue;
            }
            timeouts = 0;
            xlog::logw("[%s]: [%s]rtmp connection need reset, ret=%d", where, m_key.toString().c_str(), result);
            // Queued before reconnecting, so the marker stands between the old stream's last
            // picture and the new one's first.
            if (m_pictureSinceEnd) {
                pushEndOfStream();
            }
            std::free(data);
            destroyRtmp();
            if (!m_stopping.load()) {
                createRtmp();
            }
            continue;
        }
        // Messages of any type count as life here, so a stream that sends only audio for a while
        // does not expire.
        m_lastFrameTime = protoSystemTime64();
        if (type == kVideoMessage && data != nullptr && size > 0) {
            handleVideo(timestamp, reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(size));
        }
        // The library hands the payload over to the caller; queued frames hold their own copy, so
        // it can go now.
        std::free(data);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (RtmpVideoFrame* frame : m_queue) {
            delete frame;
        }
        m_queue.clear();
    }
    destroyRtmp();
    // Set only after the queue and the connection are cleaned up, because the destructor polls it
    // before touching either.
    m_exited = true;
    xlog::logi("[%s]: rtmppuller stopped, uid=%llu, url=%s", where, static_cast<unsigned long long>(m_key.uid),
               url().c_str());
}

} // namespace video
} // namespace kelo
