/*
 * Keeps one ordered map of frame ids per stream, so that trimming, look-up and dropping a whole
 * channel all rest on key order.
 */
#include "video_delay_stat.h"

#include <journal/xlog.h>

namespace sightkit {

void VideoDelayStat::addStamp(uint64_t uid, uint8_t channel, uint32_t layer, uint32_t frameId, uint64_t stamp) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto& frames = m_stamps[StreamKey(uid, channel, static_cast<uint8_t>(layer))];
    frames.emplace(frameId, stamp); // a frame already recorded keeps its first stamp
    if (frames.size() > kMaxFrames) {
        // The map is ordered by frame id, so the lowest id goes, whatever the order of arrival:
        // with 1 to 2000 recorded, adding 2001 drops 1.
        frames.erase(frames.begin());
    }
}

uint64_t VideoDelayStat::getStamp(uint64_t uid, uint8_t channel, uint32_t layer, uint32_t frameId) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto stream = m_stamps.find(StreamKey(uid, channel, static_cast<uint8_t>(layer)));
        if (stream != m_stamps.end()) {
            auto frame = stream->second.find(frameId);
            if (frame != stream->second.end()) {
                return frame->second;
            }
        }
    }
    xlog::logi("[%s]: can not find the stamp for %llu-%u-%u-%u", "VideoDelayStat::getStamp",
               static_cast<unsigned long long>(uid), static_cast<unsigned>(channel), layer, frameId);
    return 0;
}

void VideoDelayStat::forget(uint64_t uid, uint8_t channel) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Layer 0 is the lowest key of a channel and its layers lie side by side: for uid 7, channel 1
    // the loop erases (7,1,0) and (7,1,2) and stops at (7,2,0).
    for (auto it = m_stamps.lower_bound(StreamKey(uid, channel, 0));
         it != m_stamps.end() && std::get<0>(it->first) == uid && std::get<1>(it->first) == channel;) {
        it = m_stamps.erase(it);
    }
}

std::size_t VideoDelayStat::frameCount(uint64_t uid, uint8_t channel, uint32_t layer) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto stream = m_stamps.find(StreamKey(uid, channel, static_cast<uint8_t>(layer)));
    return stream == m_stamps.end() ? 0 : stream->second.size();
}

} // namespace sightkit
