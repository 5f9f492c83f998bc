// Tonebuffer: the receive side of the meeting's audio.
//
// The audio engine hands every received packet (one encoded 20-ms frame of one member) to
// addPacket; on every playout tick it calls getFrame, which asks each member's jitter buffer for a
// frame, decodes what is released, mixes the decoded frames and returns 20 ms of 16000-Hz mono
// 16-bit PCM (640 bytes). Stamps are milliseconds of protoSystemTime64. Every operation may be
// called from any thread; one lock serialises them, and none calls back into the caller.
#pragma once

#include <sightkit/video_stream.h>

#include <cstdint>
#include <string>

namespace kelo {
namespace video {

// Bytes of one 20-ms frame of 16000-Hz mono 16-bit PCM, and the most an encoded frame may hold.
constexpr int kTonebufferFrameBytes = 640;

class ITonebuffer {
public:
    // Keeps the caller's context (unused) and the own key, left out of getStatInfo.
    virtual void init(void* context, UserKey self) = 0;
    // Keeps the dump flag and folder and opens folder + "/tonebuffer.wav" for the mixed audio;
    // while the flag is non-zero, mixed frames and (from addUser on) members' frames are written.
    virtual void enableTestFile(int enable, const std::string& folder) = 0;
    // Makes the member's buffer when its uid has none and (re)opens its decoder.
    virtual void addUser(const UserKey& key) = 0;
    // Drops the member's frames and closes its decoder; later packets still fill its buffer but
    // are dropped at decode until addUser.
    virtual void removeUser(const UserKey& key) = 0;
    // Destroys every buffer and empties the frame pool; decoders stay open.
    virtual void reset() = 0;
    // One encoded frame; data is copied when it holds 1 to 640 bytes, otherwise the frame enters
    // the buffer empty and is dropped at decode.
    virtual void addPacket(uint64_t stamp, UserKey key, uint32_t seq, const void* data, int len, uint8_t tag,
                           uint8_t mute) = 0;
    // The mixed frame of this tick into out (640 bytes); false with *outLen 0 when nothing plays.
    virtual bool getFrame(uint64_t now, void* out, int* outLen) = 0;
    virtual void setRtt(int rttMs) = 0;
    // Whether the member (by uid) sent speech lately.
    virtual bool isTalking(const UserKey& key) = 0;
    // {"data":[...]} with one loss record text per other member, as JSON text.
    virtual std::string getStatInfo() = 0;
    virtual ~ITonebuffer() = default;
};

class TonebufferFactory {
public:
    // The instance of that id, made on first call.
    static ITonebuffer* CreateTonebufferInterface(int id);
    // Deletes the instance of that id.
    static void ReleaseTonebufferInterface(int id);
};

} // namespace video
} // namespace kelo
