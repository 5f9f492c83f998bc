// The bookkeeping companions of one member's audio buffer: the waits for missing frames, the
// talking predictor and the loss statistics.
#pragma once

#include <sightkit/video_stream.h>

#include <cstdint>
#include <map>
#include <string>

namespace kelo {
namespace video {

// Frames waited for, by sequence number; at most kMaxEntries are remembered.
class AJTWaitCtl {
public:
    static constexpr std::size_t kMaxEntries = 10;

    struct Entry {
        uint32_t seq = 0;
        uint64_t start = 0;
        uint64_t last = 0;
        uint32_t times = 0;
    };

    explicit AJTWaitCtl(const UserKey& key) : m_key(key) {}

    void wait(uint32_t seq, uint64_t now);
    // The awaited frame came in time: its wait joins the mean and is forgotten.
    void accept(uint32_t seq, uint64_t now);
    const Entry* find(uint32_t seq) const;
    std::size_t size() const { return m_entries.size(); }
    uint64_t meanWait() const { return m_meanWait; }

private:
    void trim();

    UserKey m_key;
    std::map<uint32_t, Entry> m_entries;
    uint32_t m_accepted = 0;
    uint64_t m_meanWait = 0;
};

// Whether the member is talking: frames keep coming and some recent ones are not silence.
class AJTPredict {
public:
    void update(uint64_t stamp, bool mute);
    bool isTalking(uint64_t now) const;

private:
    uint64_t m_nLastRecvStamp = 0;
    uint64_t m_nLastNonMuteStamp = 0;
};

// Loss per mille over windows of about 5 s.
class AJTStatmgr {
public:
    explicit AJTStatmgr(const UserKey& key) : m_key(key) {}

    void countPacket();
    void countLost() { ++m_uLost; }
    uint32_t getMilliLostRate();
    // {"lostRate":"<per mille>","uid":"<uid>"}
    std::string toJson();

private:
    UserKey m_key;
    uint32_t m_uLost = 0;
    uint32_t m_uPacket = 0;
    bool m_windowOpen = false;
    uint64_t m_windowStart = 0;
    uint32_t m_uLastLostRate = 0;
};

} // namespace video
} // namespace kelo
