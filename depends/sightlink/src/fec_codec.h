// FEC of the video streams: one parity packet per group of ten consecutive sequence numbers.
//
// Data share i of a group (i = 0..9) is the whole datagram of seq g + i in a 1300-byte slot,
// zero-padded; share 10 is the parity. Coding runs on the link's worker: the tasks own copies of
// the bytes and hold the coder by a shared pointer and the link by a weak one, so a link that
// is destroyed meanwhile is never touched.
#pragma once

#include <fec/fec_code.h>
#include <norvicore/thread.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sightlink {

constexpr uint32_t kFecGroupSize = 10;
constexpr uint32_t kFecShareSize = 1300;
constexpr uint32_t kFecGroupBytes = kFecGroupSize * kFecShareSize;

// First sequence number of the group that holds seq: 1..10, 11..20, ...
inline uint32_t fecGroupStart(uint32_t seq) {
    return (seq - 1) / kFecGroupSize * kFecGroupSize + 1;
}

// Queues a task on the link's worker ("sightlinkworker"); tests run them by hand. It must never
// run the task inline: the caches post while holding their locks, and a rebuilt datagram comes
// back into them.
using TaskPoster = std::function<void(const char* name, std::function<void()> task)>;

// What the coder needs of its link.
class IFecListener {
public:
    virtual ~IFecListener() = default;
    // Session and own identity for the parity packets: sid, uid, dt.
    virtual void fecIdentity(uint64_t& sid, uint64_t& uid, uint16_t& dt) = 0;
    // A parity datagram for the send queue; it counts toward the next sender report.
    virtual void onFecParity(const std::string& datagram) = 0;
    // A rebuilt video datagram, to be received like one from the network.
    virtual void onFecRecovered(const char* datagram, uint32_t len) = 0;
};

class FECCodec : public std::enable_shared_from_this<FECCodec> {
public:
    static std::shared_ptr<FECCodec> create(std::weak_ptr<IFecListener> listener,
                                            TaskPoster post);
    ~FECCodec();

    // Posts "fecencodetask" with a copy of the group buffer (kFecGroupBytes bytes).
    void postEncode(uint8_t channel, uint8_t layer, uint32_t startSeq, uint32_t endSeq,
                    std::vector<uint8_t> group);
    // Posts "fecdeocdetask" with the shares (index -> kFecShareSize bytes).
    void postDecode(std::map<size_t, std::vector<uint8_t>> shares);

    // The coding itself, on the worker.
    void encode(uint8_t channel, uint8_t layer, uint32_t startSeq, uint32_t endSeq,
                const std::vector<uint8_t>& group);
    void decode(const std::map<size_t, std::vector<uint8_t>>& shares);

    uint32_t recoveredCount();

private:
    FECCodec(std::weak_ptr<IFecListener> listener, TaskPoster post);
    // sibling: a data share of the same group that arrived, to hold the rebuilt one against.
    void deliverRebuilt(size_t index, const uint8_t* share, size_t size, const uint8_t* sibling);

    std::weak_ptr<IFecListener> m_listener;
    TaskPoster m_post;
    fec::fec_code m_code;
    Mutex m_lock; // the count
    uint32_t m_fecCount = 0;
};

} // namespace sightlink
