// FLV video tags made here from real x264 output (and a hand-made interlaced SPS) through the
// AVC parser, and malformed tags that must be refused.
#include "rtmp_video_parser.h"

#include <sightpress/sightpress.h>

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace kelo {
namespace video {
namespace {

using Bytes = std::vector<uint8_t>;

// The NAL units of an Annex B access unit, without start codes.
std::vector<Bytes> splitUnits(const Bytes& au) {
    std::vector<Bytes> units;
    size_t i = 0;
    // npos means that no start code has been met yet, so bytes ahead of the first one are left
    // out.
    size_t start = std::string::npos;
    while (i + 3 <= au.size()) {
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
            if (start != std::string::npos) {
                size_t end = i;
                // The extra zero of a 4-byte start code belongs to the next unit, so zeros are
                // stripped off this one's end. In 00 00 00 01 67 AA 00 00 00 01 the second match
                // is at 7 and the zero at 6 goes, leaving 67 AA.
                while (end > start && au[end - 1] == 0) {
                    --end;
                }
                units.emplace_back(au.begin() + start, au.begin() + end);
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    if (start != std::string::npos) {
        units.emplace_back(au.begin() + start, au.end());
    }
    return units;
}

class Encoded : public IVideoEncodeListener {
public:
    void onEncodeData(const unsigned char* data, int len, int, int, int, int) override { units.emplace_back(data, data + len); }
    void onEncodeError(int) override {}
    std::vector<Bytes> units;
};

// Two access units (key, then delta) of a real stream of that size.
std::vector<Bytes> stream(int width, int height) {
    // Declared before the encoder and still alive when it is released, as the encoder is given its
    // address.
    Encoded sink;
    IVideoEncoder* encoder = SightpressFactory::CreateVideoEncoder(kVideoCodecH264, &sink);
    Bytes picture(static_cast<size_t>(i420Size(width, height)), 0);
    for (int i = 0; i < 2; ++i) {
        for (size_t p = 0; p < picture.size(); ++p) {
            // A diagonal gradient in steps of 4 pixels; adding i makes the second picture differ
            // from the first. At width 640, byte 1288 is column 8 of row 2: 2 + 0 + i, so 2 and
            // then 3.
            picture[p] = static_cast<uint8_t>((p % static_cast<size_t>(width)) / 4 + (p / static_cast<size_t>(width)) / 4 + i);
        }
        encoder->encode(width, height, 25, 512000, picture.data(), static_cast<int>(picture.size()), false);
    }
    SightpressFactory::ReleaseVideoEncoder(encoder);
    return sink.units;
}

// The tag header takes bytes 0 to 4 and the record starts at 5. 0xe1 announces one SPS, with its
// length at bytes 11 and 12 and its data from 13; the malformed-tag test edits and cuts at these
// offsets. sps needs at least 4 bytes, as bytes 1 to 3 are copied into the record.
Bytes configTag(const Bytes& sps, const Bytes& pps) {
    Bytes tag = {0x17, 0x00, 0, 0, 0, 1, sps[1], sps[2], sps[3], 0xff, 0xe1};
    tag.push_back(static_cast<uint8_t>(sps.size() >> 8));
    tag.push_back(static_cast<uint8_t>(sps.size()));
    tag.insert(tag.end(), sps.begin(), sps.end());
    tag.push_back(1);
    tag.push_back(static_cast<uint8_t>(pps.size() >> 8));
    tag.push_back(static_cast<uint8_t>(pps.size()));
    tag.insert(tag.end(), pps.begin(), pps.end());
    return tag;
}

// key sets just the frame type in the first byte; the parser goes by the units' own types when it
// adds parameter sets. The first unit's length begins at byte 5.
Bytes naluTag(bool key, const std::vector<Bytes>& units) {
    Bytes tag = {static_cast<uint8_t>(key ? 0x17 : 0x27), 0x01, 0, 0, 0};
    for (const Bytes& unit : units) {
        const uint32_t n = static_cast<uint32_t>(unit.size());
        tag.push_back(static_cast<uint8_t>(n >> 24));
        tag.push_back(static_cast<uint8_t>(n >> 16));
        tag.push_back(static_cast<uint8_t>(n >> 8));
        tag.push_back(static_cast<uint8_t>(n));
        tag.insert(tag.end(), unit.begin(), unit.end());
    }
    return tag;
}

Bytes annexB(const std::vector<Bytes>& units) {
    Bytes out;
    for (const Bytes& unit : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

Bytes frameOf(const AvcFrameRecord& record) { return Bytes(record.buffer.begin(), record.buffer.begin() + record.length); }

struct Stream {
    Bytes sps, pps;
    std::vector<Bytes> keySlices, deltaSlices;
};

// Sorts units by the low five bits of their first byte: 7 SPS, 8 PPS, 5 IDR slice, 1 non-IDR
// slice. Others, such as SEI, are left out, so the tests know exactly which units their tags hold.
// Both access units must have arrived from the encoder.
Stream realStream(int width, int height) {
    const std::vector<Bytes> aus = stream(width, height);
    Stream s;
    for (const Bytes& unit : splitUnits(aus[0])) {
        const int type = unit[0] & 31;
        if (type == 7) s.sps = unit;
        else if (type == 8) s.pps = unit;
        else if (type == 5) s.keySlices.push_back(unit);
    }
    for (const Bytes& unit : splitUnits(aus[1])) {
        if ((unit[0] & 31) == 1) s.deltaSlices.push_back(unit);
    }
    return s;
}

// One parser and one record go through all three tags, since the key tag depends on the sets kept
// from the configuration.
TEST(AvcParserTest, ConfigurationThenKeyAndDeltaTagsBecomeAnnexBUnits) {
    const Stream s = realStream(640, 360);
    ASSERT_FALSE(s.sps.empty());
    ASSERT_FALSE(s.keySlices.empty());
    ASSERT_FALSE(s.deltaSlices.empty());
    RtmpVideoParser parser;
    AvcFrameRecord record;
    const Bytes config = configTag(s.sps, s.pps);
    parser.parse_video(config.data(), config.size(), &record);
    EXPECT_EQ(record.length, 0u) << "a configuration record makes no frame";
    EXPECT_EQ(record.width, 640);
    EXPECT_EQ(record.height, 360);
    EXPECT_EQ(record.fps, 25);

    ASSERT_EQ(s.keySlices.size(), 1u);
    const Bytes key = naluTag(true, s.keySlices);
    parser.parse_video(key.data(), key.size(), &record);
    EXPECT_EQ(frameOf(record), annexB({s.sps, s.pps, s.keySlices[0]})) << "parameter sets in front of the slice";
    EXPECT_EQ(record.frameType, 1);

    // The access unit decodes as the picture it came from.
    IVideoDecoder* decoder = SightpressFactory::CreateVideoDecoder(kVideoCodecH264, UserKey());
    Bytes out(static_cast<size_t>(i420Size(640, 360)));
    int outLen = static_cast<int>(out.size());
    EXPECT_EQ(decoder->decode(nullptr, record.buffer.data(), static_cast<int>(record.length), 640, 360, out.data(),
                              &outLen, 1),
              i420Size(640, 360));
    // The parser appends to what is pending; without this reset the delta would land behind the
    // key frame.
    record.length = 0;
    const Bytes delta = naluTag(false, s.deltaSlices);
    parser.parse_video(delta.data(), delta.size(), &record);
    EXPECT_EQ(frameOf(record), annexB(s.deltaSlices)) << "no parameter sets in front of a delta";
    EXPECT_EQ(record.frameType, 3);
    outLen = static_cast<int>(out.size());
    EXPECT_EQ(decoder->decode(nullptr, record.buffer.data(), static_cast<int>(record.length), 640, 360, out.data(),
                              &outLen, 3),
              i420Size(640, 360));
    SightpressFactory::ReleaseVideoDecoder(decoder);
}

// A picture of several slices is one access unit: the parameter sets go once in front of it
// (before an SEI too), never between its slices; a picture without an IDR slice gets none.
TEST(AvcParserTest, ParameterSetsGoOnceInFrontOfAPictureOfSeveralSlices) {
    const Stream s = realStream(320, 240);
    const Bytes sei = {0x06, 0x05, 0x01, 0xaa, 0x80};
    // Made-up units will do, as the parser looks at no more than the type in the first byte: 0x65
    // & 31 is 5 (IDR) and 0x41 & 31 is 1. n tells the slices apart, so a wrong order shows.
    auto slice = [](uint8_t header, uint8_t n) { return Bytes{header, 0x88, n, 0x10, 0x20}; };
    const struct {
        const char* name;
        bool key;
        std::vector<Bytes> units;
        std::vector<Bytes> frame;
    } cases[] = {
        {"four IDR slices", true,
         {slice(0x65, 0), slice(0x65, 1), slice(0x65, 2), slice(0x65, 3)},
         {s.sps, s.pps, slice(0x65, 0), slice(0x65, 1), slice(0x65, 2), slice(0x65, 3)}},
        {"SEI, then IDR slices", true,
         {sei, slice(0x65, 0), slice(0x65, 1)},
         {s.sps, s.pps, sei, slice(0x65, 0), slice(0x65, 1)}},
        {"four delta slices", false,
         {slice(0x41, 0), slice(0x41, 1), slice(0x41, 2), slice(0x41, 3)},
         {slice(0x41, 0), slice(0x41, 1), slice(0x41, 2), slice(0x41, 3)}},
    };
    for (const auto& c : cases) {
        RtmpVideoParser parser;
        AvcFrameRecord record;
        const Bytes config = configTag(s.sps, s.pps);
        parser.parse_video(config.data(), config.size(), &record);
        const Bytes tag = naluTag(c.key, c.units);
        parser.parse_video(tag.data(), tag.size(), &record);
        EXPECT_EQ(frameOf(record), annexB(c.frame)) << c.name;
    }
}

// Heights of 1080, 360 and 180 are not multiples of 16, so their SPS has to crop: 1080 lines are
// coded as 68 macroblock rows, 1088 lines, with 8 cut off.
TEST(AvcParserTest, SpsGivesThePictureSize) {
    const struct {
        int width, height;
    } sizes[] = {{1920, 1080}, {1280, 720}, {640, 360}, {320, 180}, {176, 144}};
    for (const auto& size : sizes) {
        const Stream s = realStream(size.width, size.height);
        SpsInfo info;
        ASSERT_TRUE(h264_parse_sps(s.sps.data(), s.sps.size(), &info)) << size.width;
        EXPECT_EQ(info.width, size.width);
        EXPECT_EQ(info.height, size.height);
    }
}

// Writes bits from the highest down. m_used is how many bits of the last byte are taken; 0 means
// the next bit opens a new byte.
class BitWriter {
public:
    void bits(uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            if (m_used == 0) m_bytes.push_back(0);
            if ((value >> i) & 1u) m_bytes.back() |= static_cast<uint8_t>(0x80u >> m_used);
            m_used = (m_used + 1) % 8;
        }
    }
    // Exp-Golomb: value + 1 in binary, behind one zero for each bit after its first. 119 becomes
    // 120, binary 1111000, so length is 6 and 13 bits are written. The 64-bit sum keeps the
    // largest uint32_t from wrapping to 0.
    void ue(uint32_t value) {
        const uint64_t code = uint64_t{value} + 1;
        int length = 0;
        while ((code >> length) > 1) ++length;
        bits(0, length);
        bits(code, length + 1);
    }
    // Adds the stop bit, then zeros up to a byte boundary. It changes the bytes it returns, so it
    // is called once.
    Bytes finish() {
        bits(1, 1);
        while (m_used != 0) bits(0, 1);
        return m_bytes;
    }

private:
    Bytes m_bytes;
    int m_used = 0;
};

TEST(AvcParserTest, InterlacedSpsWithCropGives1080) {
    BitWriter w;
    w.bits(0x67, 8);
    w.bits(77, 8); // main profile
    w.bits(0, 8);
    w.bits(40, 8);
    w.ue(0);  // id
    w.ue(0);  // log2_max_frame_num_minus4
    w.ue(2);  // poc type 2
    w.ue(1);  // refs
    w.bits(0, 1);
    w.ue(119); // 120 macroblocks: 1920
    // With frame_mbs_only_flag 0 a map unit spans two macroblock rows: 34 * 2 * 16 = 1088 lines.
    w.ue(33);  // 34 map units
    w.bits(0, 1); // frame_mbs_only_flag 0
    w.bits(0, 1); // mb_adaptive
    w.bits(1, 1); // direct_8x8
    w.bits(1, 1); // cropping
    // Crop offsets in the order left, right, top, bottom. For interlaced 4:2:0 one vertical step
    // is 4 lines, so the 2 at the bottom takes off 8: 1088 - 8 = 1080.
    w.ue(0);
    w.ue(0);
    w.ue(0);
    w.ue(2);
    w.bits(0, 1); // no VUI
    const Bytes sps = w.finish();
    SpsInfo info;
    ASSERT_TRUE(h264_parse_sps(sps.data(), sps.size(), &info));
    EXPECT_EQ(info.width, 1920);
    EXPECT_EQ(info.height, 1080);
    EXPECT_EQ(info.fps, 0);

    // Every cut of it is refused, never read past.
    for (size_t cut = 1; cut + 1 < sps.size(); ++cut) {
        Bytes shorter(sps.begin(), sps.begin() + static_cast<long>(cut));
        EXPECT_FALSE(h264_parse_sps(shorter.data(), shorter.size(), &info)) << cut;
    }
    Bytes pps = sps;
    // Type 8 in place of 7 with the other bytes unchanged, so the header byte alone decides.
    pps[0] = 0x68;
    EXPECT_FALSE(h264_parse_sps(pps.data(), pps.size(), &info)) << "not an SPS";
}

TEST(AvcParserTest, MalformedTagsAreRefusedWithALogLine) {
    const Stream s = realStream(320, 180);
    const Bytes goodConfig = configTag(s.sps, s.pps);
    Bytes lyingSpsLength = goodConfig;
    lyingSpsLength[11] = 0x40; // SPS length 16 K in a tag of a few dozen bytes
    // Five bytes get past the 4-byte minimum in h264_parse_sps, so the refusal comes from the SPS
    // reader.
    Bytes cutSps = configTag(Bytes(s.sps.begin(), s.sps.begin() + 5), s.pps);
    // 13 bytes up to the SPS plus the SPS itself: the record ends exactly where the PPS count
    // would be.
    Bytes cutBeforePps(goodConfig.begin(), goodConfig.begin() + 13 + static_cast<long>(s.sps.size()));
    Bytes oversized = {0x17, 0x00, 0, 0, 0, 1, 100, 0, 40, 0xff, 0xe1};
    const Bytes bigSps = s.sps;
    for (int i = 0; i < 1; ++i) {
        // The claimed 0x0400 bytes are really present, padded with zeros, so the length check
        // passes and the store check refuses them: 4 + 1024 is more than 1024.
        oversized.push_back(0x04);
        oversized.push_back(0x00); // 1024 bytes claimed
        oversized.insert(oversized.end(), bigSps.begin(), bigSps.end());
        oversized.resize(oversized.size() + 1024 - bigSps.size(), 0);
    }
    oversized.push_back(0);
    Bytes lyingNalu = naluTag(true, s.keySlices);
    // Byte 5 is the top byte of the first unit's length; with no whole unit before it, nothing is
    // put in the record.
    lyingNalu[5] = 0x7f; // unit length far past the tag
    const Bytes shortTag = {0x17};
    const Bytes noHeader = {0x17, 0x01, 0};
    const Bytes otherCodec = {0x12, 0x01, 0, 0, 0, 0, 0, 0, 1, 0x65};
    // Profile 244 with a scaling list whose delta_scale is an Exp-Golomb value near 2^31.
    const Bytes hugeDeltaSps = {0x67, 0xf4, 0x00, 0xff, 0x6f, 0x7d, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0x88};
    SpsInfo unused;
    EXPECT_FALSE(h264_parse_sps(hugeDeltaSps.data(), hugeDeltaSps.size(), &unused));
    const Bytes hugeDelta = configTag(hugeDeltaSps, s.pps);

    const struct {
        const char* name;
        const Bytes& tag;
        const char* line;
    } cases[] = {
        {"SPS length past the tag", lyingSpsLength, "past the tag"},
        {"SPS cut short", cutSps, "malformed sps"},
        {"SPS with a scaling-list delta out of range", hugeDelta, "malformed sps"},
        {"record cut before the PPS count", cutBeforePps, "no pps count"},
        {"parameter sets larger than the store", oversized, "larger than the store"},
        {"unit length past the tag", lyingNalu, "past the tag"},
        {"one-byte tag", shortTag, "too short"},
        {"tag cut inside its header", noHeader, "too short"},
        {"other codec", otherCodec, "not avc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kelo::test::LogCapture log;
        RtmpVideoParser parser;
        AvcFrameRecord record;
        // A valid record goes first, so that the store holds sets a refused tag could disturb.
        parser.parse_video(goodConfig.data(), goodConfig.size(), &record);
        // A copy, because store() points into the parser's own array, which a later configuration
        // overwrites.
        const Bytes storeBefore(parser.store(), parser.store() + parser.storeLength());
        parser.parse_video(c.tag.data(), c.tag.size(), &record);
        EXPECT_EQ(record.length, 0u);
        EXPECT_TRUE(log.contains(c.line)) << log.text();
        EXPECT_EQ(Bytes(parser.store(), parser.store() + parser.storeLength()), storeBefore)
            << "the earlier parameter sets stay";
    }
}

} // namespace
} // namespace video
} // namespace kelo
