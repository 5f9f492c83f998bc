// The camera manager on the synthetic camera (chosen by the setting), with the real encoders:
// what reaches the listener and the own-picture widget, and what start, stop and adjust do.
#include "video_capture_mgr.h"

#include "opencv_workers.h"
#include "support/threads.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kelo {
namespace video {
namespace {

using kelo::test::waitUntil;

// One call to the listener with its bytes copied, so whole streams can be decoded after capture
// has stopped.
struct Encoded {
    int width, height, fps, bitrate, frameType, layer, channel;
    std::vector<unsigned char> bytes;
};

class Listener : public ILenskitListener {
public:
    void onCaptureFrame(int width, int height, int fps, int bitrate, int frameType, int layer, int channel,
                        const unsigned char* data, int len) override {
        std::lock_guard<std::mutex> lock(mutex);
        frames.push_back(Encoded{width, height, fps, bitrate, frameType, layer, channel,
                                 std::vector<unsigned char>(data, data + len)});
    }
    void onCaptureError(int error) override {
        std::lock_guard<std::mutex> lock(mutex);
        errors.push_back(error);
    }
    void onCaptureDevStatus(int) override {}

    // Returns a copy, so a test can walk the frames without the lock while more of them arrive.
    std::vector<Encoded> layer(int which) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Encoded> out;
        for (const Encoded& e : frames) {
            if (e.layer == which) {
                out.push_back(e);
            }
        }
        return out;
    }
    // Must not lock by itself: layer takes the mutex, and a std::mutex locked twice by one thread
    // deadlocks.
    size_t count(int which) { return layer(which).size(); }
    size_t total() {
        std::lock_guard<std::mutex> lock(mutex);
        return frames.size();
    }
    // Drops the frames but keeps the errors. A frame already being encoded with the former
    // settings can still arrive afterwards, which is why tests that clear after a change look at
    // the last frame and not the first.
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        frames.clear();
    }
    std::vector<int> errorList() {
        std::lock_guard<std::mutex> lock(mutex);
        return errors;
    }

    std::mutex mutex;
    std::vector<Encoded> frames;
    std::vector<int> errors;
};

class Widget : public IVideoWidget {
public:
    void play(UserKey key, const unsigned char* data, int len, int width, int height) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++plays;
        lastUid = key.uid;
        lastWidth = width;
        lastHeight = height;
        lastLen = len;
    }
    void showDebugInfo(UserKey, const std::string& name, const std::string& value) override {
        std::lock_guard<std::mutex> lock(mutex);
        // A repeated name overwrites its value, so the map's size is the number of different lines
        // and not of calls.
        debug[name] = value;
    }
    void hideDebugInfo() override {
        // Counts the call and leaves the debug map alone, so the lines can still be compared after
        // they were hidden.
        std::lock_guard<std::mutex> lock(mutex);
        ++hides;
    }
    int playCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return plays;
    }

    std::mutex mutex;
    int plays = 0;
    int hides = 0;
    // Starts at a value that the empty key does not have, so reading 0 later proves that play
    // delivered it.
    uint64_t lastUid = 99;
    int lastWidth = 0, lastHeight = 0, lastLen = 0;
    std::map<std::string, std::string> debug;
};

// Decodes a layer's frames in order; each must give a picture of its announced size.
void expectDecodable(const std::vector<Encoded>& frames) {
    // One decoder for the whole list, as a delta frame can be decoded only after the frames it
    // refers to. The list must therefore hold a single layer and begin with a key frame.
    IVideoDecoder* decoder = SightpressFactory::CreateVideoDecoder(kVideoCodecH264, UserKey(1, 1, 1));
    ASSERT_NE(decoder, nullptr);
    for (const Encoded& e : frames) {
        std::vector<unsigned char> out(static_cast<size_t>(i420Size(e.width, e.height)));
        // Passed by pointer with the room in the buffer: 640 x 360 needs 640 * 360 * 3 / 2 =
        // 345600 bytes, and decode must return that same number.
        int outLen = static_cast<int>(out.size());
        // An EXPECT and not an ASSERT: a frame that fails must not leave the function before the
        // decoder is released.
        EXPECT_EQ(decoder->decode(nullptr, e.bytes.data(), static_cast<int>(e.bytes.size()), e.width, e.height,
                                  out.data(), &outLen, e.frameType),
                  i420Size(e.width, e.height));
    }
    SightpressFactory::ReleaseVideoDecoder(decoder);
}

class CaptureMgrTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the manager is built, so that the synthetic camera is chosen whenever the
        // setting is read.
        setenv("KELO_CAMERA_SOURCE", "synthetic", 1);
        mgr.reset(new VideoCaptureMgr());
        mgr->init(1, 2, &listener);
    }
    void TearDown() override {
        // The manager goes first, while the setting and the listener it was given still exist.
        mgr.reset();
        unsetenv("KELO_CAMERA_SOURCE");
    }

    Listener listener;
    Widget widget;
    // Declared last and so destroyed first: the manager holds pointers to the listener and, in
    // some tests, to the widget.
    std::unique_ptr<VideoCaptureMgr> mgr;
};

TEST_F(CaptureMgrTest, MainAndSecondLayerAtTheirSizes) {
    mgr->enableSVC(true, 320, 180, 15, 153600);
    mgr->enableEncode(true);
    mgr->startCapture(640, 360, 20, 256000, 0);
    // The layers are counted separately, since at 25 and 15 fps a total of twelve would not show
    // that both of them run.
    ASSERT_TRUE(waitUntil([&] { return listener.count(0) >= 6 && listener.count(1) >= 6; }));
    mgr->stopCapture();

    const std::vector<Encoded> main = listener.layer(0);
    const std::vector<Encoded> second = listener.layer(1);
    for (const Encoded& e : main) {
        EXPECT_EQ(e.width, 640);
        EXPECT_EQ(e.height, 360);
        EXPECT_EQ(e.fps, 25) << "the main layer runs at the camera's rate of 1280 x 720 capture";
        EXPECT_EQ(e.bitrate, 256000);
        EXPECT_EQ(e.channel, 1);
    }
    for (const Encoded& e : second) {
        EXPECT_EQ(e.width, 320);
        EXPECT_EQ(e.height, 180);
        EXPECT_EQ(e.fps, 15);
        EXPECT_EQ(e.bitrate, 256000) << "both layers carry the camera's target bitrate";
        EXPECT_EQ(e.channel, 1);
    }
    // Checked before decoding, because a decoder that starts at a delta frame lacks the pictures
    // the frame refers to.
    EXPECT_EQ(main.front().frameType, kEncodedFrameKey);
    EXPECT_EQ(second.front().frameType, kEncodedFrameKey);
    expectDecodable(main);
    expectDecodable(second);
}

TEST_F(CaptureMgrTest, SmallMainPictureStaysTheMainLayer) {
    // With the second layer on, a main layer as small as the second one is still layer 0, and
    // a target narrower than 640 makes no second layer at all.
    mgr->enableSVC(true, 320, 180, 15, 153600);
    mgr->enableEncode(true);
    // The target equals the second layer's size, so telling the layers apart by picture size would
    // put these frames in layer 1.
    mgr->startCapture(320, 180, 15, 153600, 0);
    ASSERT_TRUE(waitUntil([&] { return listener.total() >= 5; }));
    // One pixel below the limit of 640. The camera index is still 0, so the camera runs on.
    mgr->startCapture(639, 360, 20, 256000, 0); // same camera: only the target changes
    listener.clear();
    ASSERT_TRUE(waitUntil([&] { return listener.total() >= 5; }));
    mgr->stopCapture();
    EXPECT_EQ(listener.count(1), 0u);
    const std::vector<Encoded> main = listener.layer(0);
    // The last frame is used because one of the former 320 x 180 target may still come in after
    // the clear.
    EXPECT_EQ(main.back().width, 640) << "639 rounded up to even for the encoder";
}

TEST_F(CaptureMgrTest, OwnPictureGoesToTheWidgetOrTheCache) {
    mgr->setDebugWidget(&widget);
    mgr->startCapture(640, 360, 20, 256000, 0); // encoding is off
    ASSERT_TRUE(waitUntil([&] { return widget.playCount() >= 3; }));
    {
        // Held only in this block: play takes the same mutex, so it is released before the manager
        // is called again.
        std::lock_guard<std::mutex> lock(widget.mutex);
        EXPECT_EQ(widget.lastUid, 0u) << "the own picture carries the empty key";
        // The own picture has the size of the capture and not the 640 x 360 target, which applies
        // to encoding only. Its length is 1280 * 720 * 3 / 2 = 1382400 bytes.
        EXPECT_EQ(widget.lastWidth, 1280);
        EXPECT_EQ(widget.lastHeight, 720);
        EXPECT_EQ(widget.lastLen, 1280 * 720 * 3 / 2);
    }
    VideoFrame frame;
    EXPECT_EQ(mgr->getSelfPacket(&frame), 0) << "with a widget nothing is cached";
    EXPECT_EQ(listener.total(), 0u) << "encoding off";

    mgr->setDebugWidget(nullptr);
    // Read after the widget was removed, so a later rise would mean that play was still called
    // once setDebugWidget had returned.
    const int plays = widget.playCount();
    // Without a widget the pictures go to the cache, and getSelfPacket returns more than 0 as soon
    // as one is there.
    ASSERT_TRUE(waitUntil([&] { return mgr->getSelfPacket(&frame) > 0; }));
    EXPECT_EQ(widget.playCount(), plays) << "a removed widget is called no more";
    EXPECT_EQ(frame.width, 1280u);
    EXPECT_EQ(frame.len, 1280u * 720 * 3 / 2);
    mgr->freeSelfPacket(&frame);
    // Fetched again after the first packet was freed, so that the cache is known to be in use at
    // the moment the widget returns.
    ASSERT_TRUE(waitUntil([&] { return mgr->getSelfPacket(&frame) > 0; }));

    // A widget again: the pictures cached meanwhile are dropped, none is left to be read later.
    mgr->setDebugWidget(&widget);
    EXPECT_EQ(mgr->getSelfPacket(&frame), 0) << "a widget set again leaves no old picture cached";
    ASSERT_TRUE(waitUntil([&] { return widget.playCount() > plays + 2; }));
    EXPECT_EQ(mgr->getSelfPacket(&frame), 0);
    mgr->stopCapture();
    EXPECT_EQ(mgr->getSelfPacket(&frame), 0) << "nothing after stop";
    // The second packet was not given to freeSelfPacket, so its buffer is released here.
    std::free(frame.data);
}

TEST_F(CaptureMgrTest, DebugLinesFollowTheSwitch) {
    mgr->setDebugWidget(&widget);
    mgr->enableEncode(true);
    mgr->enableDebugInfo(true);
    mgr->startCapture(640, 360, 20, 256000, 0);
    // Waits for all five lines before switching off; fewer would make the comparison at the end
    // depend on timing.
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> lock(widget.mutex);
        return widget.debug.size() == 5;
    }));
    mgr->enableDebugInfo(false);
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> lock(widget.mutex);
        return widget.hides > 0;
    }));
    mgr->stopCapture();
    // The capture lines show 1280 x 720 and the encode lines the 640 x 360 target, so this also
    // catches the two pairs being swapped. The whole map is compared, so an extra line fails too.
    const std::map<std::string, std::string> expected = {{"bitrate:", "256000"},
                                                         {"capture_width:", "1280"},
                                                         {"capture_height:", "720"},
                                                         {"encode_width:", "640"},
                                                         {"encode_height:", "360"}};
    EXPECT_EQ(widget.debug, expected);
}

TEST_F(CaptureMgrTest, KeyFrameRequestReachesBothLayersAndTurnsEncodingOn) {
    mgr->enableSVC(true, 320, 180, 15, 153600);
    // enableEncode is not called in this test, so frames can arrive only if the request below
    // switches encoding on.
    mgr->startCapture(640, 360, 20, 256000, 0);
    mgr->forceIFrame(); // encoding was off: the request turns it on
    ASSERT_TRUE(waitUntil([&] { return listener.count(0) >= 4 && listener.count(1) >= 4; }));
    mgr->forceIFrame();
    const size_t mainBefore = listener.count(0);
    const size_t secondBefore = listener.count(1);
    // At least three more frames for each layer, so the requested key frame has time to appear in
    // both before the stop.
    ASSERT_TRUE(waitUntil([&] { return listener.count(0) > mainBefore + 2 && listener.count(1) > secondBefore + 2; }));
    mgr->stopCapture();
    const size_t before[] = {mainBefore, secondBefore};
    for (int layer : {0, 1}) {
        const std::vector<Encoded> frames = listener.layer(layer);
        EXPECT_EQ(frames.front().frameType, kEncodedFrameKey);
        int keys = 0;
        // Counting starts at the frames present when the request was made, which leaves the first
        // key frame of the stream out. Exactly one key frame also shows that the request is used
        // up and not repeated.
        for (size_t i = before[layer]; i < frames.size(); ++i) {
            keys += frames[i].frameType == kEncodedFrameKey ? 1 : 0;
        }
        EXPECT_EQ(keys, 1) << "layer " << layer << ": one key frame for the request";
    }
}

// Encoding off (nobody watches) and on again (a watcher came back, with a new buffer and
// decoder): the watcher has none of the pictures a delta frame would refer to, so each layer
// starts again at a key frame, while the camera ran on in between.
TEST_F(CaptureMgrTest, EncodingOnAgainStartsEachLayerAtAKeyFrame) {
    mgr->setDebugWidget(&widget);
    mgr->enableSVC(true, 320, 180, 15, 153600);
    mgr->enableEncode(true);
    mgr->startCapture(640, 360, 25, 256000, 0);
    ASSERT_TRUE(waitUntil([&] { return listener.count(0) >= 4 && listener.count(1) >= 4; }));
    mgr->enableEncode(false);
    const size_t off[] = {listener.count(0), listener.count(1)};
    // While encoding is off the listener cannot show that the camera still runs, but the widget
    // can: it gets the own pictures either way.
    const int shown = widget.playCount();
    ASSERT_TRUE(waitUntil([&] { return widget.playCount() >= shown + 5; })) << "the camera runs on";
    mgr->enableEncode(true);
    ASSERT_TRUE(waitUntil([&] { return listener.count(0) >= off[0] + 3 && listener.count(1) >= off[1] + 3; }));
    mgr->stopCapture();
    for (int layer : {0, 1}) {
        const std::vector<Encoded> frames = listener.layer(layer);
        // At most the frame that was being encoded as encoding went off comes before the key frame.
        size_t key = off[layer];
        while (key < frames.size() && frames[key].frameType != kEncodedFrameKey) {
            ++key;
        }
        ASSERT_LT(key, frames.size()) << "layer " << layer << ": no key frame after encoding came back";
        EXPECT_LE(key, off[layer] + 1) << "layer " << layer;
    }
}

TEST_F(CaptureMgrTest, AdjustVideoChangesBitrateInPlaceAndSizeWithAKeyFrame) {
    mgr->enableSVC(true, 320, 180, 15, 153600);
    mgr->enableEncode(true);
    mgr->startCapture(640, 360, 25, 256000, 0);
    ASSERT_TRUE(waitUntil([&] { return listener.count(0) >= 3; }));
    // Size and rate stay the same and only the bitrate changes, so the encoder has to take it over
    // without starting again.
    mgr->adjustVideo(640, 360, 25, 153600);
    listener.clear();
    ASSERT_TRUE(waitUntil([&] { return listener.count(0) >= 3; }));
    for (const Encoded& e : listener.layer(0)) {
        // Frames with the old bitrate may still arrive after the clear and are passed over. The
        // check on the last frame below makes sure that the new bitrate was reached at all.
        if (e.bitrate == 153600) {
            EXPECT_EQ(e.frameType, kEncodedFrameDelta) << "a new bitrate restarts nothing";
        }
    }
    EXPECT_EQ(listener.layer(0).back().bitrate, 153600);

    mgr->adjustVideo(1280, 720, 25, 512000); // camera runs on: only the target grows
    listener.clear();
    ASSERT_TRUE(waitUntil([&] {
        // One copy serves both conditions, so back() is not called on a list that has changed
        // since it was found not to be empty.
        const std::vector<Encoded> main = listener.layer(0);
        return !main.empty() && main.back().width == 1280;
    }));
    // The second layer must go on too when the main layer moves to the new size.
    ASSERT_TRUE(waitUntil([&] { return listener.count(1) >= 2; }));
    mgr->stopCapture();
    const std::vector<Encoded> main = listener.layer(0);
    for (const Encoded& e : main) {
        if (e.width == 1280) {
            EXPECT_EQ(e.frameType, kEncodedFrameKey) << "the first frame of the new size";
            // Only the first frame of the new size has to be a key frame; frames of the old size
            // may come before it, and delta frames follow.
            break;
        }
    }
    // adjustVideo asked for 512000 together with the new size, and the frames still carry the
    // 153600 set before.
    EXPECT_EQ(main.back().bitrate, 153600) << "a restart that is only a new target keeps the bitrate";

    // An adjustment after the stop (the network's quality changed while the user turned the
    // camera off) does not turn the camera on again.
    mgr->adjustVideo(640, 360, 25, 256000);
    EXPECT_FALSE(mgr->isCapturing());
}

TEST_F(CaptureMgrTest, CameraFailureReachesTheListenerAndCaptureStaysOn) {
    mgr->setCameraSourceFactory([] {
        SyntheticCameraConfig config;
        // -2 matches neither camera 1, asked for below, nor the fallback camera 0, so opening
        // fails.
        config.onlyIndex = -2;
        return std::unique_ptr<ICameraSource>(new SyntheticCamera(config));
    });
    mgr->startCapture(640, 360, 20, 256000, 1);
    ASSERT_TRUE(waitUntil([&] { return !listener.errorList().empty(); }));
    EXPECT_EQ(listener.errorList(), std::vector<int>{kCaptureErrorCameraOpen});
    // The error does not switch the manager off: isCapturing stays true until stopCapture is
    // called.
    EXPECT_TRUE(mgr->isCapturing()) << "the caller decides to stop";
    mgr->stopCapture();
    EXPECT_FALSE(mgr->isCapturing());
}

TEST_F(CaptureMgrTest, TwentyStopStartRoundsLeaveNoThread) {
    // Taken with the manager built but not started, so threads begun by capturing would show as
    // extra.
    const size_t threadsBefore = kelo::test::baselineThreadCount();
    mgr->enableEncode(true);
    mgr->enableSVC(true, 320, 180, 15, 153600);
    for (int round = 0; round < 20; ++round) {
        listener.clear();
        mgr->startCapture(640, 360, 20, 256000, round % 2); // another index each time: a restart
        ASSERT_TRUE(waitUntil([&] { return listener.count(0) >= 1; })) << "round " << round;
        EXPECT_TRUE(mgr->isCapturing());
        // Only even rounds stop. Round 1 therefore starts a stopped manager, while round 2 starts
        // camera 0 with camera 1 still running, and so on in turn: both ways of starting are
        // tried.
        if (round % 2 == 0) {
            mgr->stopCapture();
            EXPECT_FALSE(mgr->isCapturing());
        }
    }
    // Round 19 is odd and left its camera running, so this stop has work to do before the threads
    // are counted.
    mgr->stopCapture();
    EXPECT_TRUE(kelo::test::threadCountSettlesAt(threadsBefore));
    mgr.reset(); // the destructor finds nothing left to stop
    EXPECT_TRUE(kelo::test::threadCountSettlesAt(threadsBefore));
}

TEST_F(CaptureMgrTest, ReleaseWhileCapturingStopsTheCamera) {
    const size_t threadsBefore = kelo::test::baselineThreadCount();
    mgr->enableEncode(true);
    mgr->startCapture(640, 360, 20, 256000, 0);
    ASSERT_TRUE(waitUntil([&] { return listener.count(0) >= 1; }));
    // There is no stopCapture before this: the destructor alone has to end the camera and encoder
    // threads.
    mgr.reset();
    EXPECT_TRUE(kelo::test::threadCountSettlesAt(threadsBefore));
}

TEST(CaptureMgrCodecTest, OtherCodecsEncodeNothing) {
    setenv("KELO_CAMERA_SOURCE", "synthetic", 1);
    Listener listener;
    Widget widget;
    {
        VideoCaptureMgr mgr;
        // The fixture passes 1 here. With 7 there is no encoder to run, yet capturing has to go on
        // as usual.
        mgr.init(7, 2, &listener);
        mgr.setDebugWidget(&widget);
        mgr.enableEncode(true);
        mgr.startCapture(640, 360, 20, 256000, 0);
        // The widget's pictures prove that the camera ran, so the missing frames below are not
        // simply due to nothing having been captured.
        ASSERT_TRUE(waitUntil([&] { return widget.playCount() >= 3; }));
        mgr.stopCapture();
    }
    unsetenv("KELO_CAMERA_SOURCE");
    EXPECT_EQ(listener.total(), 0u);
}

} // namespace
} // namespace video
} // namespace kelo
