// The jitter buffer against a naive assembler (a map of frames, each a vector of packet copies,
// joined into a fresh vector when complete) on the same received trace: add every packet as it
// arrives and ask every stream for a frame every 15 ms, as the receive thread and the players do.
//
// Each stream has its frame record, as each video player has its work record: set up once, with
// a 256 KiB buffer at the start, as the player's.
//
// Trace: 2 s of 25 fps video per stream, 1, 9 or 25 streams, a fixed number of packets per
// frame (1, 5 or 20, payloads of 1100 to 1200 bytes), with 0 % or 5 % of the packets lost and
// resent 60 ms later. Time runs on a trace clock in 5 ms steps, moved the same way for both; the
// jitter buffer's player reads it once per polling round and passes it to every getFrame.
// items/s counts packets; "frames" is the number of frames handed out per pass of the trace.
//
// After its measured loop the jitter buffer's benchmark times both again back to back (passes
// of the naive assembler and of the jitter buffer, alternating, each round in the thread's
// processor time) and prints "speed_vs_naive", the naive assembler's median time over the jitter
// buffer's (above 1: faster), and "allocs_per_pass", the heap allocations the jitter buffer made
// per pass in that steady state.
//
// The same rounds time a bound: the least any jitter buffer behind this interface does, with none
// of its decisions (see BareBuffers). "bound_vs_naive" is the naive assembler's time over the
// bound's, "held_bound_vs_naive" the same for the bound holding 240 ms of frames before it hands
// one out, as the jitter buffer does in these traces' steady state: it aims at a cushion of 120 ms
// in a clean network, but polled every 15 ms its pace lets a frame go every 45 ms while the span
// is within two frame intervals over that aim and every 30 ms beyond, so the span it holds when
// it hands a frame out settles at 240 ms. Our time over the held bound's is what the decisions
// cost; the held bound over the bare one is what holding frames costs (their buffers are cold
// again by the time a frame reuses one).
//
// "moved_bound_vs_naive" and "held_moved_bound_vs_naive" time the same bound behind an entry
// point that takes each packet's bytes by ownership instead of copying them (see MovedRunner):
// the receive thread reads each datagram's payload into a buffer of its own and hands that buffer
// over. A frame of one packet is then handed out as that packet's buffer, with no copy at all; a
// frame of several packets is still gathered into one buffer (the decoder reads a frame's bytes
// in one piece), so its bytes are copied once either way and only the transport's copy is saved.
#include <sightbuffer/sightbuffer.h>

#include <norvicore/clock.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

namespace {

// Heap allocations through operator new in the whole process, counted while counting is on.
std::atomic<bool> g_countAllocations{false};
std::atomic<int64_t> g_allocations{0};

} // namespace

void* operator new(std::size_t size) {
    if (g_countAllocations.load(std::memory_order_relaxed)) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return ::operator new(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

// The trace's time, read by the jitter buffer through the base library's clock seam. One thread
// moves it, so a plain store serves.
class TraceClock : public norvicore::ClockSource {
public:
    TraceClock() { norvicore::setClockSource(this); }
    ~TraceClock() override { norvicore::setClockSource(nullptr); }
    TraceClock(const TraceClock&) = delete;
    TraceClock& operator=(const TraceClock&) = delete;

    void advance(uint64_t ms) {
        m_wallMs.store(m_wallMs.load(std::memory_order_relaxed) + ms, std::memory_order_relaxed);
        m_monotonicMs.store(m_monotonicMs.load(std::memory_order_relaxed) + ms, std::memory_order_relaxed);
    }
    uint64_t wallMs() override { return m_wallMs.load(std::memory_order_relaxed); }
    uint64_t monotonicMs() override { return m_monotonicMs.load(std::memory_order_relaxed); }
    int64_t localOffsetSeconds() override { return 0; }

private:
    std::atomic<uint64_t> m_wallMs{1'700'000'000'000ULL};
    std::atomic<uint64_t> m_monotonicMs{1'000'000ULL};
};

using kelo::video::ISightbuffer;
using kelo::video::SightbufferFactory;
using kelo::video::UserKey;
using kelo::video::VideoFrame;
using kelo::video::VideoStreamPacket;

constexpr uint64_t kStepMs = 5;
constexpr uint64_t kPollMs = 15;
constexpr uint32_t kFramesPerStream = 50;
constexpr uint64_t kResendDelayMs = 60;

struct Arrival {
    uint64_t at; // ms from the start of the pass
    VideoStreamPacket packet;
};

// One pass of the trace: 2 s of every stream. Passes follow each other without a break, frame
// ids, sequence numbers and stamps running on, so the buffers stay in their steady state.
struct Trace {
    std::vector<Arrival> arrivals;
    uint64_t streams = 0;
    uint16_t packetsPerFrame = 0;
};

constexpr uint64_t kPassMs = 40ULL * kFramesPerStream;

const uint8_t* payloadBytes() {
    static const std::vector<uint8_t> bytes(1500, 0x17);
    return bytes.data();
}

Trace makeTrace(uint64_t streams, uint16_t packetsPerFrame, int lossPercent) {
    std::mt19937 random(7);
    Trace trace;
    trace.streams = streams;
    trace.packetsPerFrame = packetsPerFrame;
    for (uint64_t s = 0; s < streams; ++s) {
        uint32_t seq = 0;
        for (uint32_t frameId = 1; frameId <= kFramesPerStream; ++frameId) {
            const uint64_t captured = 40ULL * (frameId - 1);
            for (uint16_t index = 0; index < packetsPerFrame; ++index) {
                VideoStreamPacket packet;
                packet.uid = 1000 + s;
                packet.dt = 1;
                packet.channel = 1;
                packet.layer = 0;
                packet.frameType = frameId % 25 == 1 ? 1 : 0;
                packet.frameId = frameId;
                packet.baseSeq = seq;
                packet.seq = seq + 1 + index;
                packet.packets = packetsPerFrame;
                packet.stamp = 1'700'000'000'000ULL + captured;
                packet.data = const_cast<uint8_t*>(payloadBytes());
                packet.len = 1100 + static_cast<uint32_t>(random() % 101);
                uint64_t at = captured + 20 + index + s % 7;
                if (static_cast<int>(random() % 100) < lossPercent) {
                    at += kResendDelayMs;
                    packet.resend = 1;
                }
                trace.arrivals.push_back({at, packet});
            }
            seq += packetsPerFrame;
        }
    }
    std::stable_sort(trace.arrivals.begin(), trace.arrivals.end(),
                     [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
    return trace;
}

// Feeds pass after pass of a trace: a packet of pass p arrives at p x 2 s + its time, with its
// frame id, sequence numbers and stamp moved on by p passes.
class TracePlayer {
public:
    explicit TracePlayer(const Trace& trace) : m_trace(trace) {}

    // Calls add for every packet due by time t of the current pass, the previous pass's late
    // packets included.
    template <typename Add>
    void deliver(uint64_t t, Add&& add) {
        while (m_carry < m_trace.arrivals.size() && m_trace.arrivals[m_carry].at <= t + kPassMs) {
            add(shifted(m_trace.arrivals[m_carry++].packet, m_pass - 1));
        }
        while (m_next < m_trace.arrivals.size() && m_trace.arrivals[m_next].at <= t) {
            add(shifted(m_trace.arrivals[m_next++].packet, m_pass));
        }
    }

    void nextPass() {
        m_carry = m_next; // what is left of this pass arrives during the next one
        m_next = 0;
        ++m_pass;
    }

private:
    VideoStreamPacket shifted(VideoStreamPacket packet, uint64_t pass) const {
        const uint32_t frames = kFramesPerStream * static_cast<uint32_t>(pass);
        packet.frameId += frames;
        packet.seq += frames * m_trace.packetsPerFrame;
        packet.baseSeq += frames * m_trace.packetsPerFrame;
        packet.stamp += kPassMs * pass;
        return packet;
    }

    const Trace& m_trace;
    std::size_t m_next = 0;
    std::size_t m_carry = SIZE_MAX;
    uint64_t m_pass = 0;
};

// The baseline: frames as vectors of packet copies, released in frame order once complete; a
// frame still incomplete while 25 later frames wait is given up.
class NaiveAssembler {
public:
    void addPacket(const VideoStreamPacket& packet) {
        Frame& frame = m_streams[packet.uid][packet.frameId];
        if (frame.packets.empty()) {
            frame.packets.resize(packet.packets);
        }
        const uint32_t index = packet.seq - packet.baseSeq - 1;
        if (index >= frame.packets.size() || !frame.packets[index].empty()) {
            return;
        }
        frame.packets[index].assign(packet.data, packet.data + packet.len);
        ++frame.received;
    }

    bool getFrame(uint64_t uid, std::vector<uint8_t>* out) {
        auto stream = m_streams.find(uid);
        if (stream == m_streams.end() || stream->second.empty()) {
            return false;
        }
        auto head = stream->second.begin();
        if (head->second.received < head->second.packets.size()) {
            if (stream->second.size() > 25) {
                stream->second.erase(head);
            }
            return false;
        }
        out->clear();
        for (const std::vector<uint8_t>& packet : head->second.packets) {
            out->insert(out->end(), packet.begin(), packet.end());
        }
        stream->second.erase(head);
        return true;
    }

private:
    struct Frame {
        std::vector<std::vector<uint8_t>> packets;
        std::size_t received = 0;
    };
    std::map<uint64_t, std::map<uint32_t, Frame>> m_streams;
};

const Trace& traceFor(const benchmark::State& state) {
    static std::map<std::vector<int64_t>, Trace> traces;
    const std::vector<int64_t> key = {state.range(0), state.range(1), state.range(2)};
    auto found = traces.find(key);
    if (found == traces.end()) {
        found = traces.emplace(key, makeTrace(static_cast<uint64_t>(state.range(0)),
                                              static_cast<uint16_t>(state.range(1)), static_cast<int>(state.range(2))))
                    .first;
    }
    return found->second;
}

// The players' work record starts with a malloc'd buffer of this size (sightkit's video player).
constexpr uint32_t kPlayerWorkBytes = 262144;

// A frame record per stream, set up once as a player sets up its work record, and starting as
// that record does.
class PlayerRecords {
public:
    explicit PlayerRecords(uint64_t streams) : m_frames(streams) {
        for (uint64_t s = 0; s < streams; ++s) {
            VideoFrame& frame = m_frames[s];
            frame.key = UserKey(1000 + s, 0, 1);
            frame.channel = 1;
            frame.data = static_cast<uint8_t*>(std::malloc(kPlayerWorkBytes));
            frame.capacity = frame.data != nullptr ? kPlayerWorkBytes : 0;
        }
    }
    ~PlayerRecords() {
        for (VideoFrame& frame : m_frames) {
            std::free(frame.data);
        }
    }
    PlayerRecords(const PlayerRecords&) = delete;
    PlayerRecords& operator=(const PlayerRecords&) = delete;

    std::vector<VideoFrame>::iterator begin() { return m_frames.begin(); }
    std::vector<VideoFrame>::iterator end() { return m_frames.end(); }

private:
    std::vector<VideoFrame> m_frames;
};

// One pass of a trace: each step's packets go to add, and in every poll round each stream's frame
// record is offered to take with the round's clock reading (read once per round and passed on, as
// a player may). Returns the frames handed out.
template <class Add, class Take>
int64_t playPass(TracePlayer& player, PlayerRecords& records, TraceClock& clock, Add&& add, Take&& take) {
    int64_t frames = 0;
    for (uint64_t t = 0; t < kPassMs; t += kStepMs) {
        player.deliver(t, add);
        if (t % kPollMs == 0) {
            const uint64_t now = protoMonotonicTime64();
            for (VideoFrame& frame : records) {
                frames += take(now, &frame) ? 1 : 0;
            }
        }
        clock.advance(kStepMs);
    }
    player.nextPass();
    return frames;
}

// One side of the comparison fed pass after pass of a trace, each stream with its own frame record.
class JitterRunner {
public:
    explicit JitterRunner(const Trace& trace)
        : m_sdk(SightbufferFactory::CreateSightbufferInterface()), m_player(trace), m_frames(trace.streams) {}
    ~JitterRunner() { SightbufferFactory::ReleaseSightbufferInterface(m_sdk); }
    JitterRunner(const JitterRunner&) = delete;
    JitterRunner& operator=(const JitterRunner&) = delete;

    // Frames handed out.
    int64_t pass(TraceClock& clock) {
        return playPass(
            m_player, m_frames, clock, [this](const VideoStreamPacket& packet) { m_sdk->addPacket(packet); },
            [this](uint64_t now, VideoFrame* frame) { return m_sdk->getFrame(now, frame); });
    }

private:
    ISightbuffer* m_sdk;
    TracePlayer m_player;
    PlayerRecords m_frames;
};

class NaiveRunner {
public:
    explicit NaiveRunner(const Trace& trace) : m_trace(trace), m_player(trace) {}

    int64_t pass(TraceClock& clock) {
        int64_t frames = 0;
        for (uint64_t t = 0; t < kPassMs; t += kStepMs) {
            m_player.deliver(t, [this](const VideoStreamPacket& packet) { m_assembler.addPacket(packet); });
            if (t % kPollMs == 0) {
                for (uint64_t s = 0; s < m_trace.streams; ++s) {
                    frames += m_assembler.getFrame(1000 + s, &m_out) ? 1 : 0;
                }
            }
            clock.advance(kStepMs);
        }
        m_player.nextPass();
        benchmark::DoNotOptimize(m_out.data());
        return frames;
    }

private:
    const Trace& m_trace;
    NaiveAssembler m_assembler;
    TracePlayer m_player;
    std::vector<uint8_t> m_out;
};

// The bound. What the interface leaves no way around: one lock over every call (the receive
// thread and the players call from their own threads), the payload copied into its frame before
// addPacket returns (in place when its predecessors are in, else in its packet's slot and moved
// down when the frame completes), the clock read at each frame's first packet, a count of the
// polls, and the frame handed out by trading buffers with the caller's record. Frames go out in id
// order once complete and, with a hold, once that many ms of later frames wait behind them; as
// in the naive assembler, a head frame 25 later ones wait behind is given up, and a late packet of
// a frame whose later ones went out makes a frame that goes out in turn. Nothing else: no
// start at a key frame, pacing, waits, policy, dropped ids, trimming, restarts or log lines.
class BareBuffers {
public:
    static constexpr uint32_t kBufferBytes = 32768;
    static constexpr uint32_t kSlotBytes = 1500;
    static constexpr uint32_t kMaxPackets = kBufferBytes / kSlotBytes;

    BareBuffers(uint64_t streams, uint64_t holdMs) : m_streams(streams), m_holdMs(holdMs) {}
    ~BareBuffers() {
        for (Stream& stream : m_streams) {
            for (Frame* frame : stream.order) {
                stream.spare.push_back(frame);
            }
            for (Frame* frame : stream.spare) {
                std::free(frame->owned);
                std::free(frame->data);
                delete frame;
            }
        }
        for (uint8_t* buffer : m_returned) {
            std::free(buffer);
        }
        for (uint8_t* buffer : m_bigBuffers) {
            std::free(buffer);
        }
    }
    BareBuffers(const BareBuffers&) = delete;
    BareBuffers& operator=(const BareBuffers&) = delete;

    void addPacket(const VideoStreamPacket& packet) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const uint64_t index = packet.uid - 1000;
        if (index >= m_streams.size()) {
            return;
        }
        Frame* frame = findOrStart(m_streams[index], packet);
        const uint32_t slot = packet.seq - packet.baseSeq - 1;
        if (slot >= frame->packets || (frame->have >> slot & 1u) != 0 || packet.len > kSlotBytes) {
            return;
        }
        place(*frame, slot, packet);
    }

    // The same for a packet whose data is a malloc'd buffer of kSlotBytes that the buffers take
    // over: the only packet of its frame is kept as it is and handed out as the frame (null
    // returned); the packet of a larger frame is copied into its frame, and its buffer is returned
    // for the receive thread to read into again at once. Buffers that come back later, from
    // frames handed out or given up, wait for takeReturned.
    uint8_t* addOwned(const VideoStreamPacket& packet) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const uint64_t index = packet.uid - 1000;
        Frame* frame = index < m_streams.size() ? findOrStart(m_streams[index], packet) : nullptr;
        const uint32_t slot = packet.seq - packet.baseSeq - 1;
        if (frame == nullptr || slot >= frame->packets || (frame->have >> slot & 1u) != 0 || packet.len > kSlotBytes) {
            return packet.data;
        }
        if (frame->packets == 1) {
            frame->owned = packet.data;
            frame->len = packet.len;
            frame->have = 1;
            frame->received = 1;
            return nullptr;
        }
        place(*frame, slot, packet);
        return packet.data;
    }

    // Hands the receive thread every packet buffer given back since its last call.
    void takeReturned(std::vector<uint8_t*>* into) {
        std::lock_guard<std::mutex> lock(m_mutex);
        into->swap(m_returned);
    }

private:
    struct Frame;
    struct Stream;

    Frame* findOrStart(Stream& stream, const VideoStreamPacket& packet) {
        auto position = std::lower_bound(stream.order.begin(), stream.order.end(), packet.frameId,
                                         [](const Frame* frame, uint32_t id) { return frame->id < id; });
        if (position != stream.order.end() && (*position)->id == packet.frameId) {
            return *position;
        }
        Frame* frame = stream.take();
        frame->id = packet.frameId;
        frame->arrival = protoMonotonicTime64();
        frame->stamp = packet.stamp;
        frame->packets = std::min<uint32_t>(packet.packets, kMaxPackets);
        frame->received = 0;
        frame->inPlace = 0;
        frame->placed = 0;
        frame->len = 0;
        frame->have = 0;
        stream.order.insert(position, frame);
        return frame;
    }

    // The payload into its frame: in place when its predecessors are in, else in its packet's
    // slot, moved down when the frame completes.
    void place(Frame& frameRef, uint32_t slot, const VideoStreamPacket& packet) {
        Frame* frame = &frameRef;
        if (slot == frame->inPlace && frame->placed == frame->inPlace) {
            std::memcpy(frame->data + frame->len, packet.data, packet.len);
            frame->len += packet.len;
            ++frame->inPlace;
        } else {
            std::memcpy(frame->data + static_cast<size_t>(slot) * kSlotBytes, packet.data, packet.len);
        }
        frame->lengths[slot] = static_cast<uint16_t>(packet.len);
        frame->have |= 1u << slot;
        ++frame->placed;
        if (++frame->received == frame->packets) {
            for (uint32_t i = frame->inPlace; i < frame->packets; ++i) {
                std::memmove(frame->data + frame->len, frame->data + static_cast<size_t>(i) * kSlotBytes, frame->lengths[i]);
                frame->len += frame->lengths[i];
            }
        }
    }

public:
    bool getFrame(uint64_t, VideoFrame* record) {
        m_polls.fetch_add(1, std::memory_order_relaxed);
        std::lock_guard<std::mutex> lock(m_mutex);
        const uint64_t index = record->key.uid - 1000;
        if (index >= m_streams.size()) {
            return false;
        }
        Stream& stream = m_streams[index];
        if (stream.order.empty()) {
            return false;
        }
        Frame* head = stream.order.front();
        if (head->received < head->packets) {
            if (stream.order.size() > 25) {
                stream.popFront(m_returned);
            }
            return false;
        }
        if (m_holdMs != 0 && stream.order.back()->stamp < head->stamp + m_holdMs) {
            return false;
        }
        if (head->owned != nullptr) {
            // The packet's own buffer goes out as the frame; the record's buffer comes back.
            uint8_t* previous = record->data;
            const uint32_t previousCapacity = record->capacity;
            record->data = head->owned;
            record->capacity = kSlotBytes;
            head->owned = nullptr;
            keep(previous, previousCapacity);
        } else {
            if (record->capacity < kBufferBytes) {
                // A packet's buffer from an earlier frame: a frame of several packets needs a
                // frame buffer, so the record takes this one and its own goes back to the pool.
                keep(record->data, record->capacity);
                record->data = takeBig();
                record->capacity = kBufferBytes;
            }
            std::swap(head->data, record->data);
            std::swap(head->capacity, record->capacity);
        }
        record->len = head->len;
        record->frameId = head->id;
        record->stamp = head->stamp;
        stream.popFront(m_returned);
        return true;
    }

private:
    void keep(uint8_t* buffer, uint32_t capacity) {
        if (buffer == nullptr) {
            return;
        }
        if (capacity == kSlotBytes) {
            m_returned.push_back(buffer);
        } else {
            m_bigBuffers.push_back(buffer);
        }
    }
    uint8_t* takeBig() {
        if (m_bigBuffers.empty()) {
            return static_cast<uint8_t*>(std::malloc(kBufferBytes));
        }
        uint8_t* buffer = m_bigBuffers.back();
        m_bigBuffers.pop_back();
        return buffer;
    }

    struct Frame {
        uint8_t* owned = nullptr; // the only packet's own buffer, by addOwned
        uint8_t* data = nullptr;
        uint32_t capacity = 0;
        uint32_t id = 0;
        uint64_t arrival = 0;
        uint64_t stamp = 0;
        uint32_t packets = 0;
        uint32_t received = 0;
        uint32_t inPlace = 0; // leading packets already at their final offsets
        uint32_t placed = 0;
        uint32_t len = 0;
        uint32_t have = 0; // a bit per packet received
        uint16_t lengths[kMaxPackets] = {};
    };
    struct Stream {
        std::vector<Frame*> order; // by id
        std::vector<Frame*> spare;

        Frame* take() {
            if (spare.empty()) {
                auto* frame = new Frame();
                frame->data = static_cast<uint8_t*>(std::malloc(kBufferBytes));
                frame->capacity = kBufferBytes;
                return frame;
            }
            Frame* frame = spare.back();
            spare.pop_back();
            return frame;
        }
        void popFront(std::vector<uint8_t*>& returned) {
            if (order.front()->owned != nullptr) {
                returned.push_back(order.front()->owned);
                order.front()->owned = nullptr;
            }
            spare.push_back(order.front());
            order.erase(order.begin());
        }
    };

    std::vector<uint8_t*> m_returned;   // packet buffers for the receive thread
    std::vector<uint8_t*> m_bigBuffers; // records' buffers of any other size, to lend again
    std::mutex m_mutex;
    std::vector<Stream> m_streams;
    uint64_t m_holdMs;
    std::atomic<uint32_t> m_polls{0};
};

// The bound fed the trace as the jitter buffer is, each stream with its own frame record.
class BareRunner {
public:
    BareRunner(const Trace& trace, uint64_t holdMs) : m_buffers(trace.streams, holdMs), m_player(trace), m_frames(trace.streams) {}

    int64_t pass(TraceClock& clock) {
        return playPass(
            m_player, m_frames, clock, [this](const VideoStreamPacket& packet) { m_buffers.addPacket(packet); },
            [this](uint64_t now, VideoFrame* frame) { return m_buffers.getFrame(now, frame); });
    }

private:
    BareBuffers m_buffers;
    TracePlayer m_player;
    PlayerRecords m_frames;
};

// The bound behind an entry point that takes the packet's bytes over. The receive thread reads
// each datagram's payload into a malloc'd buffer of its own (the header read apart, so the payload
// starts the buffer) and hands it to the buffers; a buffer they did not keep it reads into again,
// and the ones they give back later are collected in one lock round when its own list runs out. Filling a buffer is the socket read's work on both sides of
// the comparison, so it is not done here: a buffer is filled once, when first allocated.
class MovedRunner {
public:
    MovedRunner(const Trace& trace, uint64_t holdMs) : m_buffers(trace.streams, holdMs), m_player(trace), m_frames(trace.streams) {}
    ~MovedRunner() {
        for (uint8_t* buffer : m_free) {
            std::free(buffer);
        }
    }
    MovedRunner(const MovedRunner&) = delete;
    MovedRunner& operator=(const MovedRunner&) = delete;

    int64_t pass(TraceClock& clock) {
        const auto add = [this](const VideoStreamPacket& packet) {
            VideoStreamPacket owned = packet;
            owned.data = takeBuffer();
            owned.capacity = BareBuffers::kSlotBytes;
            if (uint8_t* unused = m_buffers.addOwned(owned)) {
                m_free.push_back(unused);
            }
        };
        return playPass(m_player, m_frames, clock, add,
                        [this](uint64_t now, VideoFrame* frame) { return m_buffers.getFrame(now, frame); });
    }

private:
    uint8_t* takeBuffer() {
        if (m_free.empty()) {
            m_buffers.takeReturned(&m_free);
        }
        if (m_free.empty()) {
            auto* buffer = static_cast<uint8_t*>(std::malloc(BareBuffers::kSlotBytes));
            std::memcpy(buffer, payloadBytes(), BareBuffers::kSlotBytes);
            return buffer;
        }
        uint8_t* buffer = m_free.back();
        m_free.pop_back();
        return buffer;
    }

    // Each packet buffer has one holder at a time: this list, a frame, the returned list or a record.
    BareBuffers m_buffers;
    TracePlayer m_player;
    PlayerRecords m_frames;
    std::vector<uint8_t*> m_free; // the receive thread's own
};

// The calling thread's processor time in seconds: a round in which the thread was preempted
// on a busy machine counts only the time it ran, so a swing of the load does not fall on one
// side of the comparison.
double threadSeconds() {
    timespec spec{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &spec);
    return static_cast<double>(spec.tv_sec) + static_cast<double>(spec.tv_nsec) * 1e-9;
}

template <typename Runner>
double secondsFor(Runner& runner, TraceClock& clock, int passes) {
    const double start = threadSeconds();
    for (int i = 0; i < passes; ++i) {
        runner.pass(clock);
    }
    return threadSeconds() - start;
}

void sightbuffer(benchmark::State& state) {
    const Trace& trace = traceFor(state);
    TraceClock clock;
    int64_t frames = 0;
    {
        JitterRunner runner(trace);
        for (auto _ : state) {
            frames = runner.pass(clock);
        }
    }
    // Both sides again, back to back, each past its start-up: the ratio of their times, and the
    // jitter buffer's allocations in its steady state.
    // Rounds of about 20 ms a side; the ratio is that of the median round times.
    constexpr int kWarmPasses = 3;
    constexpr uint64_t kHeldMs = 240;
    constexpr int kRounds = 7;
    JitterRunner ours(trace);
    NaiveRunner naive(trace);
    BareRunner bare(trace, 0);
    BareRunner held(trace, kHeldMs);
    MovedRunner moved(trace, 0);
    MovedRunner heldMoved(trace, kHeldMs);
    secondsFor(ours, clock, kWarmPasses);
    secondsFor(naive, clock, kWarmPasses);
    secondsFor(bare, clock, kWarmPasses);
    secondsFor(held, clock, kWarmPasses);
    secondsFor(moved, clock, kWarmPasses);
    secondsFor(heldMoved, clock, kWarmPasses);
    const double onePass = std::max(secondsFor(ours, clock, 1), 1e-6);
    const int passes = std::max(1, std::min(100000, static_cast<int>(0.02 / onePass)));
    std::vector<double> oursSeconds;
    std::vector<double> naiveSeconds;
    std::vector<double> bareSeconds;
    std::vector<double> heldSeconds;
    std::vector<double> movedSeconds;
    std::vector<double> heldMovedSeconds;
    int64_t allocations = 0;
    for (int round = 0; round < kRounds; ++round) {
        bareSeconds.push_back(secondsFor(bare, clock, passes));
        heldSeconds.push_back(secondsFor(held, clock, passes));
        movedSeconds.push_back(secondsFor(moved, clock, passes));
        heldMovedSeconds.push_back(secondsFor(heldMoved, clock, passes));
        naiveSeconds.push_back(secondsFor(naive, clock, passes));
        g_allocations.store(0);
        g_countAllocations.store(true);
        const double seconds = secondsFor(ours, clock, passes);
        g_countAllocations.store(false);
        allocations += g_allocations.load();
        oursSeconds.push_back(seconds);
    }
    for (std::vector<double>* seconds :
         {&oursSeconds, &naiveSeconds, &bareSeconds, &heldSeconds, &movedSeconds, &heldMovedSeconds}) {
        std::sort(seconds->begin(), seconds->end());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * trace.arrivals.size()));
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["speed_vs_naive"] = naiveSeconds[kRounds / 2] / oursSeconds[kRounds / 2];
    state.counters["bound_vs_naive"] = naiveSeconds[kRounds / 2] / bareSeconds[kRounds / 2];
    state.counters["held_bound_vs_naive"] = naiveSeconds[kRounds / 2] / heldSeconds[kRounds / 2];
    state.counters["moved_bound_vs_naive"] = naiveSeconds[kRounds / 2] / movedSeconds[kRounds / 2];
    state.counters["held_moved_bound_vs_naive"] = naiveSeconds[kRounds / 2] / heldMovedSeconds[kRounds / 2];
    state.counters["allocs_per_pass"] = static_cast<double>(allocations) / (kRounds * passes);
}

void naiveAssembler(benchmark::State& state) {
    const Trace& trace = traceFor(state);
    TraceClock clock;
    NaiveRunner runner(trace);
    int64_t frames = 0;
    for (auto _ : state) {
        frames = runner.pass(clock);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * trace.arrivals.size()));
    state.counters["frames"] = static_cast<double>(frames);
}

void traceArgs(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"streams", "packets", "loss"});
    for (int64_t streams : {1, 9, 25}) {
        for (int64_t packets : {1, 5, 20}) {
            for (int64_t loss : {0, 5}) {
                bench->Args({streams, packets, loss});
            }
        }
    }
    bench->Unit(benchmark::kMillisecond);
}

BENCHMARK(sightbuffer)->Apply(traceArgs);
BENCHMARK(naiveAssembler)->Apply(traceArgs);

} // namespace
