// The start stamps of a recording's pieces: when the first picture of a raw H.264 piece and the
// first sample of its ADTS AAC piece were made, in microseconds of the system's monotonic clock.
//
// The window recorder puts an SEI message (user data unregistered) before the first key frame of
// its file: payload type 5, a one-byte payload size, the 16-byte UUID below, the decimal
// microseconds in ASCII, then the trailing bits 0x80. The audio recorder opens its file with an
// ID3v2 tag whose TXXX frame "kelo-record-start-us" holds the decimal microseconds, and whose
// TXXX frame "kelo-record-stop-us" gets, when the recording is stopped, the moment of the stop
// (eighteen digits, zeros until then: a recording killed on its way has none). Pieces without
// them (older recordings) have no stamp, and their streams start together as before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kelo {
namespace video {

constexpr uint8_t kStartStampUuid[16] = {0x6b, 0x65, 0x6c, 0x6f, 0x2d, 0x72, 0x65, 0x63,
                                         0x2d, 0x73, 0x74, 0x61, 0x72, 0x74, 0x2d, 0x31};
constexpr char kAudioStartStampKey[] = "kelo-record-start-us";
constexpr char kAudioStopStampKey[] = "kelo-record-stop-us";

// When unit (from its four-byte start code on) opens with the stamp's SEI NAL unit: the stamp,
// and nalLength set to that NAL unit's bytes, start code included. Nothing for anything else,
// a malformed message included.
std::optional<int64_t> videoStartStamp(const uint8_t* unit, size_t length, size_t& nalLength);

// An ID3v2 syncsafe number: four bytes of seven bits each (a tag's or a version 4 frame's size).
uint32_t id3Syncsafe(const uint8_t* bytes);

// The stamp in an ID3v2 tag (its ten-byte header and body, length bytes in all); nothing when
// the tag holds none or cannot be read.
std::optional<int64_t> audioStartStamp(const uint8_t* tag, size_t length);
// The moment the recording was stopped, from the same tag; nothing also while it is still zero.
std::optional<int64_t> audioStopStamp(const uint8_t* tag, size_t length);

} // namespace video
} // namespace kelo
