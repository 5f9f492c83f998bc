// The manager of all jitter buffers of one Sightbuffer: one buffer per user id and channel (the
// device type takes no part in the key), every operation under one lock.
#pragma once

#include <sightbuffer/sightbuffer.h>

#include <norvicore/thread.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace kelo {
namespace video {

class VJTBuffer;

class VJTMgr {
public:
    VJTMgr();
    ~VJTMgr();
    VJTMgr(const VJTMgr&) = delete;
    VJTMgr& operator=(const VJTMgr&) = delete;

    void init(const SightbufferConfig& config);
    void removeUser(const UserKey& key, int channel);
    void addPacket(const VideoStreamPacket& packet);
    bool getFrame(uint64_t now, VideoFrame* frame);
    void setNetStatus(const UserKey& key, int status, int rtt);
    int getNetLevel(const UserKey& key, int channel);
    void reset();

    // The settings in force after init's minimums.
    SightbufferConfig config();
    std::size_t bufferCount(int channel);

private:
    // The buffers of one channel: owned in uid order, and found by uid through an open-addressing
    // table, so the per-packet and per-call lookup touches one or two cache lines.
    class BufferMap {
    public:
        using Owned = std::map<uint64_t, std::unique_ptr<VJTBuffer>>;

        // The buffer of uid; null when there is none.
        VJTBuffer* find(uint64_t uid) const;
        void insert(uint64_t uid, std::unique_ptr<VJTBuffer> buffer);
        void erase(uint64_t uid);
        void clear();
        std::size_t size() const { return m_owned.size(); }
        const Owned& owned() const { return m_owned; }
        Owned& owned() { return m_owned; }

    private:
        struct Entry {
            uint64_t uid = 0;
            VJTBuffer* buffer = nullptr; // null: a free entry
        };
        std::size_t home(uint64_t uid) const;
        void rebuild(std::size_t capacity);

        Owned m_owned;
        std::vector<Entry> m_table;
    };

    BufferMap* mapOf(int channel);
    void logMissingBuffer(const VideoFrame& frame);
    void destroyAll(const char* cameraLine, const char* shareLine);

    Mutex m_mutex;
    BufferMap m_cameraBuffers;
    BufferMap m_shareBuffers;
    uint32_t m_nRecvPacketCount = 0;
    uint32_t m_nPlayPacketCount = 0;
    SightbufferConfig m_config;
};

} // namespace video
} // namespace kelo
