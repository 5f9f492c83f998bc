// Loss detection of received audio streams and the send cache that answers resend requests.
//
// Receiver side: each sender's sequence numbers are watched as datagrams arrive; missing numbers
// are asked for again at a pace set by the RTT, given up after five tries or when they fall too
// far behind, and then counted lost for quality rating. Sender side: the last sent packets are
// kept so that requests from the proxy and from peers can be answered.
//
// Sequence numbers are 32-bit and wrap around. Inside a checker they are extended to 64 bits
// relative to the first number seen, so "older" is always "smaller" in its map and a wrap-around
// is an ordinary step. Times are monotonic milliseconds.
#pragma once

#include <norvicore/thread.h>
#include <sightkit/video_stream.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tonelink {

using kelo::video::UserKey;

// Counter names of one sender kept by the statistics instance.
extern const char* const kStatLost;
extern const char* const kStatResendReceive;
extern const char* const kStatResendExpire;

// What loss detection needs of the rest of the library (the proxy link implements it). Called
// under the lost manager's lock from the socket thread, the worker or the engine's thread.
class ILossContext {
public:
    virtual ~ILossContext() = default;
    // The link's smoothed RTT in ms and its reset.
    virtual uint32_t smoothedRtt() = 0;
    virtual void resetRtt() = 0;
    // One count of a sender's statistics counter.
    virtual void countStat(const UserKey& sender, const char* name) = 0;
    // A missing number given up or trimmed: lost for quality rating.
    virtual void onLostGivenUp(const UserKey& sender, uint32_t seq) = 0;
};

class TonelinkLostChecker {
public:
    static constexpr std::size_t kMaxEntries = 50;     // missing numbers kept per sender
    static constexpr std::size_t kMaxPerRequest = 10;  // numbers asked for at once
    static constexpr uint32_t kMaxTimes = 5;           // requests per number
    static constexpr uint32_t kOutOfRange = 100;       // farther numbers are not gaps
    static constexpr uint32_t kResetSteps = 5;         // out-of-range numbers in a row that reset

    struct Entry {
        uint64_t first = 0; // found missing
        uint64_t last = 0;  // last asked for
        uint32_t times = 0;
    };

    TonelinkLostChecker(ILossContext& context, const UserKey& sender);

    // A packet arrived: a missing number that came late leaves the map.
    void recvLost(uint32_t seq, uint64_t now);
    // Follows the sequence; true when numbers are missing.
    bool checkLost(uint32_t seq, uint64_t now);
    // The numbers to ask for now, oldest first, at most kMaxPerRequest.
    void getLostSeq(uint64_t now, std::vector<uint32_t>& out);
    void reset();

    // The pause between two requests for one number: RTT + 20 ms, within 40..100 ms.
    static uint64_t repeatInterval(uint32_t smoothedRtt);

    std::vector<uint32_t> missing() const; // oldest first
    bool hasLast() const { return m_hasLast; }
    uint32_t lastRecvSeq() const { return static_cast<uint32_t>(m_lastExt); }
    uint32_t resetSteps() const { return m_resetSteps; }
    const Entry* entry(uint32_t seq) const;

private:
    bool extend(uint32_t seq, uint64_t& ext) const;
    void countOutOfRange(uint32_t seq);
    void addGap(uint64_t fromExt, uint64_t toExt, uint64_t now);
    void giveUp(std::map<uint64_t, Entry>::iterator it);
    void trim();

    ILossContext& m_context;
    UserKey m_sender;
    bool m_hasLast = false;
    uint64_t m_lastExt = 0;
    uint32_t m_resetSteps = 0;
    std::map<uint64_t, Entry> m_resend; // extended seq -> entry
};

// The checkers of every sender, under one lock (socket thread checks, worker and engine reset).
class TonelinkLostMgr {
public:
    // Senders watched at most: a stream of made-up uids cannot grow the map without end.
    static constexpr std::size_t kMaxSenders = 512;

    explicit TonelinkLostMgr(ILossContext& context) : m_context(context) {}

    // True when the sender's checker holds missing numbers after this packet. A new sender past
    // kMaxSenders is not watched (false).
    bool onAudioSeq(const UserKey& sender, uint32_t seq);
    void getLostSeq(const UserKey& sender, std::vector<uint32_t>& out);
    void reset(const UserKey& sender);
    void resetAll();

    std::vector<uint32_t> missing(const UserKey& sender);

private:
    ILossContext& m_context;
    Mutex m_mutex;
    std::map<UserKey, std::unique_ptr<TonelinkLostChecker>> m_checkers;
};

// The last sent audio datagrams (flags carrying the resend bit) by sequence number.
class TonelinkSendCache {
public:
    static constexpr std::size_t kCapacity = 201;
    static constexpr std::size_t kInitialBytes = 512;

    // A number already held is left as it is; when full, the oldest entry's buffer is reused.
    void put(uint32_t seq, uint64_t stamp, const char* bytes, std::size_t len);
    // A copy of the stored datagram, so that a put on another thread cannot change it while it
    // is being sent.
    bool find(uint32_t seq, std::string& out) const;
    void clear();
    std::size_t size() const;

    // The numbers of a request that are answered: at most 10, the largest first.
    static std::vector<uint32_t> answerOrder(const std::vector<uint32_t>& seqs);

private:
    struct Entry {
        std::vector<char> bytes;
        std::size_t len = 0;
        uint64_t stamp = 0;
    };

    mutable Mutex m_mutex;
    std::map<uint32_t, Entry> m_entries;
    std::deque<uint32_t> m_order; // insertion order, oldest first
};

} // namespace tonelink
