// The manager of all jitter buffers of one Sightbuffer: one buffer per user id and channel (the
// device type takes no part in the key), every operation under one lock.
#pragma once

#include <sightbuffer/sightbuffer.h>

#include <norvicore/thread.h>

#include <atomic>
#include <cstddef>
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
    bool takeKeyFrameNeed(const UserKey& key, int channel);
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

    // What each buffer said at its last locked poll of the polls it will refuse
    // (VJTBuffer::refusal), until a packet or another change to it withdraws that; readable
    // without the lock: a poll that is surely refused returns at once, and the player threads
    // polling every few milliseconds stay off the lock the receive thread needs for packets.
    // Written only under the lock; each slot is a sequence lock, so a reader that overlaps a
    // write sees it and takes the locked way. Slots are picked by user id and channel; a buffer
    // whose slot another took last is simply not found there.
    class PollGates {
    public:
        // Under the lock: the refusal of the buffer of uid on channel.
        void publish(uint64_t uid, int channel, uint64_t from, uint64_t until);
        // Under the lock: the word of the buffer of uid on channel no longer holds (it changed,
        // or is gone). Cheap when the slot holds no word of that buffer, as on most packets.
        void forget(uint64_t uid, int channel) {
            const auto slotChannel = static_cast<uint32_t>(channel);
            Slot& slot = m_slots[slotOf(uid, slotChannel)];
            if (slot.channel.load(std::memory_order_relaxed) == slotChannel &&
                slot.uid.load(std::memory_order_relaxed) == uid) {
                write(slot, 0, 0, 0, 0);
            }
        }
        void forgetAll();
        // Without the lock: true when the buffer of uid on channel surely refuses a poll at now.
        bool refuses(uint64_t uid, uint32_t channel, uint64_t now) const;

    private:
        struct alignas(64) Slot {
            std::atomic<uint32_t> version{0}; // odd while a write is under way
            std::atomic<uint32_t> channel{0}; // 0: no buffer
            std::atomic<uint64_t> uid{0};
            std::atomic<uint64_t> from{0};
            std::atomic<uint64_t> until{0};
        };
        static constexpr std::size_t kSlots = 64;
        static std::size_t slotOf(uint64_t uid, uint32_t channel) {
            // Half the slots per channel, the user ids spread by Fibonacci hashing.
            return static_cast<std::size_t>(((uid * 0x9E3779B97F4A7C15ULL) >> 59) << 1 | (channel & 1u)) & (kSlots - 1);
        }
        void write(Slot& slot, uint64_t uid, uint32_t channel, uint64_t from, uint64_t until);

        Slot m_slots[kSlots];
    };

    BufferMap* mapOf(int channel);
    // Under the lock: tells the gates what the buffer will refuse after a change to it.
    void publish(const VJTBuffer& buffer, int channel);
    // Under the lock, after a change to buffer: raises m_keyFrameNeeds when it needs a key frame.
    void noteKeyFrameNeed(const VJTBuffer& buffer);
    void logMissingBuffer(const VideoFrame& frame, uint32_t playCount);
    void destroyAll(const char* cameraLine, const char* shareLine);

    Mutex m_mutex;
    BufferMap m_cameraBuffers;
    BufferMap m_shareBuffers;
    uint32_t m_nRecvPacketCount = 0;
    // Counted on every getFrame, also those the gates answer without the lock; read only for the
    // log lines' pace, so concurrent polls may lose a count.
    std::atomic<uint32_t> m_nPlayPacketCount{0};
    // Set under the lock when a buffer reports a broken reference chain; cleared once no buffer
    // does. Read without the lock: while it is clear, takeKeyFrameNeed answers at once.
    std::atomic<bool> m_keyFrameNeeds{false};
    PollGates m_gates;
    SightbufferConfig m_config;
};

} // namespace video
} // namespace kelo
