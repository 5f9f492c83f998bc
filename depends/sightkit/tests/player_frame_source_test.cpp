// The players' frame source on the manual clock: a recorded H.264 stream through the real jitter
// buffer comes out in order and decoded; a known break in the stream (a missing frame, a decode
// error, a trim of the jitter buffer that leaves no key frame) gets a key-frame request at once,
// a stall one 1.5 s after the last good picture, and then one every 1.5 s, never one per poll;
// the continuity check's cases; picture buffers bounded by what a picture may be.
#include "player_frame_source.h"

#include "player_fakes.h"

#include "support/log_capture.h"
#include "support/manual_clock.h"

#include <sightpress/sightpress.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <vector>

using namespace sightkit;
using namespace sightkit::test;
using kelo::video::VideoFrame;

namespace {

constexpr uint64_t kUid = 4242;
constexpr uint16_t kDt = 2;
constexpr int kWidth = 160;
constexpr int kHeight = 120;

// Frames owned by the test, freed with it.
struct Frames {
    VideoFrame work;
    VideoFrame picture;
    explicit Frames(uint32_t pictureBytes = 8294400) {
        picture.key = UserKey(kUid, 0, kDt);
        picture.data = static_cast<uint8_t*>(std::malloc(pictureBytes));
        picture.capacity = pictureBytes;
    }
    ~Frames() {
        std::free(work.data);
        std::free(picture.data);
    }
};

// A decoder that makes a grey picture of the announced size out of anything.
class GreyDecoder : public kelo::video::IVideoDecoder {
public:
    int decode(int* type, const unsigned char*, int, int width, int height, unsigned char* out, int* outLen,
               int) override {
        const int size = kelo::video::i420Size(width, height);
        if (size == 0 || *outLen < size) {
            return kelo::video::kCodecErrorBuffer;
        }
        std::memset(out, 128, static_cast<size_t>(size));
        if (type) {
            *type = 0;
        }
        *outLen = size;
        return size;
    }
};

DecoderFactory greyDecoders() {
    return DecoderFactory{[](const UserKey&) -> kelo::video::IVideoDecoder* { return new GreyDecoder; },
                          [](kelo::video::IVideoDecoder* decoder) { delete decoder; }};
}

// Frame lengths that the grey decoder's variant below answers with no picture instead.
constexpr uint32_t kUndecodableLen = 13; // the codec refuses the data
constexpr uint32_t kNoPictureYetLen = 14; // the unit brings no picture (yet)

class FailingGreyDecoder : public GreyDecoder {
public:
    int decode(int* type, const unsigned char* data, int len, int width, int height, unsigned char* out, int* outLen,
               int frameType) override {
        if (len == static_cast<int>(kUndecodableLen)) {
            return kelo::video::kCodecErrorCodec;
        }
        if (len == static_cast<int>(kNoPictureYetLen)) {
            return 0;
        }
        return GreyDecoder::decode(type, data, len, width, height, out, outLen, frameType);
    }
};

// A jitter buffer that hands out exactly the frames a test scripts.
class ScriptedJitterBuffer : public RecordedJitterBuffer {
public:
    struct Frame {
        uint32_t id;
        bool key;
        uint32_t len = 100;
        uint32_t width = 64;
        uint32_t height = 48;
    };
    ScriptedJitterBuffer() : RecordedJitterBuffer(std::make_shared<kelo::test::H264Stream>(0, 16, 16)) {}

    bool getFrame(uint64_t now, VideoFrame* frame) override {
        seenNow = now;
        if (script.empty()) {
            return false;
        }
        const Frame next = script.front();
        script.erase(script.begin());
        if (frame->capacity < next.len) {
            std::free(frame->data);
            frame->data = static_cast<uint8_t*>(std::malloc(next.len));
            frame->capacity = next.len;
        }
        std::memset(frame->data, 0, next.len);
        frame->len = next.len;
        frame->frameId = next.id;
        frame->frameType = next.key ? 1 : 0;
        frame->width = next.width;
        frame->height = next.height;
        return true;
    }

    std::vector<Frame> script;
    uint64_t seenNow = 0;
};

// --- A recorded stream through the real jitter buffer -------------------------------------------

struct Recording {
    const char* name = "";
    uint32_t missingFrame = 0;  // nothing of it arrives
    uint32_t pauseAfter = 0;    // the publisher stops this long after this frame
    uint64_t pauseMs = 0;
    uint32_t playAgainAfter = 0; // the player starts anew (a new decoder) once this frame is shown
    std::vector<uint32_t> expected; // frame ids that must come out, in this order
    std::size_t requestsDuringStream = 0;
    // Time from the last picture to the first request at most (0: more than 1.5 s, a stall).
    uint64_t firstRequestWithinMs = 0;
};

void PrintTo(const Recording& r, std::ostream* os) { *os << r.name; }

std::vector<uint32_t> range(uint32_t first, uint32_t last) {
    std::vector<uint32_t> ids;
    for (uint32_t id = first; id <= last; ++id) {
        ids.push_back(id);
    }
    return ids;
}

std::vector<uint32_t> join(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class RecordedStreamTest : public ::testing::TestWithParam<Recording> {
protected:
    static constexpr uint32_t kFrames = 150;
    static constexpr uint64_t kIntervalMs = 40;
    static constexpr uint64_t kTailMs = 6500; // the buffer plays out about 1.5 s after the last arrival

    static const kelo::test::H264Stream& stream() {
        static const kelo::test::H264Stream recorded(kFrames, kWidth, kHeight, {0, 100});
        return recorded;
    }

    kelo::test::ManualClock clock;
    kelo::test::LogCapture log;
};

TEST_P(RecordedStreamTest, PicturesInOrderAndKeyFrameRequestsOnlyAfterSilence) {
    const Recording& r = GetParam();
    ASSERT_EQ(stream().units.size(), kFrames);
    kelo::video::ISightbuffer* buffer = kelo::video::SightbufferFactory::CreateSightbufferInterface();
    FakePlayerHost host(buffer);
    PlayerFrameSource source(host);
    Frames frames;

    struct Arrival {
        uint64_t at;
        kelo::test::OwnedPacket packet;
    };
    std::vector<Arrival> arrivals;
    kelo::test::StreamPackets packets(kUid, kDt, 1);
    for (uint32_t id = 1; id <= kFrames; ++id) {
        uint64_t at = (id - 1) * kIntervalMs + (r.pauseAfter != 0 && id > r.pauseAfter ? r.pauseMs : 0);
        for (auto& packet : packets.frame(stream().units[id - 1], kWidth, kHeight,
                                          kelo::test::ManualClock::kDefaultWallMs + at)) {
            if (id != r.missingFrame) {
                arrivals.push_back({at + 20, packet});
            }
        }
    }

    std::vector<uint32_t> out;
    uint64_t lastPictureAt = 0;
    uint64_t lastPictureBeforeRequest = 0;
    uint64_t lastArrival = arrivals.back().at;
    std::size_t next = 0;
    std::size_t requestsAtEnd = 0;
    const uint64_t start = protoMonotonicTime64();
    for (uint64_t t = 0; t <= lastArrival + kTailMs; t += 5) {
        while (next < arrivals.size() && arrivals[next].at <= t) {
            buffer->addPacket(arrivals[next++].packet.view());
        }
        if (t % 15 == 0) {
            const int32_t length = source.getFrame(1, frames.work, frames.picture);
            if (length > 0) {
                EXPECT_EQ(length, kelo::video::i420Size(kWidth, kHeight));
                EXPECT_EQ(frames.picture.width, static_cast<uint32_t>(kWidth));
                EXPECT_EQ(frames.picture.format, kelo::video::kVideoFormatI420);
                out.push_back(frames.picture.frameId);
                lastPictureAt = protoMonotonicTime64();
                if (frames.picture.frameId == r.playAgainAfter) {
                    // What the player manager does for a stop and a start of the user's player.
                    source.forgetFrameTime(1, kUid);
                    host.decoderMgr().close(UserKey(kUid, 0, kDt), 1);
                    source.resetFrameId(1, kUid);
                }
            }
        }
        if (t == lastArrival + 100) {
            requestsAtEnd = host.keyFrameRequests().size();
        }
        if (lastPictureBeforeRequest == 0 && !host.keyFrameRequests().empty()) {
            lastPictureBeforeRequest = lastPictureAt;
        }
        clock.advance(5);
    }
    EXPECT_EQ(out, r.expected);
    EXPECT_EQ(requestsAtEnd, r.requestsDuringStream);
    if (r.requestsDuringStream != 0) {
        const uint64_t silence = host.keyFrameRequests().front().at - lastPictureBeforeRequest;
        if (r.firstRequestWithinMs != 0) {
            EXPECT_LE(silence, r.firstRequestWithinMs);
        } else {
            EXPECT_GT(silence, PlayerFrameSource::kKeyFrameRequestMs);
        }
    }

    // Every request names the publisher, and requests are 1.5 s apart however often it polls.
    const auto requests = host.keyFrameRequests();
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].uid, kUid);
        EXPECT_EQ(requests[i].dt, kDt);
        if (i > 0) {
            EXPECT_GT(requests[i].at - requests[i - 1].at, PlayerFrameSource::kKeyFrameRequestMs);
        }
    }
    // After the stream has played out: one request per 1.5 s.
    EXPECT_EQ(requests.size() - requestsAtEnd, 3u);
    EXPECT_GT(requests.front().at, start);
    kelo::video::SightbufferFactory::ReleaseSightbufferInterface(buffer);
}

std::vector<Recording> recordings() {
    Recording inOrder;
    inOrder.name = "InOrder";
    inOrder.expected = range(1, 150);

    // Frames 21 to 100 arrive but cannot be decoded without 20: a request when 21 comes after
    // the gap, then 3.2 s without a picture, so one every 1.5 s, not one per dropped frame or per
    // poll.
    Recording lost;
    lost.name = "LostFrameUntilTheNextKeyFrame";
    lost.missingFrame = 20;
    lost.expected = join(range(1, 19), range(101, 150));
    lost.requestsDuringStream = 3;
    lost.firstRequestWithinMs = 400; // the buffer waits about 330 ms for 20, then gives it up

    Recording paused;
    paused.name = "PublisherPausesFourSeconds";
    paused.pauseAfter = 50;
    paused.pauseMs = 4000;
    paused.expected = range(1, 150);
    paused.requestsDuringStream = 1; // the buffered frames cover the first 1.5 s of the pause
    // A player started anew in the middle of the stream: its decoder has no key frame, so frames
    // 21 to 100 come in order and fail to decode. The same requests as for a lost frame, the
    // first at the first decode error.
    Recording playAgain;
    playAgain.name = "PlayerStartedAgainUntilTheNextKeyFrame";
    playAgain.playAgainAfter = 20;
    playAgain.expected = join(range(1, 20), range(101, 150));
    playAgain.requestsDuringStream = 3;
    playAgain.firstRequestWithinMs = 100;
    return {inOrder, lost, paused, playAgain};
}

INSTANTIATE_TEST_SUITE_P(PlayerFrameSource, RecordedStreamTest, ::testing::ValuesIn(recordings()),
                         [](const ::testing::TestParamInfo<Recording>& info) { return info.param.name; });

// A player thread that falls behind (a loaded machine: one poll in 120 ms, three frames in that
// time) lets the jitter buffer fill until it trims itself. With no key frame among what is left,
// the frames after the trim refer to ones that are gone: the publisher is asked at the next poll,
// not 1.5 s after the last picture, which the slow player kept showing until the trim.
TEST(PlayerFrameSource, ATrimThatLeavesNoKeyFrameIsAskedForAtOnce) {
    constexpr uint32_t kFrames = 200; // 8 s, a key frame only at the start
    constexpr uint64_t kSlowPollMs = 120;
    const kelo::test::H264Stream stream(kFrames, kWidth, kHeight, {0});
    kelo::test::ManualClock clock;
    kelo::test::LogCapture log;
    kelo::video::ISightbuffer* buffer = kelo::video::SightbufferFactory::CreateSightbufferInterface();
    FakePlayerHost host(buffer);
    PlayerFrameSource source(host);
    Frames frames;
    kelo::test::StreamPackets packets(kUid, kDt, 1);

    uint64_t trimmedAt = 0;
    uint64_t lastPictureAt = 0;
    uint64_t nextPoll = 0;
    for (uint64_t t = 0; t < kFrames * 40 && host.keyFrameRequests().empty(); t += 5) {
        if (t % 40 == 0) {
            for (auto& packet : packets.frame(stream.units[t / 40], kWidth, kHeight,
                                              kelo::test::ManualClock::kDefaultWallMs + t)) {
                buffer->addPacket(packet.view());
            }
            if (trimmedAt == 0 && log.contains("trim for uid=4242")) {
                trimmedAt = protoMonotonicTime64();
            }
        }
        if (t == nextPoll) {
            if (source.getFrame(1, frames.work, frames.picture) > 0) {
                lastPictureAt = protoMonotonicTime64();
            }
            nextPoll += t < 1000 ? 15 : kSlowPollMs;
        }
        clock.advance(5);
    }
    ASSERT_NE(trimmedAt, 0u) << "the buffer never filled up";
    ASSERT_EQ(host.keyFrameRequests().size(), 1u);
    EXPECT_TRUE(log.contains("reference chain broken (trim), key frame needed, uid=4242"));
    const uint64_t requestAt = host.keyFrameRequests().front().at;
    EXPECT_GE(requestAt, trimmedAt);
    EXPECT_LE(requestAt - trimmedAt, kSlowPollMs) << "the last picture was shown "
                                                  << trimmedAt - lastPictureAt << " ms before the trim";
    kelo::video::SightbufferFactory::ReleaseSightbufferInterface(buffer);
}

// --- The continuity check -----------------------------------------------------------------------

TEST(PlayerFrameSource, FramesAfterAGapAreDroppedUntilAKeyFrame) {
    kelo::test::ManualClock clock;
    kelo::test::LogCapture log;
    struct Row {
        const char* name;
        std::vector<ScriptedJitterBuffer::Frame> frames;
        std::vector<bool> shown;
    };
    const std::vector<Row> rows = {
        {"first frame passes whatever it is", {{7, false}}, {true}},
        {"next id passes", {{7, false}, {8, false}}, {true, true}},
        {"one missing", {{7, false}, {9, false}, {10, false}, {11, true}, {12, false}},
         {true, false, false, true, true}},
        {"lower id is a gap too", {{7, false}, {5, false}}, {true, false}},
        {"key frame always passes", {{7, false}, {30, true}}, {true, true}},
        {"4 bytes are no frame", {{1, true}, {2, false, 4}, {3, false}}, {true, false, false}},
    };
    for (const Row& row : rows) {
        ScriptedJitterBuffer buffer;
        buffer.script = row.frames;
        FakePlayerHost host(&buffer, greyDecoders());
        PlayerFrameSource source(host);
        Frames frames;
        std::vector<bool> shown;
        for (std::size_t i = 0; i < row.frames.size(); ++i) {
            shown.push_back(source.getFrame(1, frames.work, frames.picture) > 0);
        }
        EXPECT_EQ(shown, row.shown) << row.name;
        // The jitter buffer is asked with the monotonic reading, not the wall clock.
        EXPECT_EQ(buffer.seenNow, protoMonotonicTime64()) << row.name;
    }
    EXPECT_TRUE(log.contains("check,find lost video frame,uid=4242, current frameType =0 ,last frame seq=7, "
                             "pGetFrame->seq=9"));
}

// A frame source over a jitter buffer that hands out what the test scripts, on the manual clock.
struct ScriptedSource : ::testing::Test {
    kelo::test::ManualClock clock;
    kelo::test::LogCapture log;
    ScriptedJitterBuffer buffer;
    FakePlayerHost host{&buffer, greyDecoders()};
    PlayerFrameSource source{host};
    Frames frames;
};

TEST_F(ScriptedSource, StartsResetTheFrameIdStopsForgetTheFrameTime) {
    buffer.script = {{7, false}, {12, false}, {13, false}};
    EXPECT_GT(source.getFrame(1, frames.work, frames.picture), 0);
    EXPECT_EQ(source.lastFrameId(1, kUid), 7u);
    source.resetFrameId(1, kUid); // a new start takes whatever comes first
    EXPECT_GT(source.getFrame(1, frames.work, frames.picture), 0);
    EXPECT_EQ(source.lastFrameId(1, kUid), 12u);
    EXPECT_EQ(source.lastFrameId(2, kUid), 0u); // the shared screen keeps its own

    EXPECT_TRUE(source.hasFrameTime(1, kUid));
    source.forgetFrameTime(1, kUid);
    EXPECT_FALSE(source.hasFrameTime(1, kUid));
    EXPECT_GT(source.getFrame(1, frames.work, frames.picture), 0);
    source.clearFrameTimes(1);
    EXPECT_FALSE(source.hasFrameTime(1, kUid));
    EXPECT_EQ(source.lastFrameId(1, kUid), 13u); // a close keeps the ids
}

TEST_F(ScriptedSource, AStalledStreamIsAskedForAKeyFrameEveryOnePointFiveSeconds) {
    const uint64_t start = protoMonotonicTime64();
    for (int poll = 0; poll * 15 <= 4600; ++poll) { // a player polling for 4.6 s
        EXPECT_EQ(source.getFrame(2, frames.work, frames.picture), 0);
        clock.advance(15);
    }
    const auto requests = host.keyFrameRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].at - start, 1515u); // measured from the first empty poll after the start
    EXPECT_EQ(requests[1].at - requests[0].at, 1515u);
    EXPECT_EQ(requests[0].dt, kDt);
    EXPECT_EQ(log.count("not get frame more than 1.5s, request a I Frame, diff=1515"), 3u);
}

// A frame the decoder refuses leaves it without references: asked for at once, as a gap is, but
// a stream is asked at most once per 1.5 s however many breaks it shows. A unit that brings no
// picture yet is no break.
TEST(PlayerFrameSource, ADecodeErrorIsAskedForAtOnceAtMostEveryOnePointFiveSeconds) {
    kelo::test::ManualClock clock;
    kelo::test::LogCapture log;
    struct Row {
        const char* name;
        std::vector<ScriptedJitterBuffer::Frame> frames; // one per poll, 100 ms apart
        std::vector<uint64_t> requestsAt;                // ms after the first poll
    };
    const uint32_t bad = kUndecodableLen;
    const uint32_t none = kNoPictureYetLen;
    const std::vector<Row> rows = {
        {"decode error", {{1, true}, {2, false, bad}, {3, false, bad}}, {100}},
        {"no picture yet", {{1, true}, {2, false, none}, {3, false}}, {}},
        {"gap then decode error", {{1, true}, {3, false}, {4, false, bad}}, {100}},
        {"a break 1.6 s after the last request is asked again",
         {{1, true}, {2, false, bad}, {3, true}, {4, true}, {5, true}, {6, true}, {7, true}, {8, true}, {9, true},
          {10, true}, {11, true}, {12, true}, {13, true}, {14, true}, {15, true}, {16, true}, {17, true},
          {18, false, bad}},
         {100, 1700}},
    };
    for (const Row& row : rows) {
        ScriptedJitterBuffer buffer;
        buffer.script = row.frames;
        FakePlayerHost host(&buffer, DecoderFactory{[](const UserKey&) -> kelo::video::IVideoDecoder* {
                                                        return new FailingGreyDecoder;
                                                    },
                                                    [](kelo::video::IVideoDecoder* decoder) { delete decoder; }});
        PlayerFrameSource source(host);
        Frames frames;
        const uint64_t start = protoMonotonicTime64();
        for (std::size_t i = 0; i < row.frames.size(); ++i) {
            source.getFrame(1, frames.work, frames.picture);
            clock.advance(100);
        }
        std::vector<uint64_t> requestsAt;
        for (const auto& request : host.keyFrameRequests()) {
            requestsAt.push_back(request.at - start);
        }
        EXPECT_EQ(requestsAt, row.requestsAt) << row.name;
    }
    EXPECT_TRUE(log.contains("request a I Frame at once, decode error, uid=4242, channel=1"));
}

// --- Picture buffers ------------------------------------------------------------------------------

// The player's thread starts without a picture buffer: each decoded picture gets one of its own
// size, a larger picture a larger one, and a picture that needs less than half of it a smaller
// one; sizes no picture of ours can have get neither room nor a decode.
TEST_F(ScriptedSource, PictureBufferFitsEachPictureThatCanBe) {
    std::free(frames.picture.data);
    frames.picture.data = nullptr;
    frames.picture.capacity = 0;
    struct Row {
        uint32_t width, height;
        int32_t decoded;    // the length handed back
        uint32_t capacity;  // the buffer after it
        const char* logged; // the line about the buffer ("" for none)
    };
    const uint32_t p1080 = 1920 * 1080 * 3 / 2;
    const uint32_t p2304 = 4096 * 2304 * 3 / 2;
    const uint32_t p2160 = 3840 * 2160 * 3 / 2;
    const Row rows[] = {
        {1920, 1080, int32_t(p1080), p1080, "extend frame buffer, old=0, new=3110400"},
        {1920, 1080, int32_t(p1080), p1080, ""},
        {4096, 2304, int32_t(p2304), p2304, "extend frame buffer, old=3110400, new=14155776"},
        {65535, 65535, 0, p2304, "refuse picture size"},
        {8000, 16, 0, p2304, "refuse picture size"},
        {0, 480, 0, p2304, "refuse picture size"},
        {3840, 2160, int32_t(p2160), p2304, ""}, // more than half: kept
        {640, 360, 640 * 360 * 3 / 2, 640 * 360 * 3 / 2, "shrink frame buffer to the picture, old=14155776, new=345600"},
        {320, 180, 320 * 180 * 3 / 2, 320 * 180 * 3 / 2, "shrink frame buffer to the picture, old=345600, new=86400"},
        {200, 150, 200 * 150 * 3 / 2, 320 * 180 * 3 / 2, ""},
        {1280, 720, 1280 * 720 * 3 / 2, 1280 * 720 * 3 / 2, "extend frame buffer, old=86400, new=1382400"},
    };
    uint32_t id = 1;
    for (const Row& row : rows) {
        buffer.script = {{id++, true, 100, row.width, row.height}};
        const std::size_t mark = log.text().size();
        EXPECT_EQ(source.getFrame(1, frames.work, frames.picture), row.decoded) << row.width << "x" << row.height;
        EXPECT_EQ(frames.picture.capacity, row.capacity) << row.width << "x" << row.height;
        EXPECT_NE(frames.picture.data, nullptr);
        const std::string logged = log.text().substr(mark);
        if (*row.logged) {
            EXPECT_NE(logged.find(row.logged), std::string::npos) << row.logged;
        } else {
            EXPECT_EQ(logged.find("frame buffer"), std::string::npos) << logged;
        }
    }
    EXPECT_EQ(source.lastFrameId(1, kUid), id - 1); // refused frames still count for continuity
}

} // namespace
