/*
 * Keeps copies of video datagrams at both ends of a link. The sending side answers retransmission
 * requests from its cache and hands each finished group of packets to the codec for parity. The
 * receiving side stores data and parity and posts a decode once a group lacks a single packet and
 * its parity is there. Managers create a cache at the first packet for a channel and layer, on the
 * receiving side also per uid. The bytes sit in packets borrowed from a shared pool, which must
 * outlive the caches and get back each packet they let go. Locks are taken manager first, then
 * cache.
 */
#include "video_caches.h"

#include <sightlink/pvp_protocol.h>

#include <journal/xlog.h>

#include <algorithm>
#include <cstring>

namespace sightlink {
namespace {

constexpr uint64_t kCapacityCheckEvery = 3000;
constexpr uint32_t kFramesKept = 45;
constexpr uint32_t kMinAdjustedCapacity = 200;

// Takes a pooled packet holding the bytes, or null (the packet is back in the pool) when the
// bytes are refused.
VideoPacket* pooledCopy(VideoPacketPool& pool, uint32_t seq, const uint8_t* bytes, uint32_t len,
                        uint32_t isFec) {
    // The packet is out of the pool from here on, so a refused or empty one has to be returned or
    // the pool loses it.
    VideoPacket* packet = pool.getFree();
    if (!packet->assign(seq, bytes, len, isFec) || packet->len == 0) {
        pool.free(packet);
        return nullptr;
    }
    return packet;
}

// New capacity every 3000th add: 45 frames of the largest sent frame, when that is above 200.
bool nextCapacity(uint64_t addCount, const MaxPacketsFn& maxPackets, uint32_t& capacity) {
    // Callers increment the count first, so the first check comes with the 3000th add. Without a
    // function the capacity stays as it is.
    if (addCount % kCapacityCheckEvery != 0 || !maxPackets)
        return false;
    // A largest frame of 12 packets gives 540. One of 4 gives 180, which is not above 200, so the
    // current capacity stays instead of falling to 180.
    const uint32_t wanted = maxPackets() * kFramesKept;
    if (wanted <= kMinAdjustedCapacity)
        return false;
    capacity = wanted;
    return true;
}

// Parity covers each packet as first sent. A re-sent copy differs from it only in bit 27 of the
// flags word (the retransmission mark), which a cached packet may carry on either side, so every
// data share is taken with that bit cleared.
void clearResendMark(uint8_t* share, uint32_t len) {
    // Bit 27 is bit 3 of the word's highest byte (27 = 3 * 8 + 3), hence the mask 0x08: a byte of
    // 0x4A becomes 0x42.
    constexpr uint32_t kFlagsByte = protocol::video::kPvpHeaderSize + 46;
    if (len > kFlagsByte)
        share[kFlagsByte] = static_cast<uint8_t>(share[kFlagsByte] & ~0x08u);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// VideoResendCache

VideoResendCache::VideoResendCache(uint8_t channel, uint8_t layer, MaxPacketsFn maxPackets,
                                   std::shared_ptr<FECCodec> codec, VideoPacketPool& pool)
    : m_channel(channel), m_layer(layer), m_maxPackets(std::move(maxPackets)),
      m_codec(std::move(codec)), m_pool(pool) {}

VideoResendCache::~VideoResendCache() {
    xlog::logi("[%s]: dealloc.", "VideoResendCache::~VideoResendCache");
    // The map holds plain pointers, so without this the packets would not return to the pool.
    clear();
}

void VideoResendCache::addPacket(uint32_t seq, const uint8_t* datagram, uint32_t len) {
    AutoLockWrap guard(&m_lock);
    // Comes before the duplicate check, so repeated sequence numbers count towards the 3000 too.
    // The maxPackets function runs with this lock held and must not wait for a thread that wants
    // the cache.
    adjustCapacity(seq, len);
    if (m_packets.count(seq)) {
        xlog::logi("[%s]: video packet already exist. channel=%u, layer=%u, seq=%u",
                   "VideoResendCache::addPacket", m_channel, m_layer, seq);
        return;
    }
    // Copied before anything is evicted, so a refused datagram does not cost a cached one.
    VideoPacket* packet = pooledCopy(m_pool, seq, datagram, len, 0);
    if (packet == nullptr)
        return;
    // One goes out for one that comes in. After the capacity is lowered the cache therefore stops
    // growing but keeps its present size.
    if (!m_packets.empty() && m_packets.size() >= m_capacity) {
        m_pool.free(m_packets.begin()->second);
        m_packets.erase(m_packets.begin());
    }
    m_packets[seq] = packet;
    // A sequence number divisible by the group size closes a group, so the group's other packets
    // must have been added by then. The lower bound also keeps out 0, which is divisible too but
    // whose group start would wrap below zero.
    if (seq > 9 && seq % kFecGroupSize == 0)
        encodeGroup(seq);
}

void VideoResendCache::adjustCapacity(uint32_t seq, uint32_t len) {
    if (nextCapacity(++m_addCount, m_maxPackets, m_capacity)) {
        xlog::logi("[%s]: video resend cache add packet, seq=%d, len=%d, expectedFrames=%d",
                   "VideoResendCache::addPacket", seq, len, m_capacity);
    }
}

// Expects m_lock to be held, since it reads m_packets and reuses m_group. Without a codec no
// parity is made and the cache serves retransmissions only.
void VideoResendCache::encodeGroup(uint32_t endSeq) {
    if (!m_codec)
        return;
    if (m_group.empty()) {
        xlog::logi("[%s]: fec enableed, create fec buffer, size=%d", "VideoResendCache::addPacket",
                   kFecGroupBytes);
        m_group.resize(kFecGroupBytes);
    }
    // The buffer is reused, so the last group's bytes must go. A packet shorter than its share
    // ends in zeros, and tryRecover() pads the same way; padding that differed between the two
    // ends would rebuild wrong bytes.
    std::fill(m_group.begin(), m_group.end(), 0);
    const uint32_t startSeq = endSeq - (kFecGroupSize - 1);
    for (uint32_t seq = startSeq; seq <= endSeq; ++seq) {
        auto found = m_packets.find(seq);
        if (found == m_packets.end()) {
            xlog::loge("[%s]: fec: packet is not exist in cached m_mapFrames, currentSeq=%u, seq=%u, "
                       "endSeq=%u, m_mapFrames.size=%u",
                       "VideoResendCache::addPacket", endSeq, seq, endSeq,
                       static_cast<unsigned>(m_packets.size()));
            continue;
        }
        const VideoPacket* packet = found->second;
        if (packet->len > kFecShareSize) {
            // Never past the slot: such a datagram cannot be protected and is left out.
            xlog::loge("[%s]: fec: packet longer than a share, seq=%u, len=%u",
                       "VideoResendCache::addPacket", seq, packet->len);
            continue;
        }
        // The slot follows from the sequence number, not from how many packets were found: with
        // 1300-byte shares startSeq + 2 goes to byte 2600 even when startSeq + 1 is missing.
        uint8_t* slot = &m_group[(seq - startSeq) * kFecShareSize];
        std::memcpy(slot, packet->data.get(), packet->len);
        clearResendMark(slot, packet->len);
    }
    m_codec->postEncode(m_channel, m_layer, startSeq, endSeq, m_group);
}

std::string VideoResendCache::getPacket(uint32_t seq, bool markResend) {
    AutoLockWrap guard(&m_lock);
    auto found = m_packets.find(seq);
    if (found == m_packets.end())
        return std::string();
    VideoPacket* packet = found->second;
    char* bytes = reinterpret_cast<char*>(packet->data.get());
    // The mark is set in the cached bytes themselves, so later calls return it too, even with
    // markResend false. A datagram that cannot be marked yields the same empty string as a missing
    // one.
    if (markResend && !protocol::video::markVideoResend(bytes, packet->len)) {
        xlog::loge("[%s]: cached packet is no video datagram, seq=%u, len=%u",
                   "VideoResendCache::getPacket", seq, packet->len);
        return std::string();
    }
    return std::string(bytes, packet->len);
}

void VideoResendCache::clear() {
    AutoLockWrap guard(&m_lock);
    // Capacity and add count are left alone, so a cleared cache goes on with the size it had
    // worked out.
    for (auto& entry : m_packets)
        m_pool.free(entry.second);
    m_packets.clear();
}

size_t VideoResendCache::size() {
    AutoLockWrap guard(&m_lock);
    return m_packets.size();
}

uint32_t VideoResendCache::capacity() {
    AutoLockWrap guard(&m_lock);
    return m_capacity;
}

// ---------------------------------------------------------------------------------------------
// VideoResendCacheMgr

VideoResendCacheMgr::VideoResendCacheMgr(MaxPacketsFn maxPackets, std::shared_ptr<FECCodec> codec,
                                         VideoPacketPool& pool)
    : m_maxPackets(std::move(maxPackets)), m_codec(std::move(codec)), m_pool(pool) {}

VideoResendCacheMgr::~VideoResendCacheMgr() {
    xlog::logi("[%s]: delete video resend cache mgr, enter", "VideoResendCacheMgr::~VideoResendCacheMgr");
    // Emptied here rather than with the members, so the log lines of the caches fall between the
    // manager's two. It takes no lock: no other thread may still be using the manager.
    m_caches.clear();
    xlog::logi("[%s]: delete video resend cache mgr, exit", "VideoResendCacheMgr::~VideoResendCacheMgr");
}

void VideoResendCacheMgr::addPacket(uint8_t channel, uint8_t layer, uint32_t seq,
                                    const uint8_t* datagram, uint32_t len) {
    AutoLockWrap guard(&m_lock);
    std::unique_ptr<VideoResendCache>& cache = m_caches[channel][layer];
    if (!cache) {
        xlog::logi("[%s]: add cache for channel/layor=%d/%d", "VideoResendCacheMgr::addPacket",
                   channel, layer);
        cache.reset(new VideoResendCache(channel, layer, m_maxPackets, m_codec, m_pool));
    }
    // The manager's lock is still held while the cache takes its own. Code that took the two in
    // the opposite order could deadlock.
    cache->addPacket(seq, datagram, len);
}

// Expects the caller to hold m_lock. It uses find() instead of operator[], so asking for an
// unknown channel creates no entry; the map keeps ownership of the result.
VideoResendCache* VideoResendCacheMgr::find(uint8_t channel, uint8_t layer) {
    auto byChannel = m_caches.find(channel);
    if (byChannel == m_caches.end()) {
        xlog::logw("[%s]: can not find the layer_2_cache_map_t, return NULL. channel=%d, layer=%d",
                   "VideoResendCacheMgr::getPacket", channel, layer);
        return nullptr;
    }
    auto byLayer = byChannel->second.find(layer);
    if (byLayer == byChannel->second.end()) {
        xlog::logw("[%s]: can not find VideoResendCache. return NULL. channel=%d, layer=%d",
                   "VideoResendCacheMgr::getPacket", channel, layer);
        return nullptr;
    }
    return byLayer->second.get();
}

std::string VideoResendCacheMgr::getPacket(uint8_t channel, uint8_t layer, uint32_t seq,
                                           bool markResend) {
    AutoLockWrap guard(&m_lock);
    VideoResendCache* cache = find(channel, layer);
    if (cache == nullptr) {
        xlog::logw("[%s]: can not find VideoResendCache, channel=%u, layer=%u, seq=%u",
                   "VideoResendCacheMgr::getPacket", channel, layer, seq);
        return std::string();
    }
    return cache->getPacket(seq, markResend);
}

void VideoResendCacheMgr::clear(uint8_t channel) {
    AutoLockWrap guard(&m_lock);
    auto byChannel = m_caches.find(channel);
    if (byChannel == m_caches.end()) {
        xlog::logi("[%s]: clear cache, not exist for channel=%d", "VideoResendCacheMgr::clear", channel);
        return;
    }
    xlog::logi("[%s]: clear cache, channel=%d", "VideoResendCacheMgr::clear", channel);
    // The caches are emptied but not erased, so the next addPacket() for this channel refills
    // them.
    for (auto& entry : byChannel->second)
        entry.second->clear();
}

// ---------------------------------------------------------------------------------------------
// VideoRecvCache

VideoRecvCache::VideoRecvCache(MaxPacketsFn maxPackets, std::shared_ptr<FECCodec> codec,
                               VideoPacketPool& pool)
    : m_maxPackets(std::move(maxPackets)), m_codec(std::move(codec)), m_pool(pool) {}

VideoRecvCache::~VideoRecvCache() {
    // Both maps hold pool packets and must be returned; m_groups holds sequence numbers only.
    for (auto& entry : m_packets)
        m_pool.free(entry.second);
    for (auto& entry : m_parity)
        m_pool.free(entry.second);
}

std::string VideoRecvCache::parityKey(uint32_t startSeq, uint16_t parityIndex) {
    // The dash keeps pairs apart: 12 with 11 gives "12-11" and 121 with 1 gives "121-1", which
    // would both read "1211" without it.
    return std::to_string(startSeq) + "-" + std::to_string(parityIndex);
}

void VideoRecvCache::addPacket(uint32_t seq, const uint8_t* datagram, uint32_t len) {
    AutoLockWrap guard(&m_lock);
    if (nextCapacity(++m_addCount, m_maxPackets, m_capacity)) {
        xlog::logi("[%s]: video recv cache add packet, seq=%d, len=%d, expectedFrames=%d",
                   "VideoRecvStreamCache::addPacket", seq, len, m_capacity);
    }
    if (m_packets.count(seq))
        return;
    VideoPacket* packet = pooledCopy(m_pool, seq, datagram, len, 0);
    if (packet == nullptr)
        return;
    if (!m_packets.empty() && m_packets.size() >= m_capacity) {
        m_pool.free(m_packets.begin()->second);
        m_packets.erase(m_packets.begin());
    }
    m_packets[seq] = packet;
    // Trimmed before the insertion below, so up to kMaxGroups + 1 groups can exist.
    if (m_groups.size() > kMaxGroups)
        m_groups.erase(m_groups.begin());
    m_groups[fecGroupStart(seq)].insert(seq);
    tryRecover(seq);
}

void VideoRecvCache::addFecPacket(uint32_t startSeq, uint16_t parityIndex, const uint8_t* bytes,
                                  uint32_t len) {
    if (len != kFecShareSize) {
        // A parity share of another size cannot be decoded with the group's 1300-byte slots.
        xlog::loge("[%s]: fec: parity of wrong length dropped, startSeq=%u, len=%u",
                   "VideoRecvStreamCache::addFecPacket", startSeq, len);
        return;
    }
    AutoLockWrap guard(&m_lock);
    VideoPacket* packet = pooledCopy(m_pool, startSeq, bytes, len, 1);
    if (packet == nullptr)
        return;
    const std::string key = parityKey(startSeq, parityIndex);
    // A share that arrives again replaces the stored one, whose packet goes back to the pool. The
    // map does not grow then, so no other entry has to make room.
    auto existing = m_parity.find(key);
    if (existing != m_parity.end()) {
        m_pool.free(existing->second);
        m_parity.erase(existing);
    } else if (m_parity.size() >= kMaxParity) {
        m_pool.free(m_parity.begin()->second);
        m_parity.erase(m_parity.begin());
    }
    m_parity[key] = packet;
    tryRecover(startSeq);
}

// Expects m_lock to be held. Both add methods call it, because either a data packet or the parity
// can be the last piece needed.
void VideoRecvCache::tryRecover(uint32_t seq) {
    const uint32_t start = fecGroupStart(seq);
    auto group = m_groups.find(start);
    // Goes on only with exactly one packet missing: a complete group needs no repair, and one
    // parity share cannot replace two packets. A packet that is merely late is rebuilt as well if
    // the parity is already there, since the group passes through this count before it is
    // complete.
    if (group == m_groups.end() || group->second.size() != kFecGroupSize - 1)
        return;
    auto parity = m_parity.find(parityKey(start, 1));
    if (parity == m_parity.end() || !m_codec)
        return;

    // Keyed by place in the group: start + 3 is share 3, and parity takes the place after the last
    // data share, kFecGroupSize. The missing packet shows as a gap in the keys.
    std::map<size_t, std::vector<uint8_t>> shares;
    for (uint32_t s = start; s < start + kFecGroupSize; ++s) {
        auto found = m_packets.find(s);
        if (found == m_packets.end())
            continue;
        const VideoPacket* packet = found->second;
        if (packet->len > kFecShareSize) {
            // Never copied past its slot: the group cannot be rebuilt.
            xlog::loge("[%s]: fec: packet longer than a share, seq=%u, len=%u",
                       "VideoRecvStreamCache::addPacket", s, packet->len);
            return;
        }
        std::vector<uint8_t> share(kFecShareSize, 0);
        std::memcpy(share.data(), packet->data.get(), packet->len);
        clearResendMark(share.data(), packet->len);
        shares[s - start] = std::move(share);
    }
    if (shares.size() < kFecGroupSize) {
        const VideoPacket* packet = parity->second;
        shares[kFecGroupSize] = std::vector<uint8_t>(packet->data.get(), packet->data.get() + packet->len);
    }
    // Evicting a packet does not take its number out of the group's set, so the set can count
    // packets that are gone. The shares are therefore counted again before decoding.
    if (shares.size() != kFecGroupSize) {
        xlog::loge("[%s]: fec: decoded packets count is not correct, count = %d",
                   "VideoRecvStreamCache::addPacket", static_cast<int>(shares.size()));
        return;
    }
    xlog::logi("[%s]: fec: already recv enough packets, try to fec. startSeq=%u",
               "VideoRecvStreamCache::addPacket", start);
    m_codec->postDecode(std::move(shares));
}

size_t VideoRecvCache::size() {
    AutoLockWrap guard(&m_lock);
    return m_packets.size();
}

size_t VideoRecvCache::paritySize() {
    AutoLockWrap guard(&m_lock);
    return m_parity.size();
}

bool VideoRecvCache::hasParity(const std::string& key) {
    AutoLockWrap guard(&m_lock);
    return m_parity.count(key) != 0;
}

uint32_t VideoRecvCache::capacity() {
    AutoLockWrap guard(&m_lock);
    return m_capacity;
}

// ---------------------------------------------------------------------------------------------
// VideoRecvCacheMgr

VideoRecvCacheMgr::VideoRecvCacheMgr(MaxPacketsFn maxPackets, std::shared_ptr<FECCodec> codec,
                                     VideoPacketPool& pool)
    : m_maxPackets(std::move(maxPackets)), m_codec(std::move(codec)), m_pool(pool) {}

VideoRecvCacheMgr::~VideoRecvCacheMgr() = default;

// Expects the caller to hold m_lock. The caller argument only names the public method in the log
// line.
VideoRecvCache* VideoRecvCacheMgr::findOrCreate(uint64_t uid, uint8_t channel, uint8_t layer,
                                                const char* caller) {
    std::unique_ptr<VideoRecvCache>& cache = m_caches[uid][channel][layer];
    if (!cache) {
        xlog::logi("[%s]: add cache for uid/channel/layor=%llu/%d/%d", caller,
                   static_cast<unsigned long long>(uid), channel, layer);
        cache.reset(new VideoRecvCache(m_maxPackets, m_codec, m_pool));
    }
    return cache.get();
}

void VideoRecvCacheMgr::addPacket(uint64_t uid, uint8_t channel, uint8_t layer, uint32_t seq,
                                  const uint8_t* datagram, uint32_t len) {
    AutoLockWrap guard(&m_lock);
    // The cache is used under the manager's lock, so remove() cannot destroy it in the middle of
    // the call.
    findOrCreate(uid, channel, layer, "VideoRecvCacheMgr::addPacket")->addPacket(seq, datagram, len);
}

void VideoRecvCacheMgr::addFecPacket(uint64_t uid, uint8_t channel, uint8_t layer,
                                     uint32_t startSeq, uint16_t parityIndex, const uint8_t* bytes,
                                     uint32_t len) {
    AutoLockWrap guard(&m_lock);
    // Parity may be the first thing to arrive for a stream, so this path creates the cache too.
    findOrCreate(uid, channel, layer, "VideoRecvCacheMgr::addFecPacket")
        ->addFecPacket(startSeq, parityIndex, bytes, len);
}

void VideoRecvCacheMgr::remove(uint64_t uid, uint8_t channel) {
    // Declared outside the locked block, so the removed caches are destroyed when the method
    // returns. Handing all their packets back to the pool then does not hold up other users of the
    // manager.
    std::map<uint8_t, std::unique_ptr<VideoRecvCache>> dropped;
    {
        AutoLockWrap guard(&m_lock);
        auto byUid = m_caches.find(uid);
        if (byUid == m_caches.end())
            return;
        auto byChannel = byUid->second.find(channel);
        if (byChannel == byUid->second.end())
            return;
        dropped = std::move(byChannel->second);
        byUid->second.erase(byChannel);
        // The uid's entry goes with its last channel, so no empty maps pile up.
        if (byUid->second.empty())
            m_caches.erase(byUid);
    }
    xlog::logi("[%s]: drop %zu cache(s) of uid/channel=%llu/%d", "VideoRecvCacheMgr::remove", dropped.size(),
               static_cast<unsigned long long>(uid), channel);
}

// The pointer is used after the lock is released, so it is valid only until remove() is called for
// the same uid and channel or the manager is destroyed. An unknown stream gives null and creates
// nothing.
VideoRecvCache* VideoRecvCacheMgr::find(uint64_t uid, uint8_t channel, uint8_t layer) {
    AutoLockWrap guard(&m_lock);
    auto byUid = m_caches.find(uid);
    if (byUid == m_caches.end())
        return nullptr;
    auto byChannel = byUid->second.find(channel);
    if (byChannel == byUid->second.end())
        return nullptr;
    auto byLayer = byChannel->second.find(layer);
    return byLayer == byChannel->second.end() ? nullptr : byLayer->second.get();
}

} // namespace sightlink
