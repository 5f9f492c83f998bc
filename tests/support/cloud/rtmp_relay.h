// RtmpRelay: the members' cameras published to the RTMP server as they reach the video proxy,
// for the RTMP stream service to offer to a large meeting.
//
// The proxy hands it every video packet (take, on the proxy's thread); it joins each member's
// camera frames again (CameraFrames) and pushes the whole frames, as they are, to a publisher of
// its own per member (streamkit's), which sends them to "<prefix><uid>": nothing is decoded or
// encoded again. From the first key frame sent the address is listed (listed hook) and printed
// ("rtmp publishing <uid> at <address>"); after a lost frame the member is asked for a key frame
// (at most once a second). A member who leaves, or whose camera sends nothing for kIdle, is
// unpublished and no longer listed ("rtmp stopped <uid> (left|idle)"). nginx tells of each player
// of a stream (played); while a member's stream has players, the member counts as watched, so its
// camera goes on sending when nobody watches it through the proxy any more.
//
// Bounded: each member's frames waiting (CameraFrames), each publisher's queue (its own bound),
// and the members themselves, who go with their leave or their silence.
#pragma once

#include "camera_frames.h"

#include <streamkit/streamkit.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelo {
namespace cloud {

class RtmpRelay {
public:
    static constexpr std::chrono::seconds kIdle{10};
    static constexpr std::chrono::seconds kKeyFrameSpacing{1};
    // A member who left is not published again for this long (its last packets still come).
    static constexpr std::chrono::seconds kLeftQuiet{5};

    // Where the relay reaches out; each is called without the relay's lock, never from take().
    struct Hooks {
        std::function<void(uint64_t uid, const std::string& address)> listed;
        std::function<void(uint64_t uid)> unlisted;
        std::function<void(uint64_t uid)> askKeyFrame;
        std::function<void(uint64_t uid, bool watched)> watched;
        std::function<void(const std::string& line)> say;
    };

    // prefix: "rtmp://host:port/app/", to which a member's uid is added.
    RtmpRelay(std::string prefix, Hooks hooks);
    ~RtmpRelay();
    // Ends every publication and the relay's thread; no hook is called after it returns, and
    // what comes later (packets, leaves, players) is ignored.
    void shutdown();
    RtmpRelay(const RtmpRelay&) = delete;
    RtmpRelay& operator=(const RtmpRelay&) = delete;

    // One video packet that reached the proxy (on its thread; calls no hook).
    void take(const test::FakeVideoProxy::VideoPacket& packet);
    // The member left the meeting: its stream ends.
    void memberLeft(uint64_t uid);
    // nginx's word that a player of stream began (true) or ended; false for a name that is no
    // member's uid.
    bool played(const std::string& stream, bool playing);

    std::string address(uint64_t uid) const { return m_prefix + std::to_string(uid); }
    // Members published now.
    std::size_t publishing() const;

private:
    using Clock = std::chrono::steady_clock;
    struct PublisherRelease {
        void operator()(video::IRtmpPublisher* publisher) const;
    };
    using Publisher = std::unique_ptr<video::IRtmpPublisher, PublisherRelease>;

    struct Member {
        CameraFrames frames;
        Publisher publisher;
        bool listed = false;
        bool toList = false;
        Clock::time_point lastPacket;
        Clock::time_point lastKeyAsk;
        uint32_t lostSeen = 0;
    };

    void run();
    void retire(std::map<uint64_t, Member>::iterator it, const char* why); // under m_mutex

    const std::string m_prefix;
    const Hooks m_hooks;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::map<uint64_t, Member> m_members;            // guarded by m_mutex
    std::map<uint64_t, Clock::time_point> m_left;    // guarded by m_mutex: when each left
    std::map<uint64_t, int> m_players;               // guarded by m_mutex: players per stream
    // Done with, to be released on the relay's thread (a publisher's end joins its thread).
    struct Retired {
        uint64_t uid = 0;
        Publisher publisher;
        bool wasListed = false;
        std::string why;
    };
    std::vector<Retired> m_retired;                  // guarded by m_mutex
    std::vector<uint64_t> m_toList;                  // guarded by m_mutex
    std::thread m_thread;
};

} // namespace cloud
} // namespace kelo
