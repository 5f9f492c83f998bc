// Decoder manager: one decoder per user (uid and device type) and channel over the real codec
// layer, releases per user and for all, retries after a failed creation, and a lock per decoder:
// a close waits for the decode in progress while other streams go on decoding.
#include "video_decoder_mgr.h"

#include "support/h264_stream.h"
#include "support/log_capture.h"

#include <sightpress/sightpress.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace sightkit;
using kelo::video::IVideoDecoder;

namespace {

constexpr int kStreamWidth = 64;
constexpr int kStreamHeight = 48;

// Access units of a short camera stream, the first one a key frame.
struct EncodedStream : kelo::test::H264Stream {
    using Unit = kelo::test::H264Stream::Unit;
    explicit EncodedStream(int frames) : H264Stream(frames, kStreamWidth, kStreamHeight, {0}, 15, 200000) {}
};

int32_t decodeUnit(VideoDecoderMgr& mgr, const UserKey& key, uint8_t channel, const EncodedStream::Unit& unit,
                   std::vector<uint8_t>& picture) {
    int32_t type = -1;
    int32_t size = static_cast<int32_t>(picture.size());
    return mgr.decode(&type, key, channel, unit.bytes.data(), static_cast<uint32_t>(unit.bytes.size()), kStreamWidth, kStreamHeight,
                      picture.data(), &size, unit.frameType);
}

TEST(VideoDecoderMgr, OneCodecDecoderPerUserDeviceAndChannel) {
    kelo::test::LogCapture log;
    const EncodedStream stream(3);
    ASSERT_EQ(stream.units.size(), 3u);
    const int32_t pictureSize = kelo::video::i420Size(kStreamWidth, kStreamHeight);
    std::vector<uint8_t> picture(pictureSize);
    VideoDecoderMgr mgr;

    const UserKey camera(7, 1, 2, "laptop");
    for (const auto& unit : stream.units) {
        EXPECT_EQ(decodeUnit(mgr, camera, 1, unit, picture), pictureSize);
    }
    EXPECT_EQ(mgr.decoderCount(), 1u);
    EXPECT_EQ(decodeUnit(mgr, UserKey(7, 9, 2, "other id"), 1, stream.units[0], picture), pictureSize); // same key
    EXPECT_EQ(mgr.decoderCount(), 1u);
    EXPECT_EQ(decodeUnit(mgr, camera, 2, stream.units[0], picture), pictureSize); // the shared screen
    EXPECT_EQ(decodeUnit(mgr, UserKey(7, 1, 4), 1, stream.units[0], picture), pictureSize); // another device
    EXPECT_EQ(mgr.decoderCount(), 3u);
    EXPECT_EQ(mgr.userCount(), 2u);

    std::vector<uint8_t> small(pictureSize - 1); // a picture that does not fit gives none
    EXPECT_EQ(decodeUnit(mgr, camera, 1, stream.units[0], small), kelo::video::kCodecErrorBuffer);
    // Data the decoder cannot read is told apart from a unit without a picture.
    EXPECT_EQ(decodeUnit(mgr, camera, 1, EncodedStream::Unit{{0, 0, 0, 1, 0x65, 0xff}, 1}, picture),
              kelo::video::kCodecErrorCodec);

    mgr.close(camera, 2); // the shared screen's decoder alone
    EXPECT_EQ(mgr.decoderCount(), 2u);
    EXPECT_EQ(mgr.userCount(), 2u);
    EXPECT_EQ(log.count("close video decoder. uid=7-2, streamType:2"), 1u);
    mgr.close(camera, 2); // gone already
    mgr.close(UserKey(8, 1, 2), 1); // never decoded
    EXPECT_EQ(mgr.decoderCount(), 2u);
    EXPECT_EQ(decodeUnit(mgr, camera, 2, stream.units[0], picture), pictureSize); // comes back on its next frame
    EXPECT_EQ(mgr.decoderCount(), 3u);
    mgr.close(UserKey(7, 1, 4), 1); // the other device's only decoder: the user goes with it
    EXPECT_EQ(mgr.userCount(), 1u);
    EXPECT_EQ(decodeUnit(mgr, UserKey(7, 1, 4), 1, stream.units[0], picture), pictureSize);

    mgr.close(camera);
    EXPECT_EQ(mgr.userCount(), 1u);
    EXPECT_EQ(log.count("close video decoder. uid=7-2, streamType:"), 3u);
    EXPECT_EQ(decodeUnit(mgr, camera, 1, stream.units[0], picture), pictureSize); // comes back on its next frame
    mgr.closeAll();
    EXPECT_EQ(mgr.decoderCount(), 0u);
    EXPECT_EQ(decodeUnit(mgr, camera, 1, stream.units[0], picture), 0);
    EXPECT_EQ(decodeUnit(mgr, camera, 1, stream.units[0], picture), 0);
    EXPECT_EQ(log.count("decoder mgr is already released. return directly."), 2u);
    EXPECT_EQ(mgr.decoderCount(), 0u);
}

// A decoder whose decode waits until the test lets it go.
class GatedDecoder : public IVideoDecoder {
public:
    int decode(int*, const unsigned char*, int, int, int, unsigned char*, int* outLen, int) override {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_entered;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_open; });
        }
        return *outLen;
    }
    void waitEntered(int count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_entered >= count; });
    }
    void open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_entered = 0;
    bool m_open = false;
};

class PlainDecoder : public IVideoDecoder {
public:
    int decode(int*, const unsigned char*, int, int, int, unsigned char*, int* outLen, int) override { return *outLen; }
};

TEST(VideoDecoderMgr, ACloseWaitsForItsDecoderWhileOtherStreamsDecode) {
    kelo::test::LogCapture log;
    auto gated = std::make_shared<GatedDecoder>();
    std::atomic<int> released{0};
    VideoDecoderMgr mgr(DecoderFactory{
        [gated](const UserKey& key) -> IVideoDecoder* { return key.uid == 1 ? static_cast<IVideoDecoder*>(gated.get()) : new PlainDecoder; },
        [&released, gated](IVideoDecoder* decoder) {
            ++released;
            if (decoder != gated.get()) {
                delete decoder;
            }
        }});
    uint8_t byte = 0;
    uint8_t out[16];
    auto decodeFor = [&](uint64_t uid) {
        int32_t size = 16;
        return mgr.decode(nullptr, UserKey(uid, 0, 2), 1, &byte, 1, 4, 2, out, &size, 1);
    };

    auto busy = std::async(std::launch::async, [&] { return decodeFor(1); });
    gated->waitEntered(1);
    EXPECT_EQ(decodeFor(2), 16); // another stream is not held up
    auto closing = std::async(std::launch::async, [&] { mgr.close(UserKey(1, 0, 2)); });
    EXPECT_EQ(closing.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_EQ(released.load(), 0); // never released while in use
    gated->open();
    EXPECT_EQ(busy.get(), 16);
    closing.get();
    EXPECT_EQ(released.load(), 1);
}

TEST(VideoDecoderMgr, FailedCreationIsTriedAgainOnEveryFrame) {
    kelo::test::LogCapture log;
    int attempts = 0;
    VideoDecoderMgr mgr(DecoderFactory{[&attempts](const UserKey&) -> IVideoDecoder* {
                                           ++attempts;
                                           return nullptr;
                                       },
                                       [](IVideoDecoder*) { FAIL() << "nothing to release"; }});
    uint8_t byte = 0;
    int32_t size = 1;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(mgr.decode(nullptr, UserKey(5, 0, 2), 1, &byte, 1, 2, 2, &byte, &size, 1), 0);
    }
    EXPECT_EQ(attempts, 3);
    mgr.close(UserKey(6, 0, 2)); // no decoders: the enter and exit lines only
    EXPECT_TRUE(log.contains("close decoder, uid=6-2"));
    EXPECT_FALSE(log.contains("try to delete decoder."));
    EXPECT_TRUE(log.contains("[VideoDecoderMgr::close]: exit."));
}

} // namespace
