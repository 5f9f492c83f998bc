/*
 * Gives each frame to the decoder of its user and channel, and takes decoders down while other
 * threads may still be decoding. decode finds its slot under the manager's lock, lets that lock go
 * and then works under the slot's own lock. The close methods first take slots out of the map,
 * then pass them to releaseSlots, which locks them one at a time. The two kinds of lock are not
 * held together, so a slow decode does not hold up the map.
 */
#include "video_decoder_mgr.h"

#include <journal/xlog.h>
#include <sightpress/sightpress.h>

#include <climits>
#include <vector>

namespace sightkit {

using kelo::video::IVideoDecoder;

// One decoder and the lock held across its use. closed marks a slot taken out of the map: a
// decode that reached it before the close finds it so and gives up.
struct VideoDecoderMgr::Slot {
    std::mutex lock;
    IVideoDecoder* decoder = nullptr;
    bool closed = false;
};

// The codec is fixed to H.264 here. A decoder goes back through the factory that made it, so it
// must not be deleted directly.
DecoderFactory DecoderFactory::codecLayer() {
    return DecoderFactory{
        [](const UserKey& key) { return kelo::video::SightpressFactory::CreateVideoDecoder(kelo::video::kVideoCodecH264, key); },
        [](IVideoDecoder* decoder) { kelo::video::SightpressFactory::ReleaseVideoDecoder(decoder); }};
}

VideoDecoderMgr::VideoDecoderMgr(DecoderFactory factory) : m_factory(std::move(factory)) {}

VideoDecoderMgr::~VideoDecoderMgr() {
    xlog::logi("[%s]:  dealloc", "VideoDecoderMgr::~VideoDecoderMgr");
    closeAll();
}

int32_t VideoDecoderMgr::decode(int32_t* outType, const UserKey& key, uint8_t channel, const uint8_t* data,
                                uint32_t len, uint32_t width, uint32_t height, uint8_t* out, int32_t* outSize,
                                int32_t frameType) {
    std::shared_ptr<Slot> slot;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bReleased) {
            xlog::logi("[%s]: decoder mgr is already released. return directly.", "VideoDecoderMgr::decode");
            return 0;
        }
        // Both look-ups insert what they do not find, so a user's first frame on channel 1 adds
        // the user and an empty slot pointer, which is filled just below.
        std::shared_ptr<Slot>& entry = m_decoders[key][channel];
        if (!entry) {
            entry = std::make_shared<Slot>();
        }
        // This copy keeps the slot alive once the lock is gone, even if a close erases the map
        // entry before the decode ends.
        slot = entry;
    }
    // The decoder takes ints, and larger values would not fit the casts below.
    if (len > INT_MAX || width > INT_MAX || height > INT_MAX || !outSize) {
        return 0;
    }
    std::lock_guard<std::mutex> use(slot->lock);
    if (slot->closed) {
        return 0;
    }
    if (!slot->decoder) {
        slot->decoder = m_factory.create(key); // a failure is tried again on the next frame
        if (!slot->decoder) {
            return 0;
        }
    }
    const int result = slot->decoder->decode(outType, data, static_cast<int>(len), static_cast<int>(width),
                                             static_cast<int>(height), out, outSize, frameType);
    return result;
}

void VideoDecoderMgr::releaseSlots(const UserKey& key, Slots& slots, const char* method, const char* line) {
    for (auto& entry : slots) {
        Slot& slot = *entry.second;
        std::lock_guard<std::mutex> use(slot.lock); // waits for a decode in progress
        // A decode that copied the slot pointer earlier may be waiting for this lock. Without the
        // mark it would find a null decoder and make a new one in a slot that has left the map,
        // where no later close could reach it.
        slot.closed = true;
        if (slot.decoder) {
            m_factory.release(slot.decoder);
            slot.decoder = nullptr;
        }
        xlog::logi(line, method, key.toString().c_str(), static_cast<unsigned>(entry.first));
    }
}

void VideoDecoderMgr::close(const UserKey& key) {
    xlog::logi("[%s]: close decoder, uid=%s", "VideoDecoderMgr::close", key.toString().c_str());
    Slots slots;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto user = m_decoders.find(key);
        if (user != m_decoders.end()) {
            slots.swap(user->second);
            m_decoders.erase(user);
        }
    }
    if (!slots.empty()) {
        xlog::logi("[%s]: try to delete decoder.", "VideoDecoderMgr::close");
    }
    releaseSlots(key, slots, "VideoDecoderMgr::close", "[%s]:  close video decoder. uid=%s, streamType:%u");
    xlog::logi("[%s]: exit.", "VideoDecoderMgr::close");
}

void VideoDecoderMgr::close(const UserKey& key, uint8_t channel) {
    Slots slots;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto user = m_decoders.find(key);
        if (user == m_decoders.end()) {
            return;
        }
        auto slot = user->second.find(channel);
        if (slot == user->second.end()) {
            return;
        }
        slots.insert(*slot);
        user->second.erase(slot);
        // A user without channels is not kept: with channels 1 and 2 present, userCount still
        // counts the user after the first close and no longer after the second.
        if (user->second.empty()) {
            m_decoders.erase(user);
        }
    }
    releaseSlots(key, slots, "VideoDecoderMgr::close", "[%s]:  close video decoder. uid=%s, streamType:%u");
}

void VideoDecoderMgr::closeAll() {
    xlog::logi("[%s]: close all decoder, enter.", "VideoDecoderMgr::closeAll");
    std::map<UserKey, Slots> all;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the same lock as the swap, so a decode either has its slot in the swapped map
        // or is turned away, and the emptied map stays empty.
        m_bReleased = true;
        all.swap(m_decoders);
    }
    for (auto& user : all) {
        releaseSlots(user.first, user.second, "VideoDecoderMgr::closeAll",
                     "[%s]:  close all video decoder. uid=%s, streamType:%u");
    }
    xlog::logi("[%s]: exit.", "VideoDecoderMgr::closeAll");
}

std::size_t VideoDecoderMgr::userCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_decoders.size();
}

std::size_t VideoDecoderMgr::decoderCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t count = 0;
    for (const auto& user : m_decoders) {
        count += user.second.size();
    }
    return count;
}

} // namespace sightkit
