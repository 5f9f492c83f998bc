// The audio jitter buffer fed what peers send: each packet's member, sequence number, payload
// (an encoded Opus frame or anything else), voice flag and receive time come from the input,
// interleaved with the playout ticks that decode and mix, member arrivals and departures, the
// round-trip time, the talk and statistics queries and the passing of time, in the order the
// input gives.
//
// A packet's sequence number is either a raw value or a step from its member's last one, so that
// the input reaches both a stream played in order and numbers that jump anywhere.
#include "fuzz_input.h"
#include "support/manual_clock.h"

#include <tonebuffer/tonebuffer.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

using kelo::video::ITonebuffer;
using kelo::video::TonebufferFactory;
using kelo::video::UserKey;

namespace {

constexpr int kInstanceId = 4242;
constexpr size_t kMaxPayload = 1000;

UserKey takeMember(FuzzInput& input) { return UserKey(2000 + input.take<uint8_t>() % 4, 0, 1); }

void addPacket(FuzzInput& input, ITonebuffer& buffer, std::map<uint64_t, uint32_t>& lastSeq)
{
    const UserKey key = takeMember(input);
    const uint8_t numbering = input.take<uint8_t>();
    uint32_t& last = lastSeq[key.uid];
    // A step of -8..+7 from the member's last sequence number, or any number.
    const uint32_t seq = (numbering & 1) ? input.take<uint32_t>()
                                          : last + static_cast<uint32_t>(static_cast<int>((numbering >> 1) & 0xf) - 8);
    last = seq;
    // The receive time: now, as the engine stamps it, or now and then anything.
    const uint64_t now = protoSystemTime64();
    const uint64_t stamp = (numbering & 0x20) ? now + input.take<int32_t>() : now;
    const uint8_t tag = (numbering & 0x40) ? input.take<uint8_t>() : 0;
    const uint8_t mute = input.take<uint8_t>() % 2;
    const std::string payload = input.takeRun(kMaxPayload);
    buffer.addPacket(stamp, key, seq, payload.empty() ? nullptr : payload.data(), static_cast<int>(payload.size()), tag,
                     mute);
}

void tick(FuzzInput& input, ITonebuffer& buffer)
{
    uint8_t out[kelo::video::kTonebufferFrameBytes + 16];
    int length = -1;
    const uint64_t now = input.takeBool() ? protoSystemTime64() : protoSystemTime64() + input.take<int16_t>();
    const bool played = buffer.getFrame(now, out, &length);
    // A tick gives one whole frame or nothing.
    if (played ? length != kelo::video::kTonebufferFrameBytes : length != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kelo::test::ManualClock clock;
    FuzzInput input(data, size);
    ITonebuffer* buffer = TonebufferFactory::CreateTonebufferInterface(kInstanceId);
    buffer->init(nullptr, UserKey(2000, 0, 1));
    std::map<uint64_t, uint32_t> lastSeq;
    while (!input.empty()) {
        switch (input.take<uint8_t>() % 12) {
        case 0:
        case 1:
        case 2:
        case 3:
            addPacket(input, *buffer, lastSeq);
            break;
        case 4:
        case 5:
            tick(input, *buffer);
            break;
        case 6:
            clock.advance(input.take<uint16_t>() % 2000);
            break;
        case 7:
            buffer->addUser(takeMember(input));
            break;
        case 8:
            buffer->removeUser(takeMember(input));
            break;
        case 9:
            buffer->setRtt(input.take<int32_t>());
            break;
        case 10:
            buffer->isTalking(takeMember(input));
            buffer->getStatInfo();
            break;
        case 11:
            if (input.take<uint8_t>() == 0x5a)
                buffer->reset();
            break;
        }
    }
    TonebufferFactory::ReleaseTonebufferInterface(kInstanceId);
    return 0;
}
