// The start stamps at the head of a recording's pieces are read from bytes of the file: a stamp
// is taken only from a message that is whole and well formed, never read past its end.
#include "start_stamps.h"

#include <gtest/gtest.h>

#include <string>

namespace kelo {
namespace video {
namespace {

// Builds an SEI unit in Annex B form. The payload size is passed in rather than counted, so a case
// can claim more bytes than it holds; an honest size is the 16 UUID bytes plus the digits, 26 for
// ten digits.
std::string sei(const std::string& uuid, const std::string& digits, int size, bool trailing = true)
{
    // Four-byte start code, NAL type 6 (SEI), payload type 5 (unregistered user data), then the
    // size in one byte. The braced list keeps the zero bytes, which a string literal would end at.
    std::string unit = {0, 0, 0, 1, 0x06, 0x05, static_cast<char>(size)};
    return unit + uuid + digits + (trailing ? "\x80" : "");
}

// Builds an ID3v2 tag with one frame. Both sizes come from the caller so that they can disagree
// with the bytes; an honest tagSize is the body plus 10 for the frame header.
std::string id3(int version, const std::string& frameId, const std::string& body, int frameSize, int tagSize)
{
    // Only the lowest of the four size bytes is set. Sizes must stay below 128, where the 7-bit
    // form of version 4 and the plain form of version 3 are the same byte.
    std::string tag = {'I', 'D', '3', static_cast<char>(version), 0, 0, 0, 0, 0, static_cast<char>(tagSize)};
    tag += frameId + std::string{0, 0, 0, static_cast<char>(frameSize), 0, 0};
    return tag + body;
}

TEST(StartStamps, OnlyWholeWellFormedStampsAreRead)
{
    // The length is given because the UUID is a byte array without a terminating zero.
    const std::string uuid(reinterpret_cast<const char*>(kStartStampUuid), sizeof kStartStampUuid);
    const std::string slice = std::string{0, 0, 0, 1, 0x65, 0x11, 0x22};
    struct VideoCase {
        const char* name;
        std::string bytes;
        int64_t stamp; // -1: none
        size_t nalLength;
    };
    // 34 bytes: 7 up to the size byte, 16 of UUID, 10 digits and the trailing byte. The reported
    // length counts the start code and stops before a following slice.
    const std::string good = sei(uuid, "1002000000", 26);
    // Each refused case spoils one thing and must also leave the length at 0. The nineteen-digit
    // number would still fit an int64_t, so it is the digit count that is refused.
    const VideoCase videoCases[] = {
        {"stamp alone", good, 1002000000, good.size()},
        {"stamp with the key frame behind it", good + slice, 1002000000, good.size()},
        {"another UUID", sei("0123456789abcdef", "1002000000", 26), -1, 0},
        {"not digits", sei(uuid, "10020x0000", 26), -1, 0},
        {"nineteen digits", sei(uuid, "1234567890123456789", 35), -1, 0},
        {"no digits", sei(uuid, "", 16), -1, 0},
        {"size past the end", sei(uuid, "1002000000", 60), -1, 0},
        {"no trailing bits", sei(uuid, "1002000000", 26, false) + "\x01", -1, 0},
        {"cut inside the UUID", good.substr(0, 15), -1, 0},
        {"a slice", slice, -1, 0},
        {"three-byte start code", good.substr(1), -1, 0},
    };
    for (const VideoCase& c : videoCases) {
        SCOPED_TRACE(c.name);
        size_t nalLength = 0;
        const auto stamp = videoStartStamp(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), nalLength);
        EXPECT_EQ(stamp.value_or(-1), c.stamp);
        EXPECT_EQ(nalLength, c.nalLength);
    }

    // The zero ends the description inside the frame and is appended as a character, since one
    // inside the literal would be dropped.
    const std::string key = std::string("kelo-record-start-us") + '\0';
    const std::string body = "\x03" + key + "1000000000";
    const int bodySize = static_cast<int>(body.size());
    const std::string other = std::string("\x03") + "TSSE" + '\0' + "Lavf";
    const std::string notDigits = "\x03" + key + "10x";
    const int notDigitsSize = static_cast<int>(notDigits.size());
    struct AudioCase {
        const char* name;
        std::string bytes;
        int64_t stamp;
    };
    // An honest body is 32 bytes (encoding byte, 21 of key, 10 digits) in a tag of 42. Claiming 33
    // for the frame overruns the tag, and claiming 72 for the tag overruns the bytes.
    const AudioCase audioCases[] = {
        {"version 4", id3(4, "TXXX", body, bodySize, bodySize + 10), 1000000000},
        {"version 3", id3(3, "TXXX", body, bodySize, bodySize + 10), 1000000000},
        {"after another frame",
         id3(4, "TXXX", other, static_cast<int>(other.size()), 0) + id3(4, "TXXX", body, bodySize, 0).substr(10), -2},
        {"value ending with its zero", id3(4, "TXXX", body + '\0', bodySize + 1, bodySize + 11), 1000000000},
        {"another description", id3(4, "TXXX", other, static_cast<int>(other.size()), static_cast<int>(other.size()) + 10), -1},
        {"another frame", id3(4, "TIT2", body, bodySize, bodySize + 10), -1},
        {"frame past the tag", id3(4, "TXXX", body, bodySize + 1, bodySize + 10), -1},
        {"tag past the bytes", id3(4, "TXXX", body, bodySize, bodySize + 40), -1},
        {"version 2", id3(2, "TXXX", body, bodySize, bodySize + 10), -1},
        {"not digits", id3(4, "TXXX", notDigits, notDigitsSize, notDigitsSize + 10), -1},
        {"header only", std::string("ID3\x04\0\0\0\0\0\0", 10), -1},
        {"cut header", std::string("ID3\x04\0", 5), -1},
    };
    for (const AudioCase& c : audioCases) {
        SCOPED_TRACE(c.name);
        std::string bytes = c.bytes;
        int64_t expected = c.stamp;
        // -2 marks the case joined from two id3() results, the second without its 10-byte tag
        // header. Its 72 bytes give a tag size of 62.
        if (expected == -2) {
            // Two frames: the tag's size is set from what it holds.
            bytes[9] = static_cast<char>(bytes.size() - 10);
            expected = 1000000000;
        }
        const auto stamp = audioStartStamp(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        EXPECT_EQ(stamp.value_or(-1), expected);
    }
}

// The sound's tag as the audio recorder writes it: the start, then the stop's eighteen digits,
// zeros until the recording is stopped. The start is read either way; the stop only once written.
TEST(StartStamps, TheStopOfTheSoundIsReadOnceWritten)
{
    // Unlike id3(), the sizes here are counted from the content, so every frame and tag in this
    // test is consistent and only the stop's value or place varies.
    auto txxx = [](const std::string& key, const std::string& value) {
        const std::string body = "\x03" + key + '\0' + value;
        return std::string{'T', 'X', 'X', 'X', 0, 0, 0, static_cast<char>(body.size()), 0, 0} + body;
    };
    auto tag = [](const std::string& frames) {
        return std::string{'I', 'D', '3', 4, 0, 0, 0, 0, 0, static_cast<char>(frames.size())} + frames;
    };
    const std::string start = txxx("kelo-record-start-us", "1000000000");
    struct Case {
        const char* name;
        std::string bytes;
        int64_t stop;
    };
    // The stop is decimal despite its leading zeros, and all zeros mean no stop rather than a stop
    // at 0. The swapped case shows that frames are found by description, not by position.
    const Case cases[] = {
        {"stopped", tag(start + txxx("kelo-record-stop-us", "000000001045600000")), 1045600000},
        {"still zeros (killed on its way)", tag(start + txxx("kelo-record-stop-us", "000000000000000000")), -1},
        {"no stop (an older recorder)", tag(start), -1},
        {"stop before the start", tag(txxx("kelo-record-stop-us", "000000001045600000") + start), 1045600000},
        {"not digits", tag(start + txxx("kelo-record-stop-us", "00000000104560000x")), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.bytes.data());
        // The start must be read in every case, even beside a malformed stop.
        EXPECT_EQ(audioStartStamp(bytes, c.bytes.size()).value_or(-1), 1000000000);
        EXPECT_EQ(audioStopStamp(bytes, c.bytes.size()).value_or(-1), c.stop);
    }
}

} // namespace
} // namespace video
} // namespace kelo
