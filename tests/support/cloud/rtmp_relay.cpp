/*
 * Turns the video packets of each uid into an RTMP stream of its own and reports the streams
 * through hooks. take() assembles packets into frames and pushes them to a publisher, while the
 * thread in run() lists new streams, asks for key frames and releases finished publishers. The two
 * sides meet in m_toList and m_retired, guarded with the other shared maps by m_mutex. Hooks are
 * called with that mutex released, from run() or, for players, on the thread that calls played().
 * After shutdown() the relay ignores further input.
 */
#include "rtmp_relay.h"

#include <cerrno>
#include <cstdlib>

namespace kelo {
namespace cloud {

namespace {
// Longest sleep of run(): idle members and key frame requests are found by polling, as nothing
// signals them.
constexpr std::chrono::milliseconds kTick{200};

// A uid written in decimal, as the stream names are; 0 for anything else.
uint64_t uidOf(const std::string& name) {
    // The digit check also refuses the signs and leading spaces strtoull would accept. Twenty
    // digits are the length of the largest 64-bit value, 18446744073709551615.
    if (name.empty() || name.size() > 20 || name.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    // strtoull leaves errno alone on success, so an old ERANGE would spoil a good value. With it
    // cleared, 99999999999999999999 passes the length check but still gives 0.
    errno = 0;
    const unsigned long long value = std::strtoull(name.c_str(), nullptr, 10);
    return errno == ERANGE ? 0 : static_cast<uint64_t>(value);
}
} // namespace

void RtmpRelay::PublisherRelease::operator()(video::IRtmpPublisher* publisher) const {
    video::StreamkitFactory::ReleaseRtmpPublisher(publisher);
}

RtmpRelay::RtmpRelay(std::string prefix, Hooks hooks) : m_prefix(std::move(prefix)), m_hooks(std::move(hooks)) {
    m_thread = std::thread([this] { run(); });
}

RtmpRelay::~RtmpRelay() { shutdown(); }

// A second call finds no members and no joinable thread, so it does nothing. It must not be called
// from a hook run by m_thread, which would then join itself.
void RtmpRelay::shutdown() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        while (!m_members.empty()) {
            retire(m_members.begin(), "stopping");
        }
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void RtmpRelay::take(const test::FakeVideoProxy::VideoPacket& packet) {
    const Clock::time_point now = Clock::now();
    std::vector<CameraFrames::Frame> frames;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stop) {
        return;
    }
    // Packets still in flight after a leave would bring the member back, so they are dropped until
    // kLeftQuiet has passed.
    auto left = m_left.find(packet.uid);
    if (left != m_left.end()) {
        if (now - left->second < kLeftQuiet) {
            return;
        }
        m_left.erase(left);
    }
    Member& member = m_members[packet.uid];
    member.lastPacket = now;
    member.frames.add(packet, now, frames);
    for (const CameraFrames::Frame& frame : frames) {
        if (!member.publisher) {
            // Frames go out from a key frame on: the stream starts with one.
            member.publisher.reset(video::StreamkitFactory::CreateRtmpPublisher());
            member.publisher->start(address(packet.uid));
        }
        member.publisher->pushFrame(reinterpret_cast<const unsigned char*>(frame.bytes.data()),
                                    static_cast<int>(frame.bytes.size()));
        // The two flags queue a uid once in a member's life, however many frames follow.
        if (!member.listed && !member.toList) {
            member.toList = true;
            m_toList.push_back(packet.uid);
            m_wake.notify_all();
        }
    }
}

// The caller holds m_mutex, and the iterator is dead afterwards. The publisher is moved out, not
// released here, so that run() can stop it without the lock.
void RtmpRelay::retire(std::map<uint64_t, Member>::iterator it, const char* why) {
    Retired retired;
    retired.uid = it->first;
    retired.publisher = std::move(it->second.publisher);
    retired.wasListed = it->second.listed || it->second.toList;
    retired.why = why;
    if (retired.publisher || retired.wasListed) {
        m_retired.push_back(std::move(retired));
    }
    m_members.erase(it);
}

void RtmpRelay::memberLeft(uint64_t uid) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop) {
            return;
        }
        // Noted even when no such member exists, since its packets may yet arrive.
        m_left[uid] = Clock::now();
        auto it = m_members.find(uid);
        if (it != m_members.end()) {
            retire(it, "left");
        }
        // Those who left long ago are forgotten.
        for (auto old = m_left.begin(); old != m_left.end();) {
            old = Clock::now() - old->second > kLeftQuiet ? m_left.erase(old) : std::next(old);
        }
    }
    m_wake.notify_all();
}

// Counts players per stream and reports only the change between none and some: two plays and two
// dones give 1, 2, 1, 0, and the watched hook fires on the first and last. A done without a play
// stays at 0.
bool RtmpRelay::played(const std::string& stream, bool playing) {
    const uint64_t uid = uidOf(stream);
    if (uid == 0) {
        return false;
    }
    bool watched = false;
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop) {
            return false;
        }
        int& players = m_players[uid];
        const bool before = players > 0;
        players = playing ? players + 1 : (players > 0 ? players - 1 : 0);
        watched = players > 0;
        changed = watched != before;
        // The reference dies with the entry, so watched and changed are worked out before this.
        if (players == 0) {
            m_players.erase(uid);
        }
    }
    if (m_hooks.say) {
        m_hooks.say("rtmp " + std::to_string(uid) + (playing ? " played" : " play done"));
    }
    if (changed && m_hooks.watched) {
        m_hooks.watched(uid, watched);
    }
    return true;
}

// Members still waiting for their first frame are not counted, nor are retired ones.
std::size_t RtmpRelay::publishing() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t count = 0;
    for (const auto& entry : m_members) {
        count += entry.second.publisher ? 1 : 0;
    }
    return count;
}

void RtmpRelay::run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait_for(lock, kTick, [this] { return m_stop || !m_retired.empty() || !m_toList.empty(); });
        const Clock::time_point now = Clock::now();
        for (auto it = m_members.begin(); it != m_members.end();) {
            // Taken first, because retire() erases the current entry.
            auto next = std::next(it);
            if (now - it->second.lastPacket > kIdle) {
                retire(it, "idle");
            }
            it = next;
        }
        std::vector<std::pair<uint64_t, std::string>> listing;
        for (uint64_t uid : m_toList) {
            auto it = m_members.find(uid);
            // The member may have been retired since it was queued; the flag also skips a uid
            // queued twice.
            if (it != m_members.end() && it->second.toList) {
                it->second.toList = false;
                it->second.listed = true;
                listing.emplace_back(uid, address(uid));
            }
        }
        m_toList.clear();
        std::vector<uint64_t> askKey;
        for (auto& entry : m_members) {
            Member& member = entry.second;
            if (member.frames.wantsKeyFrame() && now - member.lastKeyAsk >= kKeyFrameSpacing) {
                member.lastKeyAsk = now;
                askKey.push_back(entry.first);
            }
        }
        std::vector<Retired> retired;
        // Takes the whole batch, including members found idle just above, so the slow work needs
        // no lock.
        retired.swap(m_retired);
        const bool stop = m_stop;
        lock.unlock();

        for (const auto& entry : listing) {
            if (m_hooks.listed) {
                m_hooks.listed(entry.first, entry.second);
            }
            if (m_hooks.say) {
                m_hooks.say("rtmp publishing " + std::to_string(entry.first) + " at " + entry.second);
            }
        }
        for (uint64_t uid : askKey) {
            if (m_hooks.askKeyFrame) {
                m_hooks.askKeyFrame(uid);
            }
        }
        // The stream is unlisted before its publisher stops.
        for (Retired& gone : retired) {
            if (gone.wasListed && m_hooks.unlisted) {
                m_hooks.unlisted(gone.uid);
            }
            gone.publisher.reset(); // stops its thread
            if (gone.wasListed && m_hooks.say) {
                m_hooks.say("rtmp stopped " + std::to_string(gone.uid) + " (" + gone.why + ")");
            }
        }
        retired.clear();
        lock.lock();
        // Uses the value read before unlocking: if shutdown() came during the hooks, another round
        // releases what it retired before the thread ends.
        if (stop && m_retired.empty()) {
            return;
        }
    }
}

} // namespace cloud
} // namespace kelo
