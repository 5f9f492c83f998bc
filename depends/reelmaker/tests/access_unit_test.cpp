// The access-unit reader over hand-made Annex B files, and the chunk ring that feeds FFmpeg.
#include "chunk_ring.h"
#include "mp4_muxer.h"
#include "support/sps_builder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace kelo {
namespace video {
namespace {

using Bytes = std::vector<uint8_t>;

// With timing false the set stays decodable but gives no rate, which is what the test of the kept
// rate needs.
Bytes makeSps(bool timing)
{
    test::Sps sps;
    sps.timing = timing;
    sps.timeScale = 30; // 15 frames per second
    return test::build(sps);
}

const Bytes kSps = makeSps(true);
// The low five bits of the first byte are the NAL type: 0x68 is 8 (PPS), 0x65 is 5 (IDR slice),
// 0x41 is 1 (other slice) and 0x06 is 6 (SEI).
const Bytes kPps = {0x68, 0xce, 0x0f, 0xc8};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x33, 0x81};
const Bytes kSlice = {0x41, 0x9a, 0x02, 0x04, 0x05};
const Bytes kSei = {0x06, 0x05, 0x01, 0x80};

// The four-byte start code is the form at which the reader is expected to split.
Bytes nal4(const Bytes& nal)
{
    Bytes unit = {0, 0, 0, 1};
    unit.insert(unit.end(), nal.begin(), nal.end());
    return unit;
}

// The three-byte form, which the reader is expected to leave inside a unit.
Bytes nal3(const Bytes& nal)
{
    Bytes unit = {0, 0, 1};
    unit.insert(unit.end(), nal.begin(), nal.end());
    return unit;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

File fileWith(const Bytes& bytes)
{
    // tmpfile gives a nameless file that disappears when FileCloser closes it, so no test has to
    // clean up.
    File file(std::tmpfile());
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), file.get());
    // Writing leaves the position at the end; without the rewind the reader would see an empty
    // file.
    std::rewind(file.get());
    return file;
}

// Every unit the reader gives for the file, and its final result (0, or an error).
struct ReadAll {
    std::vector<Bytes> units;
    int last = 0;
    int fps = 0;
};

// Drives one muxer over the whole stream, since the reader carries bytes and the frame rate from
// call to call. A smaller capacity makes the buffer limits reachable with short streams.
ReadAll readAll(const Bytes& stream, size_t capacity = MP4Muxer::kUnitBufferSize)
{
    MP4Muxer muxer;
    File file = fileWith(stream);
    Bytes unit(capacity);
    ReadAll result;
    // The guard stops a reader that never reports an end. Streams must stay below 1000 units,
    // because running out of turns leaves last at 0 like a normal end; the longest here has 701.
    for (int guard = 0; guard < 1000; ++guard) {
        const int length = muxer.readVideoFrame(file.get(), unit.data(), unit.size());
        if (length <= 0) {
            result.last = length;
            break;
        }
        // Copied out, as the next call writes over the same buffer.
        result.units.emplace_back(unit.begin(), unit.begin() + length);
    }
    result.fps = muxer.frameRate();
    return result;
}

TEST(AccessUnitReader, SplitsAtSpsSeiAndSlicesKeepingKeyFrameWithItsParameterSets)
{
    // The junk holds 00 00 01 itself, so this also checks that a three-byte start code does not
    // open the first unit.
    const Bytes garbage = {0x12, 0x00, 0x00, 0x01, 0x34};
    const ReadAll read = readAll(concat({garbage, nal4(kSps), nal4(kPps), nal4(kIdr),
                                         nal4(kSlice), nal4(kSei), nal4(kSlice)}));
    ASSERT_EQ(read.units.size(), 4u);
    EXPECT_EQ(read.units[0], concat({nal4(kSps), nal4(kPps), nal4(kIdr)}))
        << "bytes before the first unit are dropped; PPS and IDR stay with the SPS";
    EXPECT_EQ(read.units[1], nal4(kSlice));
    EXPECT_EQ(read.units[2], nal4(kSei));
    EXPECT_EQ(read.units[3], nal4(kSlice));
    EXPECT_EQ(read.last, 0);
    EXPECT_EQ(read.fps, 15);
}

TEST(AccessUnitReader, ThreeByteStartCodesGiveOneUnitWithTheWholeFile)
{
    const Bytes stream = concat({nal3(kSps), nal3(kPps), nal3(kIdr), nal3(kSlice)});
    const ReadAll read = readAll(stream);
    ASSERT_EQ(read.units.size(), 1u);
    EXPECT_EQ(read.units[0], stream);
}

TEST(AccessUnitReader, BoundedByItsBufferAndItsInput)
{
    // units counts what comes out before the reading stops, and last is the result that stopped
    // it.
    struct Case {
        const char* name;
        Bytes stream;
        size_t capacity;
        size_t units;
        int last;
    };
    Bytes cutSps = nal4(kSps);
    // Leaves the start code and six bytes of the SPS, too few to decode.
    cutSps.resize(10);
    // 4 + 5 + 100 = 109 bytes, more than the 64 of its case; the SPS before it must still come
    // out, hence one unit.
    const Bytes bigSlice = concat({nal4(kSlice), Bytes(100, 0x55)});
    const Case cases[] = {
        {"empty file", {}, 64, 0, 0},
        {"unit larger than the buffer", concat({nal4(kSps), bigSlice, nal4(kSlice)}), 64, 1,
         MP4Muxer::kUnitTooLong},
        {"no start code and more bytes than the buffer", Bytes(200, 0x55), 64, 0,
         MP4Muxer::kUnitTooLong},
        // The reader sees the next unit's start code and header before it ends a unit.
        {"unit and the next start code filling the buffer", concat({nal4(kSlice), nal4(kSlice)}),
         nal4(kSlice).size() + 5, 2, 0},
        {"SPS cut short", concat({cutSps, nal4(kSlice)}), 64, 0, MP4Muxer::kBadSps},
        {"SPS cut at the end of the file", cutSps, 64, 0, MP4Muxer::kBadSps},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadAll read = readAll(c.stream, c.capacity);
        EXPECT_EQ(read.units.size(), c.units);
        EXPECT_EQ(read.last, c.last);
    }
}

// Seven slices, at i = 7, 107 up to 607, get 300000 to 330000 extra bytes; the others get 900 to
// 912. The uneven sizes move the block ends to different places within the units.
TEST(AccessUnitReader, UnitsAcrossAndLongerThanTheReadBlocksComeWhole)
{
    // The reader takes the file in blocks of a few hundred kilobytes: units cut by a block's
    // end, and units longer than a block, must come out as they went in.
    std::vector<Bytes> expected = {concat({nal4(kSps), nal4(kPps), nal4(kIdr)})};
    for (int i = 0; i < 700; ++i) {
        Bytes slice = nal4(kSlice);
        const size_t extra = i % 100 == 7 ? 300000 + 5000 * (i / 100) : 900 + i % 13;
        // The filler runs from 0x80 to 0xfe and is never zero, so it cannot form a start code and
        // split a slice.
        slice.insert(slice.end(), extra, static_cast<uint8_t>(0x80 | (i % 0x7f)));
        expected.push_back(slice);
    }
    Bytes stream;
    for (const Bytes& unit : expected)
        stream.insert(stream.end(), unit.begin(), unit.end());
    const ReadAll read = readAll(stream);
    EXPECT_EQ(read.last, 0);
    // Must stop the test on a mismatch, because the loop below indexes both lists by the same i.
    ASSERT_EQ(read.units.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(read.units[i], expected[i]) << "unit " << i;
}

// The second SPS decodes to a rate of 0, which must not replace the 15 of the first. Four units
// are due because a plain slice, unlike an IDR slice, does not join the SPS before it.
TEST(AccessUnitReader, SpsWithoutTimingKeepsTheEarlierRate)
{
    const Bytes noTiming = makeSps(false);
    const ReadAll read = readAll(concat({nal4(kSps), nal4(kSlice), nal4(noTiming), nal4(kSlice)}));
    EXPECT_EQ(read.units.size(), 4u);
    EXPECT_EQ(read.fps, 15);
}

TEST(ChunkRing, KeepsEveryByteBeyondItsSlotsAndResumesAfterRunningDry)
{
    // 4 × 8 is 32, far less than the 1000 bytes written before anything is read.
    ChunkRing ring(4, 8);
    Bytes written(1000);
    // Steps of 7 go through all 256 byte values before repeating, so a lost or swapped chunk shows
    // up in the comparison.
    for (size_t i = 0; i < written.size(); ++i)
        written[i] = static_cast<uint8_t>(i * 7);
    EXPECT_FALSE(ring.write(nullptr, 5));
    EXPECT_FALSE(ring.write(written.data(), 0));
    ASSERT_TRUE(ring.write(written.data(), written.size()));
    EXPECT_EQ(ring.pendingBytes(), written.size());

    Bytes read;
    // Five does not divide eight, so reads end in the middle of a chunk and the rest must come
    // with a later read.
    uint8_t buffer[5];
    for (;;) {
        const int got = ChunkRing::readPacket(&ring, buffer, sizeof buffer);
        if (got == AVERROR_EOF)
            break;
        // A result of 0 would keep this loop running for ever, so it fails the test at once.
        ASSERT_GT(got, 0);
        ASSERT_LE(got, 5);
        read.insert(read.end(), buffer, buffer + got);
    }
    EXPECT_EQ(read, written);

    // End of file only means that nothing is waiting now: after another write the same ring must
    // give data again, then report the end once more.
    const uint8_t later[] = {1, 2, 3};
    ASSERT_TRUE(ring.write(later, sizeof later));
    EXPECT_EQ(ChunkRing::readPacket(&ring, buffer, sizeof buffer), 3);
    EXPECT_EQ(ChunkRing::readPacket(&ring, buffer, sizeof buffer), AVERROR_EOF);
}

} // namespace
} // namespace video
} // namespace kelo
