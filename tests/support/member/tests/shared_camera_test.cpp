// The one camera of kelo-member's further members: one capture library behind the members' video
// libraries, its encoded frames handed to every member that sends, each from a key frame on.
#include "shared_camera.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kelo::member::SharedCamera;

// The camera library under the shared camera: what it was asked.
struct FakeCamera : kelo::video::ILenskit {
    void init(int, int, kelo::video::ILenskitListener* l) override {
        listener = l;
        ++inits;
    }
    void enableSVC(bool on, int, int, int, int) override { svc.push_back(on); }
    void enableEncode(bool on) override { encode.push_back(on); }
    void setDebugWidget(kelo::video::IVideoWidget*) override {}
    void setBeauty(bool, const float*) override {}
    void setMirror(bool) override {}
    void startCapture(int width, int, int, int bitrate, int) override {
        ++starts;
        capturing = true;
        asked.push_back({width, bitrate});
    }
    void stopCapture() override {
        ++stops;
        capturing = false;
    }
    bool isCapturing() override { return capturing; }
    void changeCamera() override {}
    void forceIFrame() override { ++keyFrames; }
    void adjustVideo(int width, int, int, int bitrate) override { asked.push_back({width, bitrate}); }
    int getSelfPacket(kelo::video::VideoFrame*) override { return 0; }
    void freeSelfPacket(kelo::video::VideoFrame*) override {}
    void startShare(int, int, int, int) override { ++shares; }
    void adjustShare(int, int, int, int) override {}
    void stopShare() override {}
    void enableDebugInfo(bool) override {}
    void startWindowRecord(int64_t, const std::string&) override {}
    void adjustWindowRecord(int64_t, const std::string&) override {}
    void stopWindowRecord() override {}
    const std::vector<kelo::video::WindowInfo>& getWindowList() override { return windows; }

    // One encoded frame of the camera's thread.
    void frame(int type, int layer = 0) {
        const unsigned char data[4] = {0, 0, 1, static_cast<unsigned char>(type)};
        listener->onCaptureFrame(320, 180, 15, 300000, type, layer, kelo::video::kVideoChannelCamera, data, 4);
    }

    kelo::video::ILenskitListener* listener = nullptr;
    int inits = 0;
    int starts = 0;
    int stops = 0;
    int keyFrames = 0;
    int shares = 0;
    bool capturing = false;
    std::vector<bool> svc;
    std::vector<bool> encode;
    std::vector<std::pair<int, int>> asked; // width and bit rate of each start and adjustment
    std::vector<kelo::video::WindowInfo> windows;
};

// A member's video library: the frames it got, by type.
struct Member : kelo::video::ILenskitListener {
    void onCaptureFrame(int, int, int, int, int frameType, int layer, int channel, const unsigned char*,
                        int) override {
        types.push_back(frameType + 10 * layer);
        EXPECT_EQ(channel, kelo::video::kVideoChannelCamera);
    }
    void onCaptureError(int error) override { errors.push_back(error); }
    void onCaptureDevStatus(int) override {}
    std::vector<int> types;
    std::vector<int> errors;
};

constexpr int kKey = 1;
constexpr int kDelta = 3;

struct Fixture {
    explicit Fixture(std::chrono::milliseconds spacing = 0ms)
        : shared([this] { return &camera; }, [this](kelo::video::ILenskit*) { ++released; }, spacing) {}
    FakeCamera camera;
    int released = 0;
    SharedCamera shared;
};

// Members that start one after the other share one camera started once; each gets the frames from
// a key frame on (the one asked for when it began to be watched), and a member that stopped gets
// none; the camera stops with the last member.
TEST(SharedCamera, MembersShareOneCameraEachFromAKeyFrameOn) {
    Fixture f;
    kelo::video::ILenskit* first = f.shared.makeCapture();
    kelo::video::ILenskit* second = f.shared.makeCapture();
    Member a;
    Member b;
    first->init(1, 4, &a);
    second->init(1, 4, &b);
    EXPECT_EQ(f.camera.inits, 1);

    first->startCapture(640, 360, 15, 500000, 0);
    first->enableEncode(true);
    EXPECT_TRUE(first->isCapturing());
    EXPECT_FALSE(second->isCapturing());
    f.camera.frame(kDelta); // before the first key frame: held back
    f.camera.frame(kKey);
    f.camera.frame(kDelta);

    second->startCapture(640, 360, 15, 500000, 0);
    f.camera.frame(kDelta); // the second is not watched yet
    const int keysBefore = f.camera.keyFrames;
    second->enableEncode(true);
    EXPECT_EQ(f.camera.keyFrames, keysBefore + 1) << "a member watched from now on asks a key frame";
    f.camera.frame(kDelta);
    f.camera.frame(kKey);
    f.camera.frame(kDelta);
    f.camera.frame(kDelta, 1); // a second layer's delta: held back until its own key frame
    EXPECT_EQ(f.camera.starts, 1);
    EXPECT_EQ(f.camera.encode, std::vector<bool>{true});

    first->stopCapture();
    f.camera.frame(kDelta);
    EXPECT_EQ(f.camera.stops, 0);
    second->stopCapture();
    EXPECT_EQ(f.camera.stops, 1);
    EXPECT_FALSE(f.camera.capturing);

    EXPECT_EQ(a.types, (std::vector<int>{kKey, kDelta, kDelta, kDelta, kKey, kDelta}));
    EXPECT_EQ(b.types, (std::vector<int>{kKey, kDelta, kDelta}));
    EXPECT_EQ(f.shared.framesEncoded(), 8u);
    EXPECT_EQ(f.shared.framesHandedOn(), 9u);
    f.shared.releaseCapture(first);
    f.shared.releaseCapture(second);
}

// A capture given back is called no more, and the last one stops the camera; the camera library
// is given back with the shared camera.
TEST(SharedCamera, GivenBackCaptureGetsNothingAndTheCameraGoesLast) {
    FakeCamera camera;
    int released = 0;
    Member a;
    {
        SharedCamera shared([&camera] { return &camera; }, [&released](kelo::video::ILenskit*) { ++released; });
        kelo::video::ILenskit* capture = shared.makeCapture();
        capture->init(1, 4, &a);
        capture->startCapture(640, 360, 15, 500000, 0);
        capture->enableEncode(true);
        camera.frame(kKey);
        shared.releaseCapture(capture);
        camera.frame(kKey);
        EXPECT_EQ(camera.stops, 1) << "the last member's capture given back stops the camera";
        EXPECT_EQ(released, 0);
    }
    EXPECT_EQ(a.types, std::vector<int>{kKey});
    EXPECT_EQ(released, 1);
}

// Encoding runs while any member is watched; the camera is asked for the definition of the member
// that asked for the lowest bit rate, and a member's key-frame request turns its encoding on as the
// camera library does.
TEST(SharedCamera, EncodesWhileAnyIsWatchedAtTheLowestBitRateAsked) {
    Fixture f;
    kelo::video::ILenskit* first = f.shared.makeCapture();
    kelo::video::ILenskit* second = f.shared.makeCapture();
    Member a;
    Member b;
    first->init(1, 4, &a);
    second->init(1, 4, &b);
    first->startCapture(640, 360, 15, 500000, 0);
    second->startCapture(640, 360, 15, 500000, 0);
    second->adjustVideo(320, 180, 15, 200000);
    first->adjustVideo(960, 540, 15, 800000);
    EXPECT_EQ(f.camera.asked, (std::vector<std::pair<int, int>>{{640, 500000}, {320, 200000}}));
    second->stopCapture();
    EXPECT_EQ(f.camera.asked.back(), std::make_pair(960, 800000));

    EXPECT_TRUE(f.camera.encode.empty());
    first->forceIFrame();
    EXPECT_EQ(f.camera.encode, std::vector<bool>{true});
    f.camera.frame(kKey);
    first->enableEncode(false);
    EXPECT_EQ(f.camera.encode, (std::vector<bool>{true, false}));
    f.camera.frame(kKey);
    EXPECT_EQ(a.types, std::vector<int>{kKey});

    // The second layer once asked for; a share is never started.
    first->enableSVC(true, 320, 180, 15, 200000);
    second->enableSVC(true, 320, 180, 15, 200000);
    EXPECT_EQ(f.camera.svc, std::vector<bool>{true});
    first->startShare(1280, 720, 10, 1000000);
    EXPECT_EQ(f.camera.shares, 0);
    first->stopCapture();
    f.shared.releaseCapture(first);
    f.shared.releaseCapture(second);
}

// Key frames the members ask for come one a spacing apart at most; one asked sooner waits for
// tick() once the spacing is up.
TEST(SharedCamera, KeyFramesAskedTooSoonWaitForTheSpacing) {
    for (const auto spacing : {0ms, 3600000ms}) {
        SCOPED_TRACE(spacing.count());
        Fixture f(spacing);
        kelo::video::ILenskit* capture = f.shared.makeCapture();
        Member a;
        capture->init(1, 4, &a);
        capture->startCapture(640, 360, 15, 500000, 0);
        capture->enableEncode(true); // encoding that starts makes a key frame of its own
        capture->forceIFrame();
        capture->forceIFrame();
        f.shared.tick();
        EXPECT_EQ(f.camera.keyFrames, spacing == 0ms ? 2 : 0);
        capture->stopCapture();
        f.shared.releaseCapture(capture);
    }
}

} // namespace
