// The self-preview cache, the rate meter on the manual clock, and the I420 mirror and centre
// crop against libyuv called directly.
#include "local_cache.h"
#include "picture_ops.h"
#include "rate_meter.h"

#include "support/log_capture.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <libyuv.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace kelo {
namespace video {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds width * height * 3 / 2 bytes, the size of an I420 picture with even sides: 64x36 gives
// 3456. The seed shifts every byte, so pictures with different seeds differ everywhere, and the i
// >> 7 term keeps the pattern from repeating every 256 bytes.
Bytes picture(int w, int h, uint8_t seed) {
    Bytes b(static_cast<size_t>(w) * h * 3 / 2);
    for (size_t i = 0; i < b.size(); ++i) {
        b[i] = static_cast<uint8_t>(seed + i * 31 + (i >> 7));
    }
    return b;
}

// Releases the pixels with free when the test ends, so data must be null or come from malloc.
struct OwnedFrame : VideoFrame {
    ~OwnedFrame() { std::free(data); }
};

TEST(LocalCacheTest, FullCacheKeepsItsOldestPicturesUntilOneIsHandedBack) {
    LocalCache cache;
    // Seeds run from 1 like the frame ids, so a picture's content shows which id it should carry.
    // Six pictures are offered to a cache that holds five.
    for (uint8_t i = 1; i <= 6; ++i) {
        const Bytes pic = picture(64, 36, i);
        cache.cacheSelfPacket(0, 64, 36, pic.data(), static_cast<int>(pic.size()));
    }
    EXPECT_EQ(cache.cachedCount(), 5u);
    EXPECT_EQ(cache.freeCount(), 0u) << "the sixth was dropped without taking a frame of its own";

    OwnedFrame frame;
    const Bytes first = picture(64, 36, 1);
    // An assertion that stops the test, because the lines below read frame.len bytes through
    // frame.data.
    ASSERT_EQ(cache.getSelfPacket(&frame), static_cast<int>(first.size()));
    EXPECT_EQ(frame.frameId, 1u);
    EXPECT_EQ(frame.width, 64u);
    EXPECT_EQ(frame.height, 36u);
    EXPECT_EQ(Bytes(frame.data, frame.data + frame.len), first);
    ASSERT_EQ(cache.getSelfPacket(&frame), static_cast<int>(first.size()));
    EXPECT_EQ(frame.frameId, 1u) << "taking does not remove";

    // The picture is found by frame.frameId, here 1. Its frame moves to the free list, and picture
    // 2 becomes the oldest.
    cache.freeSelfPacket(&frame);
    EXPECT_EQ(cache.cachedCount(), 4u);
    EXPECT_EQ(cache.freeCount(), 1u);
    cache.getSelfPacket(&frame);
    EXPECT_EQ(frame.frameId, 2u);

    OwnedFrame unknown;
    unknown.frameId = 99;
    cache.freeSelfPacket(&unknown);
    EXPECT_EQ(cache.cachedCount(), 4u) << "an id no longer cached changes nothing";

    // The free frame is reused; a cache nobody reads holds its five pictures and no spare.
    for (uint8_t i = 7; i <= 20; ++i) {
        // Picture 7 takes the one free frame and fills the cache again; the thirteen after it are
        // dropped.
        const Bytes pic = picture(64, 36, i);
        cache.cacheSelfPacket(0, 64, 36, pic.data(), static_cast<int>(pic.size()));
    }
    EXPECT_EQ(cache.cachedCount(), 5u);
    EXPECT_EQ(cache.freeCount(), 0u);
    cache.clearSelfBuffer();
    EXPECT_EQ(cache.cachedCount(), 0u);
    EXPECT_EQ(cache.freeCount(), 0u);
    EXPECT_EQ(cache.getSelfPacket(&frame), 0);
    const Bytes pic = picture(64, 36, 0);
    cache.cacheSelfPacket(0, 64, 36, pic.data(), static_cast<int>(pic.size()));
    cache.getSelfPacket(&frame);
    // Dropped pictures use up ids too: 6 + 14 were offered before the clear, so the next one is
    // 21.
    EXPECT_EQ(frame.frameId, 21u) << "the running count survives a clear";
}

TEST(LocalCacheTest, CallerBufferIsReplacedUnlessItHasExactlyThePictureSize) {
    LocalCache cache;
    const Bytes pic = picture(32, 18, 3);
    cache.cacheSelfPacket(0, 32, 18, pic.data(), static_cast<int>(pic.size()));
    OwnedFrame frame;
    // Allocated with malloc to match the free in OwnedFrame. The picture has 32 * 18 * 3 / 2 = 864
    // bytes, the buffer 1728.
    frame.data = static_cast<uint8_t*>(std::malloc(pic.size() * 2));
    frame.capacity = static_cast<uint32_t>(pic.size() * 2);
    ASSERT_EQ(cache.getSelfPacket(&frame), static_cast<int>(pic.size()));
    EXPECT_EQ(frame.capacity, pic.size()) << "a larger buffer is replaced by one of exactly the picture's length";
    uint8_t* kept = frame.data;
    cache.getSelfPacket(&frame);
    EXPECT_EQ(frame.data, kept) << "a buffer of the right size is reused";
}

TEST(LocalCacheTest, EmptyPicturesAreRefused) {
    kelo::test::LogCapture log;
    LocalCache cache;
    const Bytes pic = picture(32, 18, 3);
    // One bad argument per call: no length, no width, no data. Each must log its own error line,
    // hence the count of three.
    cache.cacheSelfPacket(0, 32, 18, pic.data(), 0);
    cache.cacheSelfPacket(0, 0, 18, pic.data(), static_cast<int>(pic.size()));
    cache.cacheSelfPacket(0, 32, 18, nullptr, static_cast<int>(pic.size()));
    EXPECT_EQ(cache.cachedCount(), 0u);
    EXPECT_EQ(log.count("cacheSelfPacket,err params"), 3u);
    OwnedFrame frame;
    // A marker value: any write to the frame by the failed read would show.
    frame.frameId = 42;
    EXPECT_EQ(cache.getSelfPacket(&frame), 0);
    EXPECT_EQ(frame.frameId, 42u) << "an empty cache leaves the frame untouched";
}

TEST(RateMeterTest, AveragesTheLastFourCompletedSeconds) {
    // The meter is given no clock, so the manual one is set up before the meter is built.
    kelo::test::ManualClock clock(1'700'000'000'000ULL);
    RateMeter meter;
    const uint32_t perSecond[] = {1000, 2000, 3000, 4000, 5000, 6000};
    for (uint32_t bytes : perSecond) {
        // Every total divides by ten, so the ten parts add up exactly, with ten frames in each
        // second.
        for (int i = 0; i < 10; ++i) {
            meter.addBytes(bytes / 10);
            meter.addFrame();
        }
        if (bytes == 1000) {
            EXPECT_EQ(meter.getBitrate(), 0u) << "nothing during the first second";
            EXPECT_EQ(meter.getFps(), 0u);
        }
        // Moving on a full second after each total keeps every entry in a second of its own.
        clock.advance(1000);
    }
    // Falls in the seventh second, which is still running, so this byte and frame must not enter
    // the averages. The kept seconds give (3000 + 4000 + 5000 + 6000) / 4 = 4500 bytes, or 36000
    // bits.
    meter.addBytes(1);
    meter.addFrame();
    // Completed: 1000..6000; kept: 3000, 4000, 5000, 6000.
    EXPECT_EQ(meter.getBitrate(), 4500u * 8);
    EXPECT_EQ(meter.getFps(), 10u);
}

TEST(PictureOpsTest, MirrorMatchesLibyuv) {
    const int w = 64;
    const int h = 36;
    const Bytes src = picture(w, h, 9);
    Bytes ours(src.size());
    Bytes direct(src.size());
    mirrorI420(src.data(), ours.data(), w, h);
    // Chroma planes have half the width and half the height: 32 * 18 = 576 bytes each, U starting
    // at 2304 and V at 2880.
    const int cw = w / 2;
    const int cs = cw * (h / 2);
    libyuv::I420Mirror(src.data(), w, src.data() + w * h, cw, src.data() + w * h + cs, cw, direct.data(), w,
                       direct.data() + w * h, cw, direct.data() + w * h + cs, cw, w, h);
    EXPECT_EQ(ours, direct);
    // Checked against the source as well, so the test does not rest on the two outputs agreeing
    // alone: the first pixel must be the last of the source's top row.
    EXPECT_EQ(ours[0], src[w - 1]);
}

TEST(PictureOpsTest, CenterCropScaleUsesTheCentreOfTheSource) {
    // x, y, cw and ch give the expected crop, the largest centred area with the target's shape.
    // For 1920x1080 to 640x480 the width is 1080 * 4 / 3 = 1440, starting at (1920 - 1440) / 2 =
    // 240.
    struct Case {
        int sw, sh, dw, dh;
        int x, y, cw, ch;
    } cases[] = {
        {1920, 1080, 640, 480, 240, 0, 1440, 1080},
        {640, 480, 320, 180, 0, 60, 640, 360},
        {1280, 720, 640, 360, 0, 0, 1280, 720},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
        const Bytes src = picture(c.sw, c.sh, 5);
        Bytes ours(static_cast<size_t>(c.dw) * c.dh * 3 / 2);
        Bytes direct(ours.size());
        centerCropScale(src.data(), c.sw, c.sh, ours.data(), c.dw, c.dh);
        const int scw = c.sw / 2;
        // The crop offset is halved for chroma, which is exact because x and y are even. In the
        // second case y = 60 skips 30 rows of 320 bytes.
        const uint8_t* u = src.data() + c.sw * c.sh + (c.y / 2) * scw + c.x / 2;
        const int dcw = c.dw / 2;
        uint8_t* du = direct.data() + c.dw * c.dh;
        // Source strides stay those of the full picture while the size is that of the crop, which
        // is what cuts the sides off. The V pointer is U plus one whole chroma plane, so it
        // carries the same crop offset.
        libyuv::I420Scale(src.data() + c.y * c.sw + c.x, c.sw, u, scw, u + c.sw * c.sh / 4, scw, c.cw, c.ch,
                          direct.data(), c.dw, du, dcw, du + dcw * (c.dh / 2), dcw, c.dw, c.dh, libyuv::kFilterBox);
        EXPECT_EQ(ours, direct);
    }
}

} // namespace
} // namespace video
} // namespace kelo
