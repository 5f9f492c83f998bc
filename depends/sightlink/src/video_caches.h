// Caches of video datagrams.
//
// The resend cache keeps every sent datagram of the own stream, per channel and layer, so the
// proxy can ask for it again and so each complete group of ten gets its FEC parity. The receive
// cache keeps the datagrams and parity packets of every received stream so that one missing
// packet per group can be rebuilt. Both hold pooled packets and bound themselves by a capacity
// that follows the largest frame the link sends.
#pragma once

#include "fec_codec.h"
#include "video_packet.h"

#include <norvicore/thread.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace sightlink {

constexpr uint32_t kDefaultCacheCapacity = 450;

// The link's largest packet count of a sent frame (0 before any frame).
using MaxPacketsFn = std::function<uint32_t()>;

class VideoResendCache {
public:
    VideoResendCache(uint8_t channel, uint8_t layer, MaxPacketsFn maxPackets,
                     std::shared_ptr<FECCodec> codec, VideoPacketPool& pool);
    ~VideoResendCache();

    void addPacket(uint32_t seq, const uint8_t* datagram, uint32_t len);
    // A copy of the cached datagram, empty when seq is not held. With markResend the cached
    // bytes get the retransmission bit first (and keep it).
    std::string getPacket(uint32_t seq, bool markResend);
    void clear();

    size_t size();
    uint32_t capacity();

private:
    void adjustCapacity(uint32_t seq, uint32_t len);
    void encodeGroup(uint32_t endSeq);

    uint8_t m_channel;
    uint8_t m_layer;
    MaxPacketsFn m_maxPackets;
    std::shared_ptr<FECCodec> m_codec;
    VideoPacketPool& m_pool;
    Mutex m_lock;
    std::map<uint32_t, VideoPacket*> m_packets;
    uint32_t m_capacity = kDefaultCacheCapacity;
    uint64_t m_addCount = 0;
    std::vector<uint8_t> m_group; // made on first use, reused per group
};

class VideoResendCacheMgr {
public:
    VideoResendCacheMgr(MaxPacketsFn maxPackets, std::shared_ptr<FECCodec> codec,
                        VideoPacketPool& pool = VideoPacketPool::instance());
    ~VideoResendCacheMgr();

    void addPacket(uint8_t channel, uint8_t layer, uint32_t seq, const uint8_t* datagram,
                   uint32_t len);
    std::string getPacket(uint8_t channel, uint8_t layer, uint32_t seq, bool markResend);
    void clear(uint8_t channel);

private:
    VideoResendCache* find(uint8_t channel, uint8_t layer);

    MaxPacketsFn m_maxPackets;
    std::shared_ptr<FECCodec> m_codec;
    VideoPacketPool& m_pool;
    Mutex m_lock;
    std::map<uint8_t, std::map<uint8_t, std::unique_ptr<VideoResendCache>>> m_caches;
};

class VideoRecvCache {
public:
    static constexpr size_t kMaxGroups = 200;
    static constexpr size_t kMaxParity = 200;

    VideoRecvCache(MaxPacketsFn maxPackets, std::shared_ptr<FECCodec> codec, VideoPacketPool& pool);
    ~VideoRecvCache();

    void addPacket(uint32_t seq, const uint8_t* datagram, uint32_t len);
    void addFecPacket(uint32_t startSeq, uint16_t parityIndex, const uint8_t* bytes, uint32_t len);

    size_t size();
    size_t paritySize();
    bool hasParity(const std::string& key);
    uint32_t capacity();

    // "11-1": the text key of a parity packet.
    static std::string parityKey(uint32_t startSeq, uint16_t parityIndex);

private:
    void tryRecover(uint32_t seq);

    MaxPacketsFn m_maxPackets;
    std::shared_ptr<FECCodec> m_codec;
    VideoPacketPool& m_pool;
    Mutex m_lock;
    std::map<uint32_t, VideoPacket*> m_packets;
    std::map<std::string, VideoPacket*> m_parity;
    std::map<uint32_t, std::set<uint32_t>> m_groups;
    uint32_t m_capacity = kDefaultCacheCapacity;
    uint64_t m_addCount = 0;
};

class VideoRecvCacheMgr {
public:
    VideoRecvCacheMgr(MaxPacketsFn maxPackets, std::shared_ptr<FECCodec> codec,
                      VideoPacketPool& pool = VideoPacketPool::instance());
    ~VideoRecvCacheMgr();

    void addPacket(uint64_t uid, uint8_t channel, uint8_t layer, uint32_t seq,
                   const uint8_t* datagram, uint32_t len);
    void addFecPacket(uint64_t uid, uint8_t channel, uint8_t layer, uint32_t startSeq,
                      uint16_t parityIndex, const uint8_t* bytes, uint32_t len);

    // The cache of one stream, or null; for the link's tests and statistics.
    VideoRecvCache* find(uint64_t uid, uint8_t channel, uint8_t layer);
    // Drops the caches of a member's channel (every layer), their packets back to the pool: a
    // stream no longer received keeps nothing, and one received again starts a cache anew.
    void remove(uint64_t uid, uint8_t channel);

private:
    VideoRecvCache* findOrCreate(uint64_t uid, uint8_t channel, uint8_t layer, const char* caller);

    MaxPacketsFn m_maxPackets;
    std::shared_ptr<FECCodec> m_codec;
    VideoPacketPool& m_pool;
    Mutex m_lock;
    std::map<uint64_t, std::map<uint8_t, std::map<uint8_t, std::unique_ptr<VideoRecvCache>>>> m_caches;
};

} // namespace sightlink
