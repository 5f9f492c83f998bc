/*
 * Routes video packets and frame polls to one jitter buffer per user and channel, which a user's
 * first packet creates. The buffers, their maps and the configuration are touched under one mutex,
 * while two shortcuts stay outside it: the poll gates, which hold time spans in which a buffer is
 * known to refuse, and one flag saying that some buffer may need a key frame. A poll asks its gate
 * first, and if not refused it locks, asks the buffer and publishes that buffer's next refusal.
 * Whatever changes a buffer between polls must withdraw or renew its gate word, or polls would go
 * on being refused on outdated grounds.
 */
#include "vjt_mgr.h"

#include "vjt_buffer.h"
#include "vjt_pools.h"

#include <journal/xlog.h>

namespace kelo {
namespace video {
namespace {

// Floors for the configured sizes: init raises a smaller value to these, so a max_packet_size of
// 1200 becomes 1500.
constexpr uint32_t kMinPacketSize = 1500;
constexpr uint32_t kMinFrameSize = 524288;
constexpr std::size_t kMaxDumpedBuffers = 10;
constexpr std::size_t kRemoveLogLimit = 30;
// Free frames of each class the pool keeps once a user's buffer went (the page of tiles changed,
// or the user left): enough for the next buffers' first frames; beyond it they are made anew.
constexpr std::size_t kFramesKeptAfterRemoval = 8;

using xlog::ull;

} // namespace

// The mask keeps the index in range because table sizes are powers of two (16, then doubled). The
// table must not be empty here: find checks that first, and rebuild fills the table before asking.
std::size_t VJTMgr::BufferMap::home(uint64_t uid) const {
    // Fibonacci hashing: user ids are often consecutive, the top bits spread them.
    return static_cast<std::size_t>((uid * 0x9E3779B97F4A7C15ULL) >> 32) & (m_table.size() - 1);
}

// Linear probing from the home place. A null buffer marks a free entry and ends the search, so the
// uid of a free entry is never compared and uid 0 is a usable key.
VJTBuffer* VJTMgr::BufferMap::find(uint64_t uid) const {
    if (m_table.empty()) {
        return nullptr;
    }
    const std::size_t mask = m_table.size() - 1;
    for (std::size_t i = home(uid);; i = (i + 1) & mask) {
        const Entry& entry = m_table[i];
        if (entry.buffer == nullptr) {
            return nullptr;
        }
        if (entry.uid == uid) {
            return entry.buffer;
        }
    }
}

// Places all owned buffers afresh. The capacity must be a power of two and larger than the number
// of buffers, otherwise the search for a free entry would not end.
void VJTMgr::BufferMap::rebuild(std::size_t capacity) {
    m_table.assign(capacity, Entry());
    const std::size_t mask = capacity - 1;
    for (const auto& owned : m_owned) {
        std::size_t i = home(owned.first);
        while (m_table[i].buffer != nullptr) {
            i = (i + 1) & mask;
        }
        m_table[i] = Entry{owned.first, owned.second.get()};
    }
}

// The map of owners holds the buffers and the table just raw pointers to them. Inserting a uid
// that is already there destroys its former buffer, and the rebuild then drops the old pointer.
void VJTMgr::BufferMap::insert(uint64_t uid, std::unique_ptr<VJTBuffer> buffer) {
    m_owned[uid] = std::move(buffer);
    // At most half full, so every probe ends soon at a free entry.
    std::size_t capacity = m_table.empty() ? 16 : m_table.size();
    // Eight buffers still fit 16 entries; the ninth asks for 18, so the table doubles to 32.
    while (capacity < 2 * m_owned.size()) {
        capacity *= 2;
    }
    rebuild(capacity);
}

// The table is rebuilt rather than one entry emptied: a hole in a run of probes would end find
// early and hide buffers placed behind it. The capacity stays as it is until clear.
void VJTMgr::BufferMap::erase(uint64_t uid) {
    if (m_owned.erase(uid) != 0) {
        rebuild(m_table.size());
    }
}

void VJTMgr::BufferMap::clear() {
    m_owned.clear();
    m_table.clear();
}

// Writes the slot so that readers without the lock can detect a torn copy: the version goes from,
// say, 4 to 5 while the fields change and to 6 once they are whole. Two writers at once would
// break this, so the caller must hold the manager's lock.
void VJTMgr::PollGates::write(Slot& slot, uint64_t uid, uint32_t channel, uint64_t from, uint64_t until) {
    const uint32_t version = slot.version.load(std::memory_order_relaxed);
    slot.version.store(version + 1, std::memory_order_relaxed);
    // Orders the odd version before the fields: a reader that picked up one of the new values will
    // also see the version changed when it checks again.
    std::atomic_thread_fence(std::memory_order_release);
    slot.channel.store(channel, std::memory_order_relaxed);
    slot.uid.store(uid, std::memory_order_relaxed);
    slot.from.store(from, std::memory_order_relaxed);
    slot.until.store(until, std::memory_order_relaxed);
    slot.version.store(version + 2, std::memory_order_release);
}

// Stores the buffer's refusal span in its slot. Where two buffers share a slot the later word
// replaces the earlier, which costs the other buffer no more than locked polls.
void VJTMgr::PollGates::publish(uint64_t uid, int channel, uint64_t from, uint64_t until) {
    const auto slotChannel = static_cast<uint32_t>(channel);
    Slot& slot = m_slots[slotOf(uid, slotChannel)];
    if (from >= until) {
        // Nothing to refuse: only the buffer's own earlier word goes, another's stays.
        forget(uid, channel);
        return;
    }
    // The only writer holds the lock: its own reads need no care. An unchanged word is not
    // written again, so readers on other processors keep their copy of the slot.
    if (slot.channel.load(std::memory_order_relaxed) == slotChannel && slot.uid.load(std::memory_order_relaxed) == uid &&
        slot.from.load(std::memory_order_relaxed) == from && slot.until.load(std::memory_order_relaxed) == until) {
        return;
    }
    write(slot, uid, slotChannel, from, until);
}

// Channel 0 marks an unused slot, which is skipped. The others go through write, so polls running
// meanwhile see either the old word or none.
void VJTMgr::PollGates::forgetAll() {
    for (Slot& slot : m_slots) {
        if (slot.channel.load(std::memory_order_relaxed) != 0) {
            write(slot, 0, 0, 0, 0);
        }
    }
}

// Answers without the lock. False means merely that the gate doesn't know, and the caller then
// takes the locked path, so every doubt here ends in false.
bool VJTMgr::PollGates::refuses(uint64_t uid, uint32_t channel, uint64_t now) const {
    const Slot& slot = m_slots[slotOf(uid, channel)];
    const uint32_t version = slot.version.load(std::memory_order_acquire);
    // An odd version means a write is under way.
    if ((version & 1u) != 0) {
        return false;
    }
    const uint32_t slotChannel = slot.channel.load(std::memory_order_relaxed);
    const uint64_t slotUid = slot.uid.load(std::memory_order_relaxed);
    const uint64_t from = slot.from.load(std::memory_order_relaxed);
    const uint64_t until = slot.until.load(std::memory_order_relaxed);
    // Keeps the four field reads ahead of the second version read; without it the check could pass
    // on a mixture of two words.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (slot.version.load(std::memory_order_relaxed) != version) {
        return false;
    }
    // The slot may hold another buffer's word, so user and channel are compared too. The span is
    // half open: from 100 until 140 refuses 100 and 139 but lets 140 through.
    return slotChannel == channel && channel != 0 && slotUid == uid && now >= from && now < until;
}

// The pools are process-wide, but their limits are those of the manager in use: a new manager
// starts from the defaults, whatever an earlier one's init set.
VJTMgr::VJTMgr() {
    VJTPacketPool::instance().configure(VJTPacketPool::kDefaultPacketSize, VJTPacketPool::kDefaultPoolSize);
    VJTFramePool::instance().setPoolSize(VJTFramePool::kDefaultPoolSize);
}

VJTMgr::~VJTMgr() {
    AutoLockWrap lock(&m_mutex);
    xlog::logi("[%s]: VJTMgr::~VJTMgr, enter", "VJTMgr::~VJTMgr");
    m_gates.forgetAll();
    m_cameraBuffers.clear();
    m_shareBuffers.clear();
    // The pools are process-wide and stay; only their free entries go.
    VJTFramePool::instance().reset();
    // Comes after the frame pool's reset because a frame destroyed with packets still held gives
    // them back to this pool.
    VJTPacketPool::instance().drain();
    VJTPacketPool::instance().configure(VJTPacketPool::kDefaultPacketSize, VJTPacketPool::kDefaultPoolSize);
    xlog::logi("[%s]: VJTMgr::~VJTMgr, exit", "VJTMgr::~VJTMgr");
}

// Existing buffers read the packet size limit through a pointer into m_config, so a new limit
// reaches them as well. The pool sizes are passed on as given, without a floor.
void VJTMgr::init(const SightbufferConfig& config) {
    AutoLockWrap lock(&m_mutex);
    xlog::logi("[%s]: init with max_frame_size=%d, max_frame_pool_size=%d, max_packet_size=%d, max_packet_pool_size=%d",
               "VJTMgr::init", static_cast<int>(config.max_frame_size), static_cast<int>(config.max_frame_pool_size),
               static_cast<int>(config.max_packet_size), static_cast<int>(config.max_packet_pool_size));
    m_config = config;
    if (m_config.max_packet_size < kMinPacketSize) {
        m_config.max_packet_size = kMinPacketSize;
    }
    if (m_config.max_frame_size < kMinFrameSize) {
        m_config.max_frame_size = kMinFrameSize;
    }
    VJTPacketPool::instance().configure(m_config.max_packet_size, m_config.max_packet_pool_size);
    VJTFramePool::instance().setPoolSize(m_config.max_frame_pool_size);
}

// Null for a channel that is neither camera nor share; callers must check. The map may be used
// just as long as the lock is held.
VJTMgr::BufferMap* VJTMgr::mapOf(int channel) {
    if (channel == kVideoChannelCamera) {
        return &m_cameraBuffers;
    }
    if (channel == kVideoChannelShare) {
        return &m_shareBuffers;
    }
    return nullptr;
}

void VJTMgr::removeUser(const UserKey& key, int channel) {
    AutoLockWrap lock(&m_mutex);
    // The number of camera buffers decides this, even when a share buffer is removed.
    if (m_cameraBuffers.size() < kRemoveLogLimit) {
        xlog::logi("[%s]: remove user, uid=%llu, channel=%d", "VJTMgr::removeUser", ull(key.uid), channel);
    }
    BufferMap* buffers = mapOf(channel);
    if (buffers == nullptr) {
        xlog::loge("[%s]: video jitter buffer, remove unknown user/channel=%llu/%d", "VJTMgr::removeUser",
                   ull(key.uid), channel);
        return;
    }
    if (buffers->find(key.uid) == nullptr) {
        return;
    }
    // Otherwise the old word could refuse polls for a new buffer of the same user and channel.
    m_gates.forget(key.uid, channel);
    buffers->erase(key.uid);
    // Follows the erase so that frames the buffer gives back count towards the limit.
    VJTFramePool::instance().trim(kFramesKeptAfterRemoval);
    if (channel == kVideoChannelCamera) {
        xlog::logi("[%s]: video jitter buffer, remove video user/channel=%llu/%d", "VJTMgr::removeUser", ull(key.uid),
                   channel);
    } else {
        xlog::logi("[%s]: video jitter buffer, remove share user=%llu", "VJTMgr::removeUser", ull(key.uid));
    }
}

void VJTMgr::addPacket(const VideoStreamPacket& packet) {
    AutoLockWrap lock(&m_mutex);
    // The count is compared before it is raised, so the first packet is logged, then the 1001st.
    if (m_nRecvPacketCount++ % 1000 == 0) {
        xlog::logi("[%s]: video jitter buffer, add packet, uid=%llu, frameIdx=%u, seq=%u, packets=%d, len=%d, "
                   "channel=%d, m_nRecvPacketCount=%u",
                   "VJTMgr::addPacket", ull(packet.uid), packet.frameId, packet.seq, packet.packets,
                   static_cast<int>(packet.len), packet.channel, m_nRecvPacketCount);
    }
    BufferMap* buffers = mapOf(packet.channel);
    if (buffers == nullptr) {
        xlog::logi("[%s]: video jitter buffer, add packet, invalid channel, uid/dt/channel=%llu/%d/%d",
                   "VJTMgr::addPacket", ull(packet.uid), packet.dt, packet.channel);
        return;
    }
    VJTBuffer* buffer = buffers->find(packet.uid);
    if (buffer == nullptr) {
        xlog::logi("[%s]: video jitter buffer, recv data before addUser called, create jt at first, "
                   "uid/dt/channel/seq/frameType=%llu/%d/%d/%u/%u",
                   "VJTMgr::addPacket", ull(packet.uid), packet.dt, packet.channel, packet.seq,
                   static_cast<unsigned>(packet.frameType));
        // The buffer keeps the address of the manager's limit, so it must not outlive the manager.
        std::unique_ptr<VJTBuffer> made(
            new VJTBuffer(UserKey(packet.uid, 0, packet.dt), packet.channel, &m_config.max_packet_size));
        // Taken before the move, which empties made; the buffer itself stays where it is.
        buffer = made.get();
        buffers->insert(packet.uid, std::move(made));
    }
    buffer->addPacket(packet);
    // Adding a packet can itself drop frames and break the reference chain, so the need is noted
    // here as well as after a poll.
    noteKeyFrameNeed(*buffer);
    // A packet may let a frame go sooner; working out by how much costs more on every packet
    // than the polls it would spare, so the buffer's word is withdrawn until its next locked poll.
    m_gates.forget(packet.uid, packet.channel);
}

// The caller holds the lock. Skipping polls within the span loses nothing, since a refused
// getFrame would leave the buffer unchanged.
void VJTMgr::publish(const VJTBuffer& buffer, int channel) {
    const VJTBuffer::Refusal refusal = buffer.refusal();
    m_gates.publish(buffer.key().uid, channel, refusal.from, refusal.until);
}

// The frame is both request and result: its uid and channel select the buffer, which fills in the
// rest when a frame may go.
bool VJTMgr::getFrame(uint64_t now, VideoFrame* frame) {
    // A plain increment, not a locked one: a locked read-modify-write on every poll costs more than
    // the rest of a poll the gates refuse. Polls of two players at once may count as one.
    const uint32_t playCount = m_nPlayPacketCount.load(std::memory_order_relaxed) + 1;
    m_nPlayPacketCount.store(playCount, std::memory_order_relaxed);
    if (playCount % 100 == 0) {
        xlog::logi("[%s]: video jitter buffer, get frame: uid=%llu, m_nPlayPacketCount=%u,  dt=%d, channel=%u",
                   "VJTMgr::getFrame", ull(frame->key.uid), playCount, frame->key.dt, frame->channel);
    }
    if (m_gates.refuses(frame->key.uid, frame->channel, now)) {
        return false;
    }
    AutoLockWrap lock(&m_mutex);
    BufferMap* buffers = mapOf(static_cast<int>(frame->channel));
    if (buffers == nullptr) {
        xlog::logi("[%s]: video jitter buffer, get frame, invalid channel, uid/dt/channel=%llu/%d/%d",
                   "VJTMgr::getFrame", ull(frame->key.uid), frame->key.dt, static_cast<int>(frame->channel));
        return false;
    }
    VJTBuffer* buffer = buffers->find(frame->key.uid);
    if (buffer == nullptr) {
        logMissingBuffer(*frame, playCount);
        return false;
    }
    const bool played = buffer->getFrame(now, frame);
    // Published after a refusal as well as a release, since either can leave a span in which the
    // next polls need no lock.
    publish(*buffer, static_cast<int>(frame->channel));
    noteKeyFrameNeed(*buffer);
    return played;
}

// Just raises the shared flag; takeKeyFrameNeed is what lowers it. Reading first avoids writing to
// memory that other threads poll. Called under the lock.
void VJTMgr::noteKeyFrameNeed(const VJTBuffer& buffer) {
    if (buffer.keyFrameNeeded() && !m_keyFrameNeeds.load(std::memory_order_relaxed)) {
        m_keyFrameNeeds.store(true, std::memory_order_release);
    }
}

// Without the flag no lock is taken. The flag is a hint: it can outlast a need that was withdrawn
// or whose buffer was removed, and then this call finds nothing and lowers it.
bool VJTMgr::takeKeyFrameNeed(const UserKey& key, int channel) {
    if (!m_keyFrameNeeds.load(std::memory_order_acquire)) {
        return false;
    }
    AutoLockWrap lock(&m_mutex);
    BufferMap* buffers = mapOf(channel);
    VJTBuffer* buffer = buffers == nullptr ? nullptr : buffers->find(key.uid);
    const bool needed = buffer != nullptr && buffer->takeKeyFrameNeed();
    // The mark stays while any other buffer still needs one (a key frame that arrives withdraws
    // a need nobody took).
    bool any = false;
    for (const BufferMap* map : {&m_cameraBuffers, &m_shareBuffers}) {
        for (const auto& entry : map->owned()) {
            any = any || entry.second->keyFrameNeeded();
        }
    }
    // Changes to the flag happen under the lock, so a need noted by another thread can't be lost
    // between the scan and this store.
    m_keyFrameNeeds.store(any, std::memory_order_release);
    return needed;
}

// Limits the log by the manager's overall poll count, not the user's own: at count 300 a missing
// camera buffer is logged, while a share one waits for 500.
void VJTMgr::logMissingBuffer(const VideoFrame& frame, uint32_t playCount) {
    if (frame.channel == kVideoChannelShare) {
        if (playCount % 500 == 0) {
            xlog::logi("[%s]: [%s] cannot find user:%llu", "VJTMgr::getFrame", "PPT", ull(frame.key.uid));
        }
        return;
    }
    if (playCount % 100 != 0) {
        return;
    }
    xlog::loge("[%s]: video jitter buffer is not exist. uid=%llu/%d size=%d, m_jtbufMap=%p,this=%p",
               "VJTMgr::getFrame", ull(frame.key.uid), frame.key.dt, static_cast<int>(m_cameraBuffers.size()),
               static_cast<void*>(&m_cameraBuffers), static_cast<void*>(this));
    if (m_cameraBuffers.size() > kMaxDumpedBuffers) {
        return;
    }
    for (const auto& entry : m_cameraBuffers.owned()) {
        xlog::logi("[%s]: dump jt: uid=%llu, this=%p", "VJTMgr::getFrame", ull(entry.first),
                   static_cast<void*>(entry.second.get()));
    }
    for (const auto& entry : m_shareBuffers.owned()) {
        xlog::logi("[%s]: dump share jt: uid=%llu, this=%p", "VJTMgr::getFrame", ull(entry.first),
                   static_cast<void*>(entry.second.get()));
    }
}

// The status goes to both of the user's buffers, if present. It can change the target span that
// paces the camera, so the refusal is worked out again instead of leaving a span based on the old
// target.
void VJTMgr::setNetStatus(const UserKey& key, int status, int rtt) {
    AutoLockWrap lock(&m_mutex);
    for (BufferMap* buffers : {&m_cameraBuffers, &m_shareBuffers}) {
        if (VJTBuffer* buffer = buffers->find(key.uid)) {
            buffer->setNetStatus(status, rtt);
            publish(*buffer, buffers == &m_cameraBuffers ? kVideoChannelCamera : kVideoChannelShare);
        }
    }
}

// Channels other than the camera are looked up among the share buffers, and a user without a
// buffer counts as normal.
int VJTMgr::getNetLevel(const UserKey& key, int channel) {
    AutoLockWrap lock(&m_mutex);
    BufferMap& buffers = channel == kVideoChannelCamera ? m_cameraBuffers : m_shareBuffers;
    const VJTBuffer* buffer = buffers.find(key.uid);
    return buffer == nullptr ? kNetLevelNormal : buffer->netLevel();
}

// The manager stays usable with its configuration: the next packet of a user makes a new buffer.
void VJTMgr::reset() {
    AutoLockWrap lock(&m_mutex);
    xlog::logi("[%s]: video jitter buffer, remove all jt buffers, enter", "VJTMgr::reset");
    destroyAll("[%s]: video jitter buffer, remove video jitter buffer. uid=%llu",
               "[%s]: video jitter buffer, remove extra jitter buffer. uid=%llu");
    VJTFramePool::instance().reset();
    xlog::logi("[%s]: video jitter buffer, remove all jt buffers, exit!", "VJTMgr::reset");
}

// Both lines are format strings that take a tag and a uid, in that order. The caller holds the
// lock.
void VJTMgr::destroyAll(const char* cameraLine, const char* shareLine) {
    m_gates.forgetAll();
    for (auto& entry : m_cameraBuffers.owned()) {
        xlog::logi(cameraLine, "VJTMgr::reset", ull(entry.first));
        // Destroys the buffer right after its log line. The probe table still points to it until
        // the clear below, so nothing may call find in between.
        entry.second.reset();
    }
    m_cameraBuffers.clear();
    for (auto& entry : m_shareBuffers.owned()) {
        xlog::logi(shareLine, "VJTMgr::reset", ull(entry.first));
        entry.second.reset();
    }
    m_shareBuffers.clear();
}

// Returns a copy, with the sizes as init raised them.
SightbufferConfig VJTMgr::config() {
    AutoLockWrap lock(&m_mutex);
    return m_config;
}

std::size_t VJTMgr::bufferCount(int channel) {
    AutoLockWrap lock(&m_mutex);
    BufferMap* buffers = mapOf(channel);
    return buffers == nullptr ? 0 : buffers->size();
}

} // namespace video
} // namespace kelo
