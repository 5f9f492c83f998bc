// Records shared by every video library and the program above them: the user key, channel and
// layer numbers, the stream packet and the frame. They cross library boundaries by pointer or by
// value, so field order and widths are fixed.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace kelo {
namespace video {

// One user's device in a meeting. Maps keyed by the whole key order it by uid, then device type;
// appid and deviceId take no part in ordering.
struct UserKey {
    uint64_t uid = 0;
    uint16_t appid = 0;
    uint16_t dt = 0;
    std::string deviceId;

    UserKey() = default;
    UserKey(uint64_t uid_, uint16_t appid_, uint16_t dt_, std::string deviceId_ = std::string())
        : uid(uid_), appid(appid_), dt(dt_), deviceId(std::move(deviceId_)) {}

    bool operator<(const UserKey& other) const {
        return uid != other.uid ? uid < other.uid : dt < other.dt;
    }

    // Log form: "1001-2" for user 1001 on device type 2.
    std::string toString() const { return std::to_string(uid) + "-" + std::to_string(dt); }
};

// Channel numbers: an 8-bit field in records, a 32-bit argument in operations.
constexpr uint8_t kVideoChannelCamera = 1;
constexpr uint8_t kVideoChannelShare = 2;

inline bool isValidVideoChannel(int channel) {
    return channel == kVideoChannelCamera || channel == kVideoChannelShare;
}

// Encoder layers within a channel.
constexpr uint8_t kVideoLayerMain = 0;  // the only layer of the share, and of the camera without SVC
constexpr uint8_t kVideoLayerSvc = 1;   // the camera's second, lower SVC layer
constexpr uint8_t kVideoLayerUnset = 2; // a fresh record before any writer sets the layer

constexpr uint8_t kVideoFrameTypeKey = 1;

// One encoded frame (publish side) or one received packet of a frame (receive side). data is
// not owned and valid only during the call that hands the record over.
struct VideoStreamPacket {
    uint64_t uid = 0;
    uint16_t dt = 0;
    uint8_t channel = 0;
    uint8_t layer = kVideoLayerUnset;
    uint8_t resend = 0;
    uint8_t frameType = 0;
    uint32_t frameId = 0;
    uint32_t seq = 0;
    uint32_t baseSeq = 0;
    uint16_t packets = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t fps = 25;
    uint64_t stamp = 0;
    uint8_t* data = nullptr;
    uint32_t len = 0;
    uint32_t capacity = 0;
};

// Picture format codes of VideoFrame::format.
constexpr uint32_t kVideoFormatI420 = 0;        // raw picture: self-preview, decoded picture
constexpr uint32_t kVideoFormatH264 = 10;       // encoded frame out of the jitter buffer
constexpr uint32_t kVideoFormatDesktopI420 = 11; // raw desktop picture

// One complete frame. data belongs to whoever holds the record and is allocated with malloc and
// released with free, because the jitter buffer and the player both regrow it in place.
struct VideoFrame {
    UserKey key;
    uint64_t stamp = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t fps = 0;
    uint8_t* data = nullptr;
    uint32_t len = 0;
    uint32_t capacity = 0;
    uint32_t format = 0;
    uint32_t frameType = 0;
    uint32_t bitrate = 0;
    uint32_t channel = 0;
    uint32_t layer = 0;
    uint32_t frameId = 0;
};

} // namespace video
} // namespace kelo
