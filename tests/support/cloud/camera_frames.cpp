#include "camera_frames.h"

#include <algorithm>

namespace kelo {
namespace cloud {

namespace {
constexpr uint8_t kCameraChannel = 1;

uint8_t frameTypeOf(uint32_t flags) { return static_cast<uint8_t>((flags >> 25) & 3); }
} // namespace

void CameraFrames::add(const test::FakeVideoProxy::VideoPacket& packet, Clock::time_point now,
                       std::vector<Frame>& out) {
    const test::FakeVideoProxy::VideoHead& head = packet.head;
    if (head.channel != kCameraChannel || head.layer != 0 || head.packets == 0 || head.packets > kMaxPackets ||
        head.payloadLen > kPayloadMax || (head.payloadLen > 0 && packet.payload == nullptr)) {
        return;
    }
    // The packets of a frame are numbered baseSeq + 1 .. baseSeq + packets.
    const uint32_t index = head.seq - head.baseSeq - 1;
    if (index >= head.packets || (index + 1 < head.packets && head.payloadLen != kPayloadMax)) {
        return;
    }
    if (m_framesOut > 0 && head.frameId < m_next) {
        return; // gone out already, or before what went out
    }
    auto it = m_frames.find(head.frameId);
    if (it == m_frames.end()) {
        if (m_frames.size() >= kMaxHeld) {
            // The oldest waits in vain: what follows it cannot go out before the next key frame.
            m_frames.erase(m_frames.begin());
            ++m_framesLost;
            m_waitKey = true;
        }
        Partial partial;
        partial.packets = head.packets;
        partial.baseSeq = head.baseSeq;
        partial.key = frameTypeOf(head.flags) == kKeyFrameType;
        partial.stamp = packet.stamp;
        partial.have.assign(head.packets, false);
        partial.bytes.resize(static_cast<std::size_t>(head.packets) * kPayloadMax);
        it = m_frames.emplace(head.frameId, std::move(partial)).first;
    }
    Partial& frame = it->second;
    if (frame.packets != head.packets || frame.baseSeq != head.baseSeq || frame.have[index]) {
        return; // a copy, or a packet that does not fit the frame it names
    }
    frame.have[index] = true;
    ++frame.got;
    const std::size_t offset = static_cast<std::size_t>(index) * kPayloadMax;
    std::copy(packet.payload, packet.payload + head.payloadLen, frame.bytes.begin() + static_cast<long>(offset));
    frame.size = std::max(frame.size, offset + head.payloadLen);
    if (frame.complete()) {
        frame.whole = now;
    }
    drain(now, out);
}

void CameraFrames::emit(std::map<uint32_t, Partial>::iterator it, std::vector<Frame>& out) {
    Frame frame;
    frame.frameId = it->first;
    frame.key = it->second.key;
    frame.stamp = it->second.stamp;
    frame.bytes = std::move(it->second.bytes);
    frame.bytes.resize(it->second.size);
    out.push_back(std::move(frame));
    ++m_framesOut;
    m_next = it->first + 1;
    m_frames.erase(it);
}

void CameraFrames::drain(Clock::time_point now, std::vector<Frame>& out) {
    for (;;) {
        if (m_waitKey) {
            auto key = std::find_if(m_frames.begin(), m_frames.end(),
                                    [](const auto& entry) { return entry.second.key && entry.second.complete(); });
            if (key == m_frames.end()) {
                return;
            }
            m_framesLost += static_cast<uint32_t>(std::distance(m_frames.begin(), key));
            m_frames.erase(m_frames.begin(), key);
            m_waitKey = false;
            emit(m_frames.begin(), out);
            continue;
        }
        auto due = m_frames.find(m_next);
        if (due != m_frames.end()) {
            if (!due->second.complete()) {
                // Its packets may still come; a later whole frame waiting too long gives it up.
                auto later = std::find_if(std::next(due), m_frames.end(),
                                          [](const auto& entry) { return entry.second.complete(); });
                if (later == m_frames.end() || now - later->second.whole < kHoldMs) {
                    return;
                }
                m_frames.erase(due);
                ++m_framesLost;
                m_waitKey = true;
                continue;
            }
            emit(due, out);
            continue;
        }
        // The frame due has not shown a single packet: lost whole, unless it is late.
        auto later = std::find_if(m_frames.begin(), m_frames.end(),
                                  [](const auto& entry) { return entry.second.complete(); });
        if (later == m_frames.end() || now - later->second.whole < kHoldMs) {
            return;
        }
        ++m_framesLost;
        m_waitKey = true;
    }
}

} // namespace cloud
} // namespace kelo
