// Marshalling a 1200-byte message with its header, and reading it back, against a hand-written
// big-endian packer and reader over a plain byte array. The hand-written ones run first; ours
// print their cost over theirs as "cost_vs_hand".
#include <norvicore/proto_my_info.h>

#include "bench_ratio.h"
#include <norvicore/sox.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

namespace {

// Times the same message through two codecs, one built on sox::Pack and sox::Unpack and one on raw
// pointer writes and reads. Both walk the fields of Message in one fixed order with no tags
// between them, so a field that is added or moved has to change in marshal, unmarshal, handPack,
// handUnpack and kMessageSize together. Each hand-written case stores its time under a label, and
// the sox case with the same label reports its ratio to it.
constexpr int kU32 = 60;
constexpr int kU64 = 30;
constexpr int kU16 = 40;
constexpr int kU8 = 20;
constexpr std::size_t kPayload = 608;
// Ten header bytes (length 4, uri 4, app id 2), then 240 + 240 + 80 + 20 bytes of integers, a
// 2-byte string length and 608 bytes of payload make 1200.
constexpr std::size_t kMessageSize = 10 + kU32 * 4 + kU64 * 8 + kU16 * 2 + kU8 + 2 + kPayload;
static_assert(kMessageSize == 1200, "the benchmark message is 1200 bytes");

struct Message : sox::Marshallable {
    uint32_t u32[kU32];
    uint64_t u64[kU64];
    uint16_t u16[kU16];
    uint8_t u8[kU8];
    std::string payload;

    Message()
    {
        for (int i = 0; i < kU32; ++i) u32[i] = 0x01020304u * static_cast<uint32_t>(i + 1);
        for (int i = 0; i < kU64; ++i) u64[i] = 0x0102030405060708ull * static_cast<uint64_t>(i + 1);
        for (int i = 0; i < kU16; ++i) u16[i] = static_cast<uint16_t>(0x0102 * (i + 1));
        for (int i = 0; i < kU8; ++i) u8[i] = static_cast<uint8_t>(i);
        payload.assign(kPayload, 'p');
    }

    void marshal(sox::Pack& pack) const override
    {
        for (uint32_t v : u32) pack.push_uint32(v);
        for (uint64_t v : u64) pack.push_uint64(v);
        for (uint16_t v : u16) pack.push_uint16(v);
        for (uint8_t v : u8) pack.push_uint8(v);
        // The length goes out as 16 bits, so the payload has to stay within 65535 bytes.
        pack.push_str16(payload);
    }

    void unmarshal(sox::Unpack& unpack) override
    {
        for (uint32_t& v : u32) v = unpack.pop_uint32();
        for (uint64_t& v : u64) v = unpack.pop_uint64();
        for (uint16_t& v : u16) v = unpack.pop_uint16();
        for (uint8_t& v : u8) v = unpack.pop_uint8();
        unpack.pop_str16(payload);
    }
};

// The baseline: fixed offsets into a byte array, no checks, no growth.
template <class T>
char* put(char* out, T value)
{
    // Fills from the last byte backwards, lowest bits first: 0x01020304 puts 04 at out[3], then 03
    // at out[2], and ends as 01 02 03 04 in memory on any host byte order.
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        out[sizeof(T) - 1 - i] = static_cast<char>(value & 0xff);
        value = static_cast<T>(value >> 8);
    }
    return out + sizeof(T);
}

template <class T>
const char* get(const char* in, T& value)
{
    value = 0;
    // Shifts the earlier bytes up before adding the next: 01 02 03 04 grows through 0x01, 0x0102
    // and 0x010203 to 0x01020304. The unsigned cast keeps a byte of 0x80 or more from
    // sign-extending over them.
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        value = static_cast<T>((value << 8) | static_cast<unsigned char>(in[i]));
    }
    return in + sizeof(T);
}

std::string handPack(uint32_t uri, uint16_t appId, const Message& m)
{
    // Sized once up front; the writes below fill it exactly, so a field not counted in
    // kMessageSize would run past its end.
    std::string out(kMessageSize, '\0');
    char* p = &out[0];
    p = put(p, static_cast<uint32_t>(kMessageSize));
    p = put(p, uri);
    p = put(p, appId);
    for (uint32_t v : m.u32) p = put(p, v);
    for (uint64_t v : m.u64) p = put(p, v);
    for (uint16_t v : m.u16) p = put(p, v);
    for (uint8_t v : m.u8) p = put(p, v);
    p = put(p, static_cast<uint16_t>(m.payload.size()));
    std::memcpy(p, m.payload.data(), m.payload.size());
    return out;
}

void handUnpack(const std::string& wire, Message& m)
{
    // Skips the header unread, where the sox case calls pop_header.
    const char* p = wire.data() + 10;
    for (uint32_t& v : m.u32) p = get(p, v);
    for (uint64_t& v : m.u64) p = get(p, v);
    for (uint16_t& v : m.u16) p = get(p, v);
    for (uint8_t& v : m.u8) p = get(p, v);
    uint16_t length = 0;
    p = get(p, length);
    m.payload.assign(p, length);
}

void BM_HandMarshal(benchmark::State& state)
{
    const Message message;
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        std::string wire = handPack(0xdd0001, 1, message);
        benchmark::DoNotOptimize(wire);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kMessageSize));
    timer.baseline("marshal");
}
// Google Benchmark runs cases in registration order, so this stays above BM_SoxMarshal.
BENCHMARK(BM_HandMarshal);

void BM_SoxMarshal(benchmark::State& state)
{
    const Message message;
    // Called ahead of the timer, so any first-use cost stays out of the loop.
    ProtoMyInfo::instance();
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        std::string wire = ProtoHelper::marshal(0xdd0001, message);
        benchmark::DoNotOptimize(wire);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kMessageSize));
    timer.costRatio("marshal", "cost_vs_hand");
}
BENCHMARK(BM_SoxMarshal);

void BM_HandUnmarshal(benchmark::State& state)
{
    const std::string wire = handPack(0xdd0001, 1, Message());
    Message message;
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        handUnpack(wire, message);
        benchmark::DoNotOptimize(message);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kMessageSize));
    timer.baseline("unmarshal");
}
BENCHMARK(BM_HandUnmarshal);

void BM_SoxUnmarshal(benchmark::State& state)
{
    const std::string wire = ProtoHelper::marshal(0xdd0001, Message());
    // Kept outside the loop, so the payload's buffer can be reused between iterations, as in the
    // hand-written case.
    Message message;
    kelo_bench::Timer timer(state);
    for (auto _ : state) {
        sox::Unpack unpack(wire.data(), wire.size());
        unpack.pop_header();
        message.unmarshal(unpack);
        benchmark::DoNotOptimize(message);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kMessageSize));
    timer.costRatio("unmarshal", "cost_vs_hand");
}
BENCHMARK(BM_SoxUnmarshal);

} // namespace
