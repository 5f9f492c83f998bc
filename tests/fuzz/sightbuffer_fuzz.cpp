// The video jitter buffer fed what peers send: every field of a packet's header (user, channel,
// layer, key-frame flag, frame id, sequence numbers, packet count, size, stamp) and its payload
// come from the input, interleaved with the frame takes of the players, the network status, user
// removals and the passing of time, in the order the input gives.
//
// A packet's frame id and sequence number are either raw values or steps from the last ones of
// its user and channel, so that the input reaches both whole frames assembled in order and
// numbers that jump anywhere.
#include "fuzz_input.h"
#include "support/manual_clock.h"

#include <sightbuffer/sightbuffer.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>

using kelo::video::ISightbuffer;
using kelo::video::SightbufferFactory;
using kelo::video::UserKey;
using kelo::video::VideoFrame;
using kelo::video::VideoStreamPacket;

namespace {

constexpr size_t kMaxPayload = 3000;

struct StreamState {
    uint32_t frameId = 0;
    uint32_t seq = 0;
};

uint64_t takeUid(FuzzInput& input) { return 1000 + input.take<uint8_t>() % 4; }

void addPacket(FuzzInput& input, ISightbuffer& buffer, std::map<std::pair<uint64_t, int>, StreamState>& streams)
{
    VideoStreamPacket packet;
    packet.uid = takeUid(input);
    packet.dt = input.take<uint8_t>() % 3;
    const uint8_t channelByte = input.take<uint8_t>();
    // Mostly the two real channels; now and then any other number.
    packet.channel = channelByte < 0xf0 ? 1 + channelByte % 2 : channelByte;
    packet.layer = input.take<uint8_t>() % 4;
    packet.resend = input.take<uint8_t>() % 2;
    packet.frameType = input.take<uint8_t>();
    StreamState& state = streams[{packet.uid, packet.channel}];
    const uint8_t numbering = input.take<uint8_t>();
    if (numbering & 1) {
        packet.frameId = input.take<uint32_t>();
        packet.seq = input.take<uint32_t>();
        packet.baseSeq = input.take<uint32_t>();
    } else {
        // Steps of -8..+7 from this stream's last packet.
        packet.frameId = state.frameId + static_cast<uint32_t>(static_cast<int>((numbering >> 2) & 0xf) - 8);
        packet.seq = state.seq + static_cast<uint32_t>(static_cast<int>(input.take<uint8_t>() & 0xf) - 8);
        packet.baseSeq = packet.seq - input.take<uint8_t>();
    }
    state.frameId = packet.frameId;
    state.seq = packet.seq;
    packet.packets = (numbering & 2) ? input.take<uint16_t>() : input.take<uint8_t>() % 8;
    packet.width = input.take<uint16_t>();
    packet.height = input.take<uint16_t>();
    packet.fps = input.take<uint8_t>();
    packet.stamp = kelo::test::ManualClock::kDefaultWallMs + input.take<uint32_t>();
    std::string payload = input.takeRun(kMaxPayload);
    packet.data = payload.empty() ? nullptr : reinterpret_cast<uint8_t*>(payload.data());
    packet.len = static_cast<uint32_t>(payload.size());
    packet.capacity = packet.len;
    buffer.addPacket(packet);
}

// A player's frame take: the record keeps its buffer from take to take, as the player's does.
void takeFrame(FuzzInput& input, ISightbuffer& buffer, VideoFrame& frame)
{
    frame.key = UserKey(takeUid(input), 0, 0);
    frame.channel = input.take<uint8_t>() % 4;
    // "Now" read by the library, or by the player a moment earlier: players on other threads
    // read the clock before they take, so a take may come with a reading older than the last.
    const uint8_t age = input.take<uint8_t>();
    const uint64_t now = (age & 1) ? 0 : protoMonotonicTime64() - (age >> 2);
    if (!buffer.getFrame(now, &frame)) {
        buffer.takeKeyFrameNeed(frame.key, static_cast<int>(frame.channel));
        return;
    }
    // The frame's bytes lie in the record's buffer, which is at least as long.
    if (frame.len > frame.capacity || (frame.len > 0 && frame.data == nullptr))
        std::abort();
    volatile uint8_t sum = 0;
    for (uint32_t i = 0; i < frame.len; ++i)
        sum = sum + frame.data[i];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kelo::test::ManualClock clock;
    FuzzInput input(data, size);
    ISightbuffer* buffer = SightbufferFactory::CreateSightbufferInterface();
    kelo::video::SightbufferConfig config;
    buffer->init(config);
    std::map<std::pair<uint64_t, int>, StreamState> streams;
    VideoFrame frame;
    while (!input.empty()) {
        switch (input.take<uint8_t>() % 10) {
        case 0:
        case 1:
        case 2:
        case 3:
            addPacket(input, *buffer, streams);
            break;
        case 4:
        case 5:
            takeFrame(input, *buffer, frame);
            break;
        case 6:
            clock.advance(input.take<uint16_t>() % 2000);
            break;
        case 7: {
            const UserKey key(takeUid(input), 0, 0);
            const int status = input.take<int8_t>();
            const int rtt = input.take<int16_t>();
            buffer->setNetStatus(key, status, rtt);
            buffer->getNetLevel(key, input.take<uint8_t>() % 4);
            break;
        }
        case 8:
            buffer->removeUser(UserKey(takeUid(input), 0, 0), input.take<uint8_t>() % 4);
            break;
        case 9:
            if (input.take<uint8_t>() == 0x5a)
                buffer->reset();
            break;
        }
    }
    SightbufferFactory::ReleaseSightbufferInterface(buffer);
    std::free(frame.data);
    return 0;
}
