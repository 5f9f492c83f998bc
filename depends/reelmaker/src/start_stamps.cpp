/*
 * Finds decimal microsecond stamps in two wrappings, an SEI NAL unit and an ID3v2 tag, reading the
 * caller's bytes in place. Both paths check the lengths before they touch a field, then hand the
 * digits to one parser, so the same digit rules hold for pictures and sound. The start and stop
 * stamps of the sound share one walk over the tag's frames and differ only in the key. No state is
 * kept between calls, and any mismatch gives an empty optional.
 */
#include "start_stamps.h"

#include <cstring>

namespace kelo {
namespace video {

namespace {

// 1 to 18 ASCII digits: a stamp, never an overflow.
std::optional<int64_t> decimal(const uint8_t* digits, size_t count)
{
    // Eighteen nines are just under 10^18, while int64_t holds about 9.22 × 10^18; a nineteenth
    // digit could pass that.
    if (count == 0 || count > 18)
        return std::nullopt;
    int64_t value = 0;
    for (size_t i = 0; i < count; ++i) {
        if (digits[i] < '0' || digits[i] > '9')
            return std::nullopt;
        value = value * 10 + (digits[i] - '0');
    }
    return value;
}

} // namespace

uint32_t id3Syncsafe(const uint8_t* bytes)
{
    // The top bit of each byte is masked off, not refused: 00 00 02 01 gives 2 × 128 + 1 = 257.
    return (uint32_t(bytes[0] & 0x7f) << 21) | (uint32_t(bytes[1] & 0x7f) << 14) |
           (uint32_t(bytes[2] & 0x7f) << 7) | (bytes[3] & 0x7f);
}

std::optional<int64_t> videoStartStamp(const uint8_t* unit, size_t length, size_t& nalLength)
{
    // Start code, NAL header (SEI), payload type 5, payload size, UUID, digits, 0x80.
    constexpr size_t kHead = 7;
    // The last 2 are one digit and the closing 0x80, so the shortest message has 7 + 16 + 2 = 25
    // bytes.
    if (unit == nullptr || length < kHead + sizeof kStartStampUuid + 2)
        return std::nullopt;
    if (unit[0] != 0 || unit[1] != 0 || unit[2] != 0 || unit[3] != 1 || (unit[4] & 0x1f) != 6 ||
        unit[5] != 5)
        return std::nullopt;
    const size_t payload = unit[6];
    // A payload no longer than the UUID would make the digit count below zero or wrap around.
    if (payload <= sizeof kStartStampUuid || kHead + payload + 1 > length)
        return std::nullopt;
    if (std::memcmp(unit + kHead, kStartStampUuid, sizeof kStartStampUuid) != 0 ||
        unit[kHead + payload] != 0x80)
        return std::nullopt;
    const std::optional<int64_t> stamp =
        decimal(unit + kHead + sizeof kStartStampUuid, payload - sizeof kStartStampUuid);
    // Set only on success. Sixteen digits make a payload of 32 and a length of 7 + 32 + 1 = 40.
    if (stamp)
        nalLength = kHead + payload + 1;
    return stamp;
}

namespace {

// The decimal value of the TXXX frame described by key.
std::optional<int64_t> audioStamp(const uint8_t* tag, size_t length, const char* key, size_t keyLength)
{
    constexpr size_t kHeader = 10;
    if (tag == nullptr || length < kHeader || std::memcmp(tag, "ID3", 3) != 0)
        return std::nullopt;
    const int version = tag[3];
    // Versions 3 and 4; no extended header, no unsynchronisation.
    if ((version != 3 && version != 4) || (tag[5] & 0xc0) != 0)
        return std::nullopt;
    const size_t end = kHeader + id3Syncsafe(tag + 6);
    if (end > length)
        return std::nullopt;
    size_t at = kHeader;
    // A zero where a frame's name would start is padding and ends the walk.
    while (at + kHeader <= end && tag[at] != 0) {
        const uint8_t* frame = tag + at;
        // Version 3 sizes are plain big-endian: 00 00 01 00 is 256 there, but 128 in version 4.
        const size_t size = version == 4 ? id3Syncsafe(frame + 4)
                                         : (size_t(frame[4]) << 24 | size_t(frame[5]) << 16 |
                                            size_t(frame[6]) << 8 | frame[7]);
        // Compared by subtraction, which cannot wrap: the loop condition has already left room for
        // the frame header.
        if (size > end - at - kHeader)
            return std::nullopt;
        const uint8_t* body = frame + kHeader;
        // keyLength counts the key's closing zero, so a longer description with the same beginning
        // does not match. Encoding 0 is Latin-1 and 3 is UTF-8; both spell the key in the same
        // bytes.
        if (std::memcmp(frame, "TXXX", 4) == 0 && size > 1 + keyLength && (body[0] == 0 || body[0] == 3) &&
            std::memcmp(body + 1, key, keyLength) == 0) {
            size_t digits = size - 1 - keyLength;
            // A value may end with its own zero.
            while (digits > 0 && body[1 + keyLength + digits - 1] == 0)
                --digits;
            return decimal(body + 1 + keyLength, digits);
        }
        at += kHeader + size;
    }
    return std::nullopt;
}

} // namespace

std::optional<int64_t> audioStartStamp(const uint8_t* tag, size_t length)
{
    return audioStamp(tag, length, kAudioStartStampKey, sizeof kAudioStartStampKey); // with its zero
}

std::optional<int64_t> audioStopStamp(const uint8_t* tag, size_t length)
{
    const std::optional<int64_t> stamp = audioStamp(tag, length, kAudioStopStampKey, sizeof kAudioStopStampKey);
    // The eighteen zeros written in advance parse as a valid 0, which here means no stop was
    // recorded.
    if (stamp && *stamp == 0)
        return std::nullopt;
    return stamp;
}

} // namespace video
} // namespace kelo
