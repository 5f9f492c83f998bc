// The frame tools against libyuv called directly on the same pictures, and the green and flat
// tests on pictures built for each rule.
#include <sightfx/sightfx.h>

#include <gtest/gtest.h>

#include <libyuv.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace kelo {
namespace video {
namespace {

using Bytes = std::vector<uint8_t>;

// Chroma sides round up, so a 5 x 3 picture takes 15 + 2 * 3 * 2 = 27 bytes. The products are done
// in size_t.
size_t i420Bytes(int w, int h) { return static_cast<size_t>(w) * h + 2 * static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2); }

// A picture with detail in every plane, so a wrong offset or stride shows.
Bytes texture(size_t size, int seed) {
    Bytes b(size);
    // Start value of a xorshift generator: the same seed gives the same bytes on every run, so a
    // mismatch can be reproduced. The state must not be 0, or the output would stay 0.
    uint32_t x = 2463534242u + static_cast<uint32_t>(seed);
    for (auto& byte : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = static_cast<uint8_t>(x);
    }
    return b;
}

Bytes uniformI420(int w, int h, uint8_t y, uint8_t u, uint8_t v) {
    Bytes b(i420Bytes(w, h));
    const size_t ySize = static_cast<size_t>(w) * h;
    // What follows the Y plane splits evenly between U and V, so the chroma size needs no second
    // formula.
    const size_t cSize = (b.size() - ySize) / 2;
    std::memset(b.data(), y, ySize);
    std::memset(b.data() + ySize, u, cSize);
    std::memset(b.data() + ySize + cSize, v, cSize);
    return b;
}

class SightfxTest : public ::testing::Test {
protected:
    // Every test gets its own instance, released in TearDown even after a failed ASSERT.
    void SetUp() override { fx = SightfxFactory::CreateSightfxInterface(); }
    void TearDown() override { SightfxFactory::ReleaseSightfxInterface(fx); }
    ISightfx* fx = nullptr;
};

// One row of the crop table: source size, destination size and mode, then the window worked out by
// hand. The window is stated rather than computed, so a mistake in cropScale's arithmetic cannot
// repeat itself here.
struct CropCase {
    int sw, sh, dw, dh, mode;
    int cropX, cropY, cropW, cropH; // the source window libyuv must see
};

// Runs cropScale and then a direct libyuv scale of the expected window, and compares the bytes.
// For 1280x720 into 640x480 the window is 720 * 640 / 480 = 960 wide and starts at (1280 - 960) /
// 2 = 160.
TEST_F(SightfxTest, CropScaleMatchesLibyuvOnTheExpectedWindow) {
    const CropCase cases[] = {
        {1280, 720, 640, 480, kCropScaleCrop, 160, 0, 960, 720},  // 4:3 out of 16:9
        {640, 480, 640, 360, kCropScaleCrop, 0, 60, 640, 360},    // 16:9 out of 4:3
        {1280, 720, 640, 360, kCropScaleCrop, 0, 0, 1280, 720},   // same aspect: whole picture
        {1920, 1080, 360, 640, kCropScaleCrop, 656, 0, 608, 1080}, // portrait: odd crop width 607 raised to 608
        {1280, 720, 640, 480, kCropScalePlain, 0, 0, 1280, 720},  // plain: squeezed
        {320, 180, 1280, 720, 7, 0, 0, 320, 180},                 // any other mode is plain, also upwards
    };
    for (const CropCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " mode " << c.mode);
        // The source width doubles as the seed.
        const Bytes src = texture(i420Bytes(c.sw, c.sh), c.sw);
        Bytes ours(i420Bytes(c.dw, c.dh), 0);
        Bytes direct(ours.size(), 0);
        ASSERT_EQ(fx->cropScale(src.data(), c.sw, c.sh, ours.data(), c.dw, c.dh, c.mode), kSightfxOk);
        // Plain halving is enough because the sizes in the table are even; an odd size would need
        // rounding up, as in i420Bytes.
        const int scw = c.sw / 2;
        const uint8_t* y = src.data() + c.cropY * c.sw + c.cropX;
        const uint8_t* u = src.data() + c.sw * c.sh + (c.cropY / 2) * scw + c.cropX / 2;
        // u already points at the window's corner, so stepping over one whole U plane lands on the
        // same corner in V.
        const uint8_t* v = u + scw * (c.sh / 2);
        uint8_t* dy = direct.data();
        uint8_t* du = dy + c.dw * c.dh;
        uint8_t* dv = du + (c.dw / 2) * (c.dh / 2);
        // The return value has to be checked: a refused call would leave the buffer at zeros and
        // make the comparison meaningless.
        ASSERT_EQ(libyuv::I420Scale(y, c.sw, u, scw, v, scw, c.cropW, c.cropH, dy, c.dw, du, c.dw / 2, dv, c.dw / 2,
                                    c.dw, c.dh, libyuv::kFilterBox),
                  0);
        EXPECT_TRUE(ours == direct);
    }
}

// Conversions 1 to 7 are libyuv's; the destination of each is compared byte for byte.
TEST_F(SightfxTest, ConvertKindsMatchDirectLibyuvCalls) {
    // Both sides are even, so the interleaved chroma stride of the code under test, cw * 2, equals
    // the w passed in the direct calls below.
    const int w = 64;
    const int h = 48;
    const int ySize = w * h;
    const int cw = w / 2;
    const int cSize = cw * (h / 2);
    const Bytes i420 = texture(i420Bytes(w, h), 1);
    // Random bytes will do for the semi-planar source, since NV12 and NV21 share one layout and
    // differ only in which chroma byte is read first.
    const Bytes nv = texture(static_cast<size_t>(ySize) * 3 / 2, 2);
    const Bytes argb = texture(static_cast<size_t>(ySize) * 4, 3);
    const uint8_t* y = i420.data();
    const uint8_t* u = y + ySize;
    const uint8_t* v = u + cSize;

    // src is a reference to one of the buffers above, which outlive the table. outSize is the
    // exact size of the converted picture, without the guard bytes.
    struct Case {
        int type;
        const Bytes& src;
        size_t outSize;
    } cases[] = {
        {kConvertI420ToNV21, i420, static_cast<size_t>(ySize) * 3 / 2},
        {kConvertI420ToNV12, i420, static_cast<size_t>(ySize) * 3 / 2},
        {kConvertI420ToABGR, i420, static_cast<size_t>(ySize) * 4},
        {kConvertNV21ToI420, nv, i420Bytes(w, h)},
        {kConvertNV12ToI420, nv, i420Bytes(w, h)},
        {kConvertNV12ToARGB, nv, static_cast<size_t>(ySize) * 4},
        {kConvertARGBToABGR, argb, static_cast<size_t>(ySize) * 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Sixteen guard bytes follow the picture in both buffers. They take part in the
        // comparison, so a write beyond the end shows up as a difference.
        Bytes ours(c.outSize + 16, 0xcd);
        Bytes direct(c.outSize + 16, 0xcd);
        ASSERT_EQ(fx->convert(c.src.data(), w, h, ours.data(), w, h, c.type), kSightfxOk);
        uint8_t* d = direct.data();
        const uint8_t* s = c.src.data();
        // The I420 kinds read through y, u and v, the others through s. Both point at the same
        // source that convert was given.
        switch (c.type) {
        case kConvertI420ToNV21: libyuv::I420ToNV21(y, w, u, cw, v, cw, d, w, d + ySize, w, w, h); break;
        case kConvertI420ToNV12: libyuv::I420ToNV12(y, w, u, cw, v, cw, d, w, d + ySize, w, w, h); break;
        case kConvertI420ToABGR: libyuv::I420ToABGR(y, w, u, cw, v, cw, d, w * 4, w, h); break;
        case kConvertNV21ToI420:
            libyuv::NV21ToI420(s, w, s + ySize, w, d, w, d + ySize, cw, d + ySize + cSize, cw, w, h);
            break;
        case kConvertNV12ToI420:
            libyuv::NV12ToI420(s, w, s + ySize, w, d, w, d + ySize, cw, d + ySize + cSize, cw, w, h);
            break;
        case kConvertNV12ToARGB: libyuv::NV12ToARGB(s, w, s + ySize, w, d, w * 4, w, h); break;
        case kConvertARGBToABGR: libyuv::ARGBToABGR(s, w * 4, d, w * 4, w, h); break;
        }
        EXPECT_TRUE(ours == direct) << "differs, or wrote past the picture";
    }
}

// The expected values are the formula worked by hand. Blue, for instance, has V = ((-18 * 255 +
// 128) >> 8) + 128 = -18 + 128 = 110.
TEST_F(SightfxTest, ConvertRgbxUsesTheIntegerFormula) {
    struct Case {
        uint8_t r, g, b;
        uint8_t y, u, v;
    } cases[] = {
        {255, 0, 0, 82, 90, 240},
        {0, 255, 0, 144, 54, 34},
        {0, 0, 255, 41, 240, 110},
        {255, 255, 255, 235, 128, 128},
        {0, 0, 0, 16, 128, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.r) << "," << int(c.g) << "," << int(c.b));
        Bytes rgbx(4 * 4 * 4);
        for (size_t i = 0; i < rgbx.size(); i += 4) {
            rgbx[i] = c.r;
            rgbx[i + 1] = c.g;
            rgbx[i + 2] = c.b;
            // The fourth byte is set to a value that must have no influence on the result.
            rgbx[i + 3] = 0x77;
        }
        Bytes out(i420Bytes(4, 4));
        ASSERT_EQ(fx->convert(rgbx.data(), 4, 4, out.data(), 4, 4, kConvertRGBXToI420), kSightfxOk);
        // Comparing against a uniform picture checks the 16 luma and the 4 + 4 chroma samples at
        // once.
        EXPECT_EQ(out, uniformI420(4, 4, c.y, c.u, c.v));
    }
    // U comes from the top-left pixel of a block and V from the bottom-left one.
    Bytes rgbx(2 * 2 * 4, 0);
    rgbx[0] = 255;     // top-left red
    // A row of the 2 x 2 picture takes 8 bytes, so the bottom-left pixel starts at byte 8 and its
    // blue is 2 further on.
    rgbx[8 + 2] = 255; // bottom-left blue
    Bytes out(i420Bytes(2, 2));
    fx->convert(rgbx.data(), 2, 2, out.data(), 2, 2, kConvertRGBXToI420);
    // After four luma bytes come one U and one V. Reading U from the bottom-left pixel would give
    // 240 here, and reading V from the top-left one would give 240 below.
    EXPECT_EQ(out[4], 90);  // U of red
    EXPECT_EQ(out[5], 110); // V of blue
}

// Checks the rotation against a direct libyuv call, then reuses the same output buffer for the
// copy.
TEST_F(SightfxTest, RotateMatchesLibyuvAndCopies) {
    const int w = 96;
    const int h = 54;
    const Bytes src = texture(i420Bytes(w, h), 5);
    Bytes ours(src.size());
    Bytes direct(src.size());
    const int cw = w / 2;
    const int cSize = cw * (h / 2);
    ASSERT_EQ(fx->rotate(src.data(), w, h, ours.data(), w, h, kRotate180), kSightfxOk);
    libyuv::I420Rotate(src.data(), w, src.data() + w * h, cw, src.data() + w * h + cSize, cw, direct.data(), w,
                       direct.data() + w * h, cw, direct.data() + w * h + cSize, cw, w, h, libyuv::kRotate180);
    EXPECT_EQ(ours, direct);
    // Holds independently of libyuv: turning by 180 degrees moves the bottom-right pixel to the
    // top left.
    EXPECT_EQ(ours[0], src[w * h - 1]) << "the last luma sample comes first";

    // The buffer still holds the rotated picture, so the copy must overwrite it to pass. The 1 x 1
    // destination size satisfies the argument check, yet the full 96 x 54 picture is written.
    ASSERT_EQ(fx->rotate(src.data(), w, h, ours.data(), 1, 1, kRotateCopy), kSightfxOk) << "destination size only checked";
    EXPECT_EQ(ours, src);
}

// Neither 9 nor 3 is a known type, so the calls succeed without writing and the fill pattern must
// survive.
TEST_F(SightfxTest, UnknownKindsLeaveTheDestinationAlone) {
    const Bytes src = texture(i420Bytes(16, 16), 6);
    Bytes dst(src.size(), 0xab);
    EXPECT_EQ(fx->convert(src.data(), 16, 16, dst.data(), 16, 16, 9), kSightfxOk);
    EXPECT_EQ(fx->rotate(src.data(), 16, 16, dst.data(), 16, 16, 3), kSightfxOk);
    EXPECT_EQ(dst, Bytes(src.size(), 0xab));
}

// Every row has one bad argument and must be refused alike by both cropScale modes, convert and
// rotate, including a bad destination size that the last two do not otherwise use.
TEST_F(SightfxTest, BadArgumentsAreRefused) {
    Bytes a(i420Bytes(64, 64), 1);
    Bytes b(a.size(), 2);
    struct Case {
        const char* name;
        const uint8_t* src;
        int sw, sh;
        uint8_t* dst;
        int dw, dh;
    } cases[] = {
        {"null source", nullptr, 64, 64, b.data(), 64, 64},
        {"null destination", a.data(), 64, 64, nullptr, 64, 64},
        {"zero source width", a.data(), 0, 64, b.data(), 64, 64},
        {"negative source height", a.data(), 64, -2, b.data(), 64, 64},
        {"zero destination width", a.data(), 64, 64, b.data(), 0, 64},
        {"zero destination height", a.data(), 64, 64, b.data(), 64, 0},
        {"side past the limit", a.data(), 1 << 20, 64, b.data(), 64, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fx->cropScale(c.src, c.sw, c.sh, c.dst, c.dw, c.dh, kCropScaleCrop), kSightfxBadArguments);
        EXPECT_EQ(fx->cropScale(c.src, c.sw, c.sh, c.dst, c.dw, c.dh, kCropScalePlain), kSightfxBadArguments);
        EXPECT_EQ(fx->convert(c.src, c.sw, c.sh, c.dst, c.dw, c.dh, kConvertI420ToNV12), kSightfxBadArguments);
        EXPECT_EQ(fx->rotate(c.src, c.sw, c.sh, c.dst, c.dw, c.dh, kRotate180), kSightfxBadArguments);
    }
    // The shared destination must still hold its fill after all the refused calls, so refusal
    // comes before any write.
    EXPECT_EQ(b, Bytes(a.size(), 2));
}

// An ordinary picture whose central 100 x 100 block has its first `rows` rows (an even number,
// so whole chroma rows) in a decoder's green: Y, U and V all 0.
Bytes pictureWithGreenRows(int w, int h, int rows) {
    // The surrounding colour works out to red 136, green 117, blue 88, which the green test
    // rejects.
    Bytes pic = uniformI420(w, h, 120, 110, 140);
    // The same centring as in isGreenFrame, so the painted area coincides with its first block.
    const int left = (w - 100) / 2;
    const int top = (h - 100) / 2;
    const int cw = (w + 1) / 2;
    uint8_t* u = pic.data() + w * h;
    uint8_t* v = u + cw * ((h + 1) / 2);
    for (int y = top; y < top + rows; ++y) {
        std::memset(pic.data() + y * w + left, 0, 100);
        // A chroma row is cleared twice, once for each of the two luma rows that share it. An even
        // top and an even row count keep the clearing from spilling onto ordinary rows.
        std::memset(u + (y / 2) * cw + left / 2, 0, 50);
        std::memset(v + (y / 2) * cw + left / 2, 0, 50);
    }
    return pic;
}

TEST_F(SightfxTest, GreenFrames) {
    // The ordinary colour used around the block must not count as green.
    Bytes ordinary = uniformI420(640, 360, 120, 110, 140);
    EXPECT_FALSE(fx->isGreenFrame(ordinary.data(), 640, 360));

    const Bytes zero(i420Bytes(640, 360), 0);
    EXPECT_TRUE(fx->isGreenFrame(zero.data(), 640, 360)) << "all-zero picture";
    // Here Y, U and V differ, so the decision falls to the colour formula, unlike the zero picture
    // above.
    const Bytes decoderGreen = uniformI420(320, 180, 150, 44, 21);
    EXPECT_TRUE(fx->isGreenFrame(decoderGreen.data(), 320, 180)) << "green by colour";
    const Bytes grey = uniformI420(640, 360, 128, 128, 128);
    EXPECT_FALSE(fx->isGreenFrame(grey.data(), 640, 360)) << "a grey slide is shown, not dropped";

    // In a 100 x 100 picture both blocks are the whole picture: exactly 80% green (8000
    // samples) is not green, 82% is.
    Bytes eighty = pictureWithGreenRows(100, 100, 80);
    EXPECT_FALSE(fx->isGreenFrame(eighty.data(), 100, 100));
    Bytes whole = pictureWithGreenRows(100, 100, 82);
    EXPECT_TRUE(fx->isGreenFrame(whole.data(), 100, 100));
    // 80 rows and one more sample (Y, U and V all 200; its neighbours on the same chroma are
    // not green): 8001 green samples is green, however early the test gives up on a picture
    // that cannot be.
    Bytes justOver = pictureWithGreenRows(100, 100, 80);
    // Row 80, column 0 becomes the extra green sample. Its chroma is at row 40, column 0 of U and
    // V; the three neighbours sharing it keep Y 120 and come out with green far below red and
    // blue. That leaves 1999 others, one short of giving up.
    justOver[80 * 100] = 200;
    justOver[100 * 100 + 40 * 50] = 200;
    justOver[100 * 100 + 50 * 50 + 40 * 50] = 200;
    EXPECT_TRUE(fx->isGreenFrame(justOver.data(), 100, 100));
    // A green centre alone is not enough: the bottom-right block decides next.
    Bytes centreOnly = pictureWithGreenRows(400, 400, 100);
    EXPECT_FALSE(fx->isGreenFrame(centreOnly.data(), 400, 400));

    // Sizes are checked before anything is read.
    EXPECT_FALSE(fx->isGreenFrame(zero.data(), 99, 360));
    EXPECT_FALSE(fx->isGreenFrame(zero.data(), 640, 0));
    EXPECT_FALSE(fx->isGreenFrame(nullptr, 640, 360));
}

// An even grey has no neighbour differences, so its mean is 0 and below the limit of 3.
TEST_F(SightfxTest, FlatFrames) {
    const Bytes grey = uniformI420(320, 180, 90, 128, 128);
    EXPECT_TRUE(fx->isFlatFrame(grey.data(), 320, 180));

    Bytes checker = uniformI420(320, 180, 0, 128, 128);
    for (int y = 0; y < 180; ++y) {
        for (int x = 0; x < 320; ++x) {
            // Bright pixels differ from their neighbours by 255, which saturates to 255 when
            // squared, while dark ones clip to 0; the mean is about half of 255, far above the
            // limit.
            checker[y * 320 + x] = ((x + y) & 1) != 0 ? 255 : 0;
        }
    }
    EXPECT_FALSE(fx->isFlatFrame(checker.data(), 320, 180));
    const Bytes busy = texture(i420Bytes(320, 180), 9);
    EXPECT_FALSE(fx->isFlatFrame(busy.data(), 320, 180));

    // The buffer is the grey one already found flat, so the refusal comes from the size and not
    // from the content.
    EXPECT_FALSE(fx->isFlatFrame(grey.data(), 319, 180)) << "odd sizes are refused";
    EXPECT_FALSE(fx->isFlatFrame(grey.data(), 320, -1));
    EXPECT_FALSE(fx->isFlatFrame(nullptr, 320, 180));
}

TEST(SightfxFactoryTest, ReleaseOfNullIsHarmless) { SightfxFactory::ReleaseSightfxInterface(nullptr); }

} // namespace
} // namespace video
} // namespace kelo
