#include "player_frame_source.h"

#include "player_host.h"
#include "video_decoder_mgr.h"
#include "video_delay_stat.h"

#include <journal/xlog.h>
#include <norvicore/clock.h>
#include <sightbuffer/sightbuffer.h>
#include <sightpress/sightpress.h>

#include <climits>
#include <cstdlib>

namespace sightkit {

namespace {

using xlog::ull;

} // namespace

PlayerFrameSource::PlayerFrameSource(IPlayerHost& host) : m_host(host) {}

void PlayerFrameSource::fitPictureBuffer(VideoFrame& picture, uint32_t need) {
    // A buffer that holds the picture is kept unless the picture needs less than half of it: a
    // stream that steps down for good (a smaller camera size, a shared window made smaller)
    // gives the rest back, one that moves between close sizes is not reallocated each time.
    const bool grow = picture.capacity < need;
    if (!grow && picture.capacity / 2 <= need) {
        return;
    }
    if (grow) {
        xlog::logw("[%s]: get video frame, not H264, extend frame buffer, old=%d, new=%d",
                   "PlayerManager::getPlayFrame", static_cast<int>(picture.capacity), static_cast<int>(need));
    } else {
        xlog::logi("[%s]: shrink frame buffer to the picture, old=%d, new=%d", "PlayerManager::getPlayFrame",
                   static_cast<int>(picture.capacity), static_cast<int>(need));
    }
    void* fitted = std::malloc(need);
    if (fitted) {
        std::free(picture.data);
        picture.data = static_cast<uint8_t*>(fitted);
        picture.capacity = need;
    }
    // Without memory the old buffer stays (one too small gets nothing decoded into it).
}

int32_t PlayerFrameSource::getFrame(uint8_t channel, VideoFrame& work, VideoFrame& picture) {
    if (!validChannel(channel)) {
        return 0;
    }
    const uint64_t now = protoMonotonicTime64();
    const uint64_t uid = picture.key.uid;
    work.key = picture.key;
    work.channel = channel;
    kelo::video::ISightbuffer* buffer = m_host.jitterBuffer();
    if (!buffer || !buffer->getFrame(now, &work) || work.len <= 4 || !work.data) {
        if (buffer && buffer->takeKeyFrameNeed(picture.key, channel)) {
            requestAtOnce(channel, picture.key, now, "jitter buffer dropped the frames the next ones refer to");
        }
        checkStall(channel, picture.key, now);
        return 0;
    }

    uint32_t lastId;
    bool gap;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = tables(channel).lastFrameIds.find(uid);
        lastId = found == tables(channel).lastFrameIds.end() ? 0 : found->second;
        // A key frame always passes; so does the first frame after a start (id 0). An id lower
        // than the last counts as a gap as well.
        gap = work.frameType != kelo::video::kVideoFrameTypeKey && lastId != 0 &&
              static_cast<uint32_t>(work.frameId - lastId) > 1;
    }
    if (gap) {
        xlog::logi(channel == 1 ? "[%s]: check,find lost video frame,uid=%llu, current frameType =%d ,last frame "
                                  "seq=%d, pGetFrame->seq=%d"
                                : "[%s]: check, find lost ppt frame,uid=%llu, current frameType =%d ,last frame "
                                  "seq=%d, pGetFrame->seq=%d",
                   "PlayerManager::getPlayFrame", ull(uid), static_cast<int>(work.frameType), static_cast<int>(lastId),
                   static_cast<int>(work.frameId));
        // The frame is useless without the missing one, and so is every delta frame after it.
        requestAtOnce(channel, picture.key, now, "frame missing before this one");
        checkStall(channel, picture.key, now);
        return 0;
    }
    // Only a picture keeps the stream alive. A frame the decoder cannot make a picture of (a
    // delta frame for a decoder that never had its key frame: a player started anew on a running
    // stream, a publisher that resumed sending after frames nobody got) is as good as none, and
    // without a key frame every later one fails the same way.
    const int32_t length = decode(channel, work, picture);
    if (length > 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        tables(channel).lastFrameTimes[uid] = now;
        return length;
    }
    if (length == kelo::video::kCodecErrorCodec) {
        // The decoder refused the data and dropped its references with it.
        requestAtOnce(channel, picture.key, now, "decode error");
    }
    checkStall(channel, picture.key, now);
    return 0;
}

int32_t PlayerFrameSource::decode(uint8_t channel, VideoFrame& work, VideoFrame& picture) {
    picture.stamp = work.stamp;
    picture.width = work.width;
    picture.height = work.height;
    picture.fps = work.fps;
    picture.format = work.format;
    picture.frameType = work.frameType;
    picture.bitrate = work.bitrate;
    picture.channel = work.channel;
    picture.layer = work.layer;
    picture.frameId = work.frameId;
    picture.len = work.len;
    const uint64_t uid = picture.key.uid;

    if (work.frameId % 1000 == 0) {
        const uint64_t stamp = m_host.delayStat().getStamp(uid, channel, 0, work.frameId);
        // Stamps are the publisher's wall clock: the delay is a wall-clock difference.
        const int64_t delay = stamp == 0 ? 0 : static_cast<int64_t>(protoSystemTime64() - stamp);
        xlog::logi("[%s]: delay: from recv to get from jt: %d ms", "PlayerManager::getShareFrame",
                   static_cast<int>(delay));
        xlog::logi("[%s]: get play frame, uid=%llu, streamType=%d, frameType=%d frameId=%d, width=%d, height=%d, "
                   "len=%d, channel=%d, layer=%d",
                   "PlayerManager::getShareFrame", ull(uid), static_cast<int>(channel),
                   static_cast<int>(work.frameType), static_cast<int>(work.frameId), static_cast<int>(work.width),
                   static_cast<int>(work.height), static_cast<int>(work.len), static_cast<int>(work.channel),
                   static_cast<int>(work.layer));
    }

    int32_t length = 0;
    // The size is the sender's word: refuse what no picture of ours can be before making room.
    const int need = work.width <= kMaxPictureSide && work.height <= kMaxPictureSide
                         ? kelo::video::i420Size(static_cast<int>(work.width), static_cast<int>(work.height))
                         : 0;
    if (need == 0) {
        xlog::logw("[%s]: refuse picture size, uid=%llu, width=%u, height=%u", "PlayerManager::getPlayFrame",
                   ull(uid), work.width, work.height);
    } else {
        fitPictureBuffer(picture, static_cast<uint32_t>(need));
        if (picture.data && picture.capacity >= static_cast<uint32_t>(need)) {
            int32_t outType = 0;
            int32_t outSize = picture.capacity > INT_MAX ? INT_MAX : static_cast<int32_t>(picture.capacity);
            length = m_host.decoderMgr().decode(&outType, picture.key, channel, work.data, work.len, work.width,
                                                work.height, picture.data, &outSize,
                                                static_cast<int32_t>(work.frameType));
        }
    }
    picture.len = length > 0 ? static_cast<uint32_t>(length) : 0;
    picture.format = kelo::video::kVideoFormatI420;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        tables(channel).lastFrameIds[uid] = work.frameId; // also when nothing was decoded
    }
    return length > 0 ? static_cast<int32_t>(picture.len) : length;
}

void PlayerFrameSource::checkStall(uint8_t channel, const kelo::video::UserKey& key, uint64_t now) {
    int64_t diff = 0;
    bool request = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto inserted = tables(channel).lastFrameTimes.emplace(key.uid, now);
        if (!inserted.second) { // the first empty poll after a start only starts the measure
            uint64_t& last = inserted.first->second;
            diff = static_cast<int64_t>(now - last);
            if (diff > static_cast<int64_t>(kKeyFrameRequestMs)) {
                last = now;
                tables(channel).lastRequestTimes[key.uid] = now;
                request = true;
            }
        }
    }
    if (request) {
        xlog::logi("[%s]: not get frame more than 1.5s, request a I Frame, diff=%d", "PlayerManager::getPlayFrame",
                   static_cast<int>(diff));
        m_host.sendFIR(key.uid, key.dt);
    }
}

void PlayerFrameSource::requestAtOnce(uint8_t channel, const kelo::video::UserKey& key, uint64_t now,
                                      const char* why) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Tables& t = tables(channel);
        auto last = t.lastRequestTimes.find(key.uid);
        if (last != t.lastRequestTimes.end() && now - last->second <= kKeyFrameRequestMs) {
            return;
        }
        t.lastRequestTimes[key.uid] = now;
        // The silence before the next request counts from this one.
        t.lastFrameTimes[key.uid] = now;
    }
    xlog::logi("[%s]: request a I Frame at once, %s, uid=%llu, channel=%d", "PlayerManager::getPlayFrame", why,
               ull(key.uid), static_cast<int>(channel));
    m_host.sendFIR(key.uid, key.dt);
}

void PlayerFrameSource::resetFrameId(uint8_t channel, uint64_t uid) {
    if (!validChannel(channel)) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    tables(channel).lastFrameIds[uid] = 0;
}

void PlayerFrameSource::forgetFrameTime(uint8_t channel, uint64_t uid) {
    if (!validChannel(channel)) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    tables(channel).lastFrameTimes.erase(uid);
    tables(channel).lastRequestTimes.erase(uid);
}

void PlayerFrameSource::clearFrameTimes(uint8_t channel) {
    if (!validChannel(channel)) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    tables(channel).lastFrameTimes.clear();
    tables(channel).lastRequestTimes.clear();
}

uint32_t PlayerFrameSource::lastFrameId(uint8_t channel, uint64_t uid) const {
    if (!validChannel(channel)) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = tables(channel).lastFrameIds.find(uid);
    return found == tables(channel).lastFrameIds.end() ? 0 : found->second;
}

bool PlayerFrameSource::hasFrameTime(uint8_t channel, uint64_t uid) const {
    if (!validChannel(channel)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    return tables(channel).lastFrameTimes.count(uid) != 0;
}

} // namespace sightkit
