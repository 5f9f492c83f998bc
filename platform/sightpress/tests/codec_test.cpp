// Real H.264 made here: moving synthetic pictures go through the x264 encoder of the layer (and
// through libx264 directly, for streams of other layouts) and back through the decoder.
#include <sightpress/sightpress.h>

#include <gtest/gtest.h>

extern "C" {
#include <x264.h>
}

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace kelo {
namespace video {
namespace {

// Lets a unique_ptr give the object back through the factory, so the tests use the same release
// path as a caller of the layer.
struct EncoderDeleter {
    void operator()(IVideoEncoder* e) const { SightpressFactory::ReleaseVideoEncoder(e); }
};
struct DecoderDeleter {
    void operator()(IVideoDecoder* d) const { SightpressFactory::ReleaseVideoDecoder(d); }
};
using EncoderPtr = std::unique_ptr<IVideoEncoder, EncoderDeleter>;
using DecoderPtr = std::unique_ptr<IVideoDecoder, DecoderDeleter>;

// A picture like a camera's: soft gradients drifting with the frame number and a bright box
// crossing the picture.
std::vector<unsigned char> pattern(int width, int height, int index) {
    std::vector<unsigned char> pic(static_cast<size_t>(i420Size(width, height)));
    unsigned char* y = pic.data();
    for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
            // The modulo keeps luma within 40..199. At the centre of a 640x360 picture with index
            // 0 the sum is 60 + 30, which gives 130; the next index gives 131.
            y[row * width + col] = static_cast<unsigned char>(40 + (col * 120 / width + row * 60 / height + index) % 160);
        }
    }
    const int box = height / 4;
    // The box moves 4 pixels per picture and wraps before it would leave the row. At 640x360 it is
    // 90 wide, so index 138 gives 552 % 550 = 2.
    const int bx = (index * 4) % (width - box);
    const int by = height / 3;
    for (int row = by; row < by + box; ++row) {
        std::memset(y + row * width + bx, 220, static_cast<size_t>(box));
    }
    const int cw = width / 2;
    const int ch = height / 2;
    // Plane offsets use halves rounded down while i420Size() rounds up, so the two agree only for
    // even sides, which is what the tests pass.
    unsigned char* u = y + width * height;
    unsigned char* v = u + cw * ch;
    for (int row = 0; row < ch; ++row) {
        for (int col = 0; col < cw; ++col) {
            u[row * cw + col] = static_cast<unsigned char>(100 + col * 50 / cw);
            // U climbs from 100 to at most 149 and V falls from 150 to no less than 111. Neither
            // depends on index, so only luma tells neighbouring pictures apart.
            v[row * cw + col] = static_cast<unsigned char>(150 - row * 40 / ch);
        }
    }
    return pic;
}

// Compares whole I420 buffers, so luma and chroma bytes count alike. b must be at least as long as
// a, since only the length of a bounds the loop.
double psnr(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    const double mse = sum / static_cast<double>(a.size());
    // Equal buffers would divide by zero, so they score a fixed 99. The limit of 35 used below
    // corresponds to a mean squared error of about 20.6.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

struct Unit {
    std::vector<unsigned char> bytes;
    int frameType = 0;
    int width = 0;
    int height = 0;
    int fps = 0;
};

class Collector : public IVideoEncodeListener {
public:
    void onEncodeData(const unsigned char* data, int len, int frameType, int width, int height, int fps) override {
        // The bytes are copied because data points into x264's own buffer, which the next encoding
        // call reuses.
        units.push_back(Unit{std::vector<unsigned char>(data, data + len), frameType, width, height, fps});
    }
    void onEncodeError(int error) override { errors.push_back(error); }

    std::vector<Unit> units;
    std::vector<int> errors;
};

class CodecTest : public ::testing::Test {
protected:
    void SetUp() override {
        encoder.reset(SightpressFactory::CreateVideoEncoder(kVideoCodecH264, &sink));
        decoder.reset(SightpressFactory::CreateVideoDecoder(kVideoCodecH264, UserKey(1001, 1, 2)));
        ASSERT_NE(encoder, nullptr);
        ASSERT_NE(decoder, nullptr);
        // Set before the first picture, because the encoder picks its x264 tuning when it opens.
        encoder->setOption(kEncodeOptionCamera);
    }

    // Encodes one pattern picture; the unit it produced.
    const Unit& encode(int width, int height, int fps, int bitrate, int index, bool key = false) {
        const std::vector<unsigned char> pic = pattern(width, height, index);
        const size_t before = sink.units.size();
        const int result = encoder->encode(width, height, fps, bitrate, pic.data(), static_cast<int>(pic.size()), key);
        EXPECT_GT(result, 0);
        EXPECT_EQ(sink.units.size(), before + 1) << "output is synchronous";
        EXPECT_EQ(result, static_cast<int>(sink.units.back().bytes.size()));
        // The reference points into sink.units, and the next encode() may move that vector's
        // storage. A test that needs a unit for longer takes a copy.
        return sink.units.back();
    }

    int decode(IVideoDecoder* dec, const std::vector<unsigned char>& unit, int width, int height,
               std::vector<unsigned char>& out) {
        // Cleared each time, so a picture left from an earlier call cannot pass for the result of
        // this one.
        out.assign(static_cast<size_t>(i420Size(width, height)), 0);
        int outLen = static_cast<int>(out.size());
        int type = -1;
        return dec->decode(&type, unit.data(), static_cast<int>(unit.size()), width, height, out.data(), &outLen, 0);
    }

    // Declared before the encoder, which holds a pointer to it: members are destroyed in reverse
    // order, so the sink goes last.
    Collector sink;
    EncoderPtr encoder;
    DecoderPtr decoder;
};

TEST(SightpressFactoryTest, OnlyH264IsMade) {
    Collector sink;
    EXPECT_EQ(SightpressFactory::CreateVideoEncoder(2, &sink), nullptr);
    EXPECT_EQ(SightpressFactory::CreateVideoDecoder(0, UserKey()), nullptr);
    // Deleting a null pointer does nothing, so the result of a refused Create call may be released
    // too.
    SightpressFactory::ReleaseVideoEncoder(nullptr);
    SightpressFactory::ReleaseVideoDecoder(nullptr);
}

struct Rung {
    int width, height, fps, bitrate;
};

// The camera definitions a meeting publishes, each at its own bitrate.
TEST_F(CodecTest, RoundTripKeepsPictureQualityAtEveryDefinition) {
    const Rung ladder[] = {{320, 180, 15, 153600}, {640, 360, 20, 256000}, {1280, 720, 25, 512000}};
    for (const Rung& rung : ladder) {
        SCOPED_TRACE(std::to_string(rung.width) + "x" + std::to_string(rung.height));
        // The decoder is new for each rung but the encoder is shared: the change of size makes it
        // reopen, which is why picture 0 is a key frame on the later rungs too.
        DecoderPtr dec(SightpressFactory::CreateVideoDecoder(kVideoCodecH264, UserKey(7, 1, 2)));
        double worst = 99.0;
        for (int i = 0; i < 40; ++i) {
            const Unit& unit = encode(rung.width, rung.height, rung.fps, rung.bitrate, i);
            // Even the shortest key interval here, 15 fps * 10 s = 150 frames, is longer than the
            // 40 pictures, so the interval brings no second key frame.
            EXPECT_EQ(unit.frameType, i == 0 ? kEncodedFrameKey : kEncodedFrameDelta) << "picture " << i;
            EXPECT_EQ(unit.width, rung.width);
            EXPECT_EQ(unit.height, rung.height);
            EXPECT_EQ(unit.fps, rung.fps);
            ASSERT_GE(unit.bytes.size(), 4u);
            EXPECT_EQ(0, std::memcmp(unit.bytes.data(), "\0\0\0\1", 4)) << "Annex B start code";
            std::vector<unsigned char> out;
            const int len = decode(dec.get(), unit.bytes, rung.width, rung.height, out);
            ASSERT_EQ(len, i420Size(rung.width, rung.height)) << "picture " << i;
            if (i >= 5) { // past the first pictures, where the rate control settles
                // The minimum is kept rather than an average, so a single bad picture fails the
                // rung.
                worst = std::min(worst, psnr(pattern(rung.width, rung.height, i), out));
            }
        }
        EXPECT_GE(worst, 35.0);
    }
}

TEST_F(CodecTest, KeyFrameOnRequestStartsANewReceiver) {
    for (int i = 0; i < 6; ++i) {
        encode(640, 360, 20, 256000, i);
    }
    encoder->forceIFrame();
    // A copy, not a reference: two more pictures are encoded before these bytes are decoded.
    const Unit key = encode(640, 360, 20, 256000, 6);
    EXPECT_EQ(key.frameType, kEncodedFrameKey);
    // The request flag is cleared by the picture that uses it, so this one is predicted again.
    EXPECT_EQ(encode(640, 360, 20, 256000, 7).frameType, kEncodedFrameDelta) << "one request, one key frame";
    EXPECT_EQ(encode(640, 360, 20, 256000, 8, true).frameType, kEncodedFrameKey) << "request with the picture";

    // The parameter sets come with every key frame: a decoder that joins late starts there.
    DecoderPtr late(SightpressFactory::CreateVideoDecoder(kVideoCodecH264, UserKey(8, 1, 2)));
    std::vector<unsigned char> out;
    // This decoder has seen none of the six units before the request, so a full picture here shows
    // that the key frame stands alone.
    EXPECT_EQ(decode(late.get(), key.bytes, 640, 360, out), i420Size(640, 360));
    EXPECT_GE(psnr(pattern(640, 360, 6), out), 35.0);
}

TEST_F(CodecTest, BitrateChangesWithoutARestart) {
    // Encodes 30 pictures and averages the last 20, leaving 10 for the rate control to adapt.
    // Starting at from carries the pattern on across calls, so the second run is no jump in
    // content.
    auto averageBytes = [&](int bitrate, int from) {
        size_t total = 0;
        for (int i = from; i < from + 30; ++i) {
            const Unit& unit = encode(1280, 720, 25, bitrate, i);
            // A delta at picture 30, where the rate drops, shows that the encoder was reconfigured
            // and not reopened.
            EXPECT_EQ(unit.frameType, i == 0 ? kEncodedFrameKey : kEncodedFrameDelta) << "picture " << i;
            if (i >= from + 10) {
                total += unit.bytes.size();
            }
        }
        return total / 20;
    };
    const size_t high = averageBytes(1228800, 0);
    const size_t low = averageBytes(153600, 30);
    // The requested rates differ by a factor of 8, yet only a factor of 2 is asked for, which
    // leaves room for what the rate control makes of this content.
    EXPECT_LT(low * 2, high) << "high " << high << " low " << low;
    // The stream went on: every unit so far decodes in order on one decoder.
    std::vector<unsigned char> out;
    for (const Unit& unit : sink.units) {
        ASSERT_EQ(decode(decoder.get(), unit.bytes, 1280, 720, out), i420Size(1280, 720));
    }
}

TEST_F(CodecTest, NewSizeReopensWithAKeyFrame) {
    for (int i = 0; i < 3; ++i) {
        encode(640, 360, 20, 256000, i);
    }
    // The reference is used up before the next encode() call, which may move the stored units.
    const Unit& small = encode(320, 180, 20, 256000, 3);
    EXPECT_EQ(small.frameType, kEncodedFrameKey);
    EXPECT_EQ(small.width, 320);
    EXPECT_EQ(small.height, 180);
    EXPECT_EQ(encode(320, 180, 20, 256000, 4).frameType, kEncodedFrameDelta);
    // The size is unchanged here; going from 20 to 15 fps is enough, because the x264 timebase and
    // key interval are derived from the rate.
    EXPECT_EQ(encode(320, 180, 15, 256000, 5).frameType, kEncodedFrameKey) << "a new rate reopens too";

    // One decoder follows the change of size, as a receiver does when the sender changes layer.
    std::vector<unsigned char> out;
    for (size_t i = 0; i < sink.units.size(); ++i) {
        const Unit& unit = sink.units[i];
        // Each unit is decoded with the size it was encoded at, since the decoder gives no picture
        // when the announced size differs from the stream's.
        EXPECT_EQ(decode(decoder.get(), unit.bytes, unit.width, unit.height, out), i420Size(unit.width, unit.height));
    }
}

TEST_F(CodecTest, BadPicturesAreRefusedAndReported) {
    // A valid 345600-byte picture that the cases share, so each refusal comes from the one
    // argument that is off. The 639x360 case needs only 345240 bytes, so it fails on the odd width
    // and not on the length.
    std::vector<unsigned char> pic = pattern(640, 360, 0);
    struct Case {
        const char* name;
        int width, height;
        const unsigned char* data;
        int len;
    } cases[] = {
        {"no data", 640, 360, nullptr, static_cast<int>(pic.size())},
        {"short buffer", 640, 360, pic.data(), static_cast<int>(pic.size()) - 1},
        {"odd width", 639, 360, pic.data(), static_cast<int>(pic.size())},
        {"zero height", 640, 0, pic.data(), static_cast<int>(pic.size())},
        {"huge", 100000, 100000, pic.data(), static_cast<int>(pic.size())},
    };
    for (const Case& c : cases) {
        // For the zero and huge sides i420Size() returns 0 before multiplying, so 100000 * 100000
        // never has to fit an int.
        EXPECT_EQ(encoder->encode(c.width, c.height, 20, 256000, c.data, c.len, false), kCodecErrorArgument) << c.name;
    }
    // One report per refused picture: the error reaches the listener as well as the return value.
    EXPECT_EQ(sink.errors.size(), std::size(cases));
    EXPECT_TRUE(sink.units.empty());
    // The refusals come before open(), so this is the first picture x264 sees and hence a key
    // frame.
    EXPECT_EQ(encode(640, 360, 20, 256000, 0).frameType, kEncodedFrameKey) << "the encoder still works";
}

// Damaged units: each gives an error or no picture, never a crash or a write past the buffer,
// and the decoder recovers at the next key frame.
TEST_F(CodecTest, CorruptOrCutUnitsGiveAnError) {
    const Unit key = encode(640, 360, 20, 256000, 0);
    const Unit delta = encode(640, 360, 20, 256000, 1);
    std::vector<unsigned char> garbage(3000);
    for (size_t i = 0; i < garbage.size(); ++i) {
        // A fixed formula instead of random numbers, so a failure can be repeated; the bytes begin
        // 13, 151.
        garbage[i] = static_cast<unsigned char>((i * 7919 + 13) % 251);
    }
    std::vector<unsigned char> cut(key.bytes.begin(), key.bytes.begin() + key.bytes.size() / 2);
    std::vector<unsigned char> flipped = key.bytes;
    // The first third stays as encoded and from there every fifth byte is changed, so the damage
    // is spread over the rest of the unit.
    for (size_t i = flipped.size() / 3; i < flipped.size(); i += 5) {
        flipped[i] ^= 0x5a;
    }
    std::vector<unsigned char> startCodesOnly = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1};
    const struct {
        const char* name;
        // Refers to the vectors above without copying them, so they have to live as long as the
        // table.
        const std::vector<unsigned char>& bytes;
    } cases[] = {
        {"delta before any key frame", delta.bytes},
        {"key frame cut in half", cut},
        {"key frame with flipped bytes", flipped},
        {"garbage", garbage},
        {"start codes only", startCodesOnly},
    };
    for (const auto& c : cases) {
        // A new decoder per case keeps one kind of damage from influencing the next. The same
        // decoder then gets the intact key frame, which is the recovery being tested.
        DecoderPtr dec(SightpressFactory::CreateVideoDecoder(kVideoCodecH264, UserKey(9, 1, 2)));
        std::vector<unsigned char> out;
        // Zero, for no picture yet, is accepted along with the negative error codes, because a
        // damaged unit may end either way.
        EXPECT_LE(decode(dec.get(), c.bytes, 640, 360, out), 0) << c.name;
        EXPECT_EQ(decode(dec.get(), key.bytes, 640, 360, out), i420Size(640, 360)) << "recovers after " << c.name;
    }
    std::vector<unsigned char> out(16);
    int outLen = 16;
    // Null data with a length, then data with length zero: both must be refused as arguments
    // before anything is decoded.
    EXPECT_EQ(decoder->decode(nullptr, nullptr, 10, 640, 360, out.data(), &outLen, 1), kCodecErrorArgument);
    EXPECT_EQ(decoder->decode(nullptr, key.bytes.data(), 0, 640, 360, out.data(), &outLen, 1), kCodecErrorArgument);
}

TEST_F(CodecTest, OutputStaysInsideTheCallersBuffer) {
    const Unit key = encode(640, 360, 20, 256000, 0);
    const int need = i420Size(640, 360);
    // The 64 extra bytes are a guard zone filled with a known value, so a write past the announced
    // length shows up.
    std::vector<unsigned char> out(static_cast<size_t>(need) + 64, 0xee);
    // One byte short of the 345600 needed, which must be refused whole, not filled in part.
    int outLen = need - 1;
    EXPECT_EQ(decoder->decode(nullptr, key.bytes.data(), static_cast<int>(key.bytes.size()), 640, 360, out.data(),
                              &outLen, 1),
              kCodecErrorBuffer);
    // Starts at the last byte of a full picture, which already lies outside the announced length,
    // so 65 bytes are checked.
    for (size_t i = static_cast<size_t>(need) - 1; i < out.size(); ++i) {
        ASSERT_EQ(out[i], 0xee) << "byte " << i << " written";
    }

    // A picture of another size than the caller announced is not written either.
    DecoderPtr other(SightpressFactory::CreateVideoDecoder(kVideoCodecH264, UserKey(9, 1, 2)));
    std::vector<unsigned char> small(static_cast<size_t>(i420Size(320, 180)));
    int smallLen = static_cast<int>(small.size());
    // Strictly negative: a size mismatch has to be told apart from 0, which only means that no
    // picture is ready.
    EXPECT_LT(other->decode(nullptr, key.bytes.data(), static_cast<int>(key.bytes.size()), 320, 180, small.data(),
                            &smallLen, 1),
              0);

    // The same decoder gets the same key frame again, now with enough room, so the earlier refusal
    // must not have left it unusable.
    outLen = need;
    // Preset to a value other than the expected 0, so the check at the end shows that the decoder
    // wrote it.
    int type = 7;
    EXPECT_EQ(decoder->decode(&type, key.bytes.data(), static_cast<int>(key.bytes.size()), 640, 360, out.data(),
                              &outLen, 1),
              need);
    EXPECT_EQ(outLen, need);
    EXPECT_EQ(type, 0);
}

} // namespace
} // namespace video
} // namespace kelo

namespace kelo {
namespace video {
namespace {

// Streams as other encoders make them, from libx264 directly: B-frames (pictures come out of
// the decoder a few units late), 4:4:4 chroma and full range.
struct Layout {
    const char* name;
    int bframes;
    int csp; // X264_CSP_I420 or X264_CSP_I444
    bool fullRange;
};

// Access units in decoding order of count pattern pictures of width x height.
std::vector<std::vector<unsigned char>> foreignStream(const Layout& layout, int width, int height, int count) {
    std::vector<std::vector<unsigned char>> units;
    x264_param_t param;
    // No zero-latency tuning here, unlike the layer's encoder, so x264 may hold pictures back and
    // has to be flushed at the end. A failed setup returns an empty list, which the caller's check
    // on the number of units catches.
    if (x264_param_default_preset(&param, "fast", nullptr) < 0) {
        return units;
    }
    param.i_width = width;
    param.i_height = height;
    param.i_csp = layout.csp;
    param.i_fps_num = 25;
    param.i_fps_den = 1;
    param.i_bframe = layout.bframes;
    param.i_keyint_max = 100;
    param.i_threads = 1;
    param.b_repeat_headers = 1;
    param.b_annexb = 1;
    // Only marks the stream as full range; the samples passed in stay the same. The decoder has to
    // act on the mark, and the test scales its expected luma to match.
    param.vui.b_fullrange = layout.fullRange ? 1 : 0;
    param.rc.i_rc_method = X264_RC_CRF;
    // A low constant rate factor keeps the coding loss small, so the quality limits in the test
    // mostly measure what the decoder does.
    param.rc.f_rf_constant = 16;
    // Applied after the other settings, since it restricts them to the profile; 4:4:4 chroma needs
    // the High 4:4:4 one.
    if (x264_param_apply_profile(&param, layout.csp == X264_CSP_I444 ? "high444" : "high") < 0) {
        return units;
    }
    x264_t* encoder = x264_encoder_open(&param);
    if (encoder == nullptr) {
        return units;
    }
    x264_picture_t in;
    x264_picture_alloc(&in, layout.csp, width, height);
    // Encodes one picture, or flushes a delayed one when given nullptr. A call may yield no bytes
    // while x264 is still filling its queue, and then no unit is added.
    auto take = [&](x264_picture_t* picture) {
        x264_nal_t* nals = nullptr;
        int nalCount = 0;
        x264_picture_t out;
        const int bytes = x264_encoder_encode(encoder, &nals, &nalCount, picture, &out);
        if (bytes > 0) {
            units.emplace_back(nals[0].p_payload, nals[0].p_payload + bytes);
        }
    };
    const int chromaShift = layout.csp == X264_CSP_I444 ? 0 : 1;
    for (int i = 0; i < count; ++i) {
        const std::vector<unsigned char> source = pattern(width, height, i);
        for (int row = 0; row < height; ++row) {
            // Copied row by row because the stride x264 allocated may be larger than the width.
            std::memcpy(in.img.plane[0] + row * in.img.i_stride[0], source.data() + row * width, width);
        }
        // Chroma from the I420 pattern, each sample repeated over 2 x 2 at 4:4:4.
        const int cw = width / 2;
        const int ch = height / 2;
        for (int plane = 1; plane <= 2; ++plane) {
            const unsigned char* from = source.data() + width * height + (plane - 1) * cw * ch;
            for (int row = 0; row < height >> chromaShift; ++row) {
                for (int col = 0; col < width >> chromaShift; ++col) {
                    // At 4:2:0 the shift and the division cancel, so sample (5, 7) comes from (5,
                    // 7). At 4:4:4 only the division remains and it comes from (2, 3).
                    in.img.plane[plane][row * in.img.i_stride[plane] + col] =
                        from[(row << chromaShift) / 2 * cw + (col << chromaShift) / 2];
                }
            }
        }
        in.i_pts = i;
        take(&in);
    }
    // Without this loop the last pictures would stay inside x264 and the stream would be short.
    while (x264_encoder_delayed_frames(encoder) > 0) {
        take(nullptr);
    }
    x264_picture_clean(&in);
    x264_encoder_close(encoder);
    return units;
}

double lumaPsnr(const unsigned char* a, const unsigned char* b, int size) {
    double sum = 0;
    for (int i = 0; i < size; ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    // The same formula as psnr(), with size / sum in place of one over the mean squared error.
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * size / sum);
}

TEST(DecoderStreamsTest, EveryPictureComesOutAsI420InDisplayOrder) {
    constexpr int kWidth = 320;
    constexpr int kHeight = 240;
    constexpr int kCount = 20;
    const Layout layouts[] = {
        {"B-frames", 3, X264_CSP_I420, false},
        {"4:4:4", 0, X264_CSP_I444, false},
        {"4:4:4 with B-frames", 2, X264_CSP_I444, false},
        {"full range", 0, X264_CSP_I420, true},
    };
    for (const Layout& layout : layouts) {
        const auto units = foreignStream(layout, kWidth, kHeight, kCount);
        ASSERT_EQ(units.size(), static_cast<size_t>(kCount)) << layout.name;
        DecoderPtr decoder(SightpressFactory::CreateVideoDecoder(kVideoCodecH264, UserKey(5, 1, 2)));
        std::vector<std::vector<unsigned char>> pictures;
        std::vector<unsigned char> out(static_cast<size_t>(i420Size(kWidth, kHeight)));
        for (const auto& unit : units) {
            int outLen = static_cast<int>(out.size());
            const int r = decoder->decode(nullptr, unit.data(), static_cast<int>(unit.size()), kWidth, kHeight,
                                          out.data(), &outLen, 0);
            ASSERT_GE(r, 0) << layout.name;
            // Zero is normal for the B-frame layouts: the decoder has taken the unit but still
            // waits for the picture that is next in display order.
            if (r > 0) {
                pictures.push_back(out);
            }
        }
        // Starts at 1 only to enter the loop; drain() hands out one held-back picture per call and
        // returns 0 when none is left.
        for (int r = 1; r != 0;) {
            int outLen = static_cast<int>(out.size());
            r = decoder->drain(nullptr, kWidth, kHeight, out.data(), &outLen);
            ASSERT_GE(r, 0) << layout.name;
            if (r > 0) {
                EXPECT_EQ(r, i420Size(kWidth, kHeight));
                pictures.push_back(out);
            }
        }
        ASSERT_EQ(pictures.size(), static_cast<size_t>(kCount)) << layout.name << ": the held-back pictures too";
        // Luma as the decoder should give it: full range comes down to 16..235.
        auto luma = [&](int index) {
            std::vector<unsigned char> y = pattern(kWidth, kHeight, index);
            y.resize(static_cast<size_t>(kWidth * kHeight));
            if (layout.fullRange) {
                for (unsigned char& sample : y) {
                    // Maps 0 to 16 and 255 to 235, with 127 added to round to nearest: 130 becomes
                    // 16 + 28597 / 255 = 128.
                    sample = static_cast<unsigned char>(16 + (sample * 219 + 127) / 255);
                }
            }
            return y;
        };
        for (int i = 0; i < kCount; ++i) {
            const double own = lumaPsnr(pictures[i].data(), luma(i).data(), kWidth * kHeight);
            EXPECT_GT(own, 38.0) << layout.name << ", picture " << i;
            if (i + 1 < kCount) {
                // The pattern changes little from one picture to the next, so good quality alone
                // would not prove the order. Beating the following picture by 3 dB does; the last
                // one has no successor to compare with.
                EXPECT_GT(own, lumaPsnr(pictures[i].data(), luma(i + 1).data(), kWidth * kHeight) + 3)
                    << layout.name << ", picture " << i << " is in its place";
            }
        }
        // Drained, the decoder takes a new stream from its first unit.
        int outLen = static_cast<int>(out.size());
        EXPECT_GE(decoder->decode(nullptr, units[0].data(), static_cast<int>(units[0].size()), kWidth, kHeight,
                                  out.data(), &outLen, 0),
                  0);
    }
}

TEST_F(CodecTest, DrainOfADecoderThatHoldsNothingGivesNoPicture) {
    std::vector<unsigned char> out(static_cast<size_t>(i420Size(640, 360)));
    int outLen = static_cast<int>(out.size());
    EXPECT_EQ(decoder->drain(nullptr, 640, 360, out.data(), &outLen), 0) << "before any unit";
    const Unit key = encode(640, 360, 20, 256000, 0);
    std::vector<unsigned char> picture;
    EXPECT_EQ(decode(decoder.get(), key.bytes, 640, 360, picture), i420Size(640, 360));
    // The layer's encoder makes no B-frames, so the decoder has already given out the one picture
    // it received.
    EXPECT_EQ(decoder->drain(nullptr, 640, 360, out.data(), &outLen), 0) << "a live stream holds nothing back";
    // The key frame is forced because a drained decoder starts afresh and cannot build on the
    // earlier picture.
    EXPECT_EQ(decode(decoder.get(), encode(640, 360, 20, 256000, 1, true).bytes, 640, 360, picture),
              i420Size(640, 360))
        << "a drained decoder takes a new stream from its key frame";
    // A zero width is refused as an argument, although with nothing held back a valid size would
    // have given 0.
    EXPECT_EQ(decoder->drain(nullptr, 0, 360, out.data(), &outLen), kCodecErrorArgument);
}

} // namespace
} // namespace video
} // namespace kelo
