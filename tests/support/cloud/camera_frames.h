// CameraFrames: one member's camera frames joined again from the video packets that reach the
// proxy, handed on whole and in order, as an RTMP server needs them.
//
// Packets of a frame may come in any order and twice (re-sent copies); a frame is whole once each
// of its packets came. Whole frames go out in frame order. A frame that stays missing while a
// later one waits longer than kHoldMs (or more than kMaxHeld frames wait) is given up: the frames
// after it would decode wrongly, so nothing goes out until the next key frame, and wantsKeyFrame
// says so. The first frame out is always a key frame. What it keeps is bounded: at most kMaxHeld
// frames of at most kMaxPackets packets each.
//
//     CameraFrames frames;
//     std::vector<CameraFrames::Frame> out;
//     frames.add(packet, now, out);          // out: the frames now due, oldest first
//     if (frames.wantsKeyFrame()) ...        // ask the member for one
#pragma once

#include "support/fake_video_proxy.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kelo {
namespace cloud {

class CameraFrames {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kPayloadMax = 1200;  // bytes of every packet of a frame but its last
    static constexpr uint16_t kMaxPackets = 1024;     // some 1.2 MB: larger frames are dropped
    static constexpr std::size_t kMaxHeld = 30;       // frames waiting for an earlier one
    static constexpr std::chrono::milliseconds kHoldMs{400};
    static constexpr uint8_t kKeyFrameType = 1;       // the frame type of an IDR picture

    struct Frame {
        uint32_t frameId = 0;
        bool key = false;
        uint64_t stamp = 0;
        std::string bytes;
    };

    // Takes one packet (a camera packet of layer 0; others are ignored) and appends to out the
    // frames it makes due.
    void add(const test::FakeVideoProxy::VideoPacket& packet, Clock::time_point now, std::vector<Frame>& out);
    // No frame goes out until the next key frame.
    bool wantsKeyFrame() const { return m_waitKey; }
    std::size_t held() const { return m_frames.size(); }
    uint32_t framesOut() const { return m_framesOut; }
    uint32_t framesLost() const { return m_framesLost; }

private:
    struct Partial {
        uint16_t packets = 0;
        uint32_t baseSeq = 0;
        uint16_t got = 0;
        bool key = false;
        uint64_t stamp = 0;
        std::vector<bool> have;
        std::string bytes;
        std::size_t size = 0;
        Clock::time_point whole; // when its last packet came
        bool complete() const { return got == packets; }
    };

    void drain(Clock::time_point now, std::vector<Frame>& out);
    void emit(std::map<uint32_t, Partial>::iterator it, std::vector<Frame>& out);

    std::map<uint32_t, Partial> m_frames; // by frame id
    uint32_t m_next = 0;                  // the frame id due next (after a key frame)
    bool m_waitKey = true;
    uint32_t m_framesOut = 0;
    uint32_t m_framesLost = 0;
};

} // namespace cloud
} // namespace kelo
