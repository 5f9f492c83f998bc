// What the desktop manager asks of its capturer for each share and recording step, the sizes
// and rates the sender encodes, and the recorder's frame-count padding on a manual clock.
#include "desktop_capture_mgr.h"

#include <lenskit/lenskit.h>

#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kelo {
namespace video {
namespace {

// Records every call; pictures are delivered by the test.
class FakeCapturer : public ICapturer {
public:
    int getVersion() override { return 1; }
    void setListener(ICapturerListener* listener) override { m_listener = listener; }
    int start(int window, int width, int height, int fps, int bitrate) override
    {
        add("start " + values(window, width, height, fps, bitrate));
        return 0;
    }
    int adjust(int window, int width, int height, int fps, int bitrate) override
    {
        add("adjust " + values(window, width, height, fps, bitrate));
        return 0;
    }
    void stop() override { add("stop"); }
    bool isRunning() override { return false; }
    void setSharedScreen(int) override {}
    const std::vector<WindowInfo>& getWindowList() override { return m_windows; }
    void setRecordPath(bool enable, const std::string& path) override
    {
        add(std::string("path ") + (enable ? "on " : "off ") + path);
    }

    // A picture of width x height; short by `missing` bytes when asked.
    void deliver(int width, int height, int missing = 0)
    {
        std::vector<unsigned char> picture(size_t(width) * size_t(height) * 3 / 2 - size_t(missing), 90);
        DesktopFrame frame;
        frame.width = width;
        frame.height = height;
        frame.data = picture.data();
        frame.length = static_cast<int>(picture.size());
        m_listener->onDesktopFrame(&frame);
    }
    std::vector<std::string> takeCalls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> calls;
        calls.swap(m_calls);
        return calls;
    }

private:
    static std::string values(int window, int width, int height, int fps, int bitrate)
    {
        return std::to_string(window) + " " + std::to_string(width) + "x" + std::to_string(height) + " " +
               std::to_string(fps) + " " + std::to_string(bitrate);
    }
    void add(const std::string& call)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
    }

    ICapturerListener* m_listener = nullptr;
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::vector<WindowInfo> m_windows{{7, "Kelo", "kelo"}};
};

class DesktopSink : public ILenskitListener {
public:
    void onCaptureFrame(int width, int height, int fps, int bitrate, int, int, int channel, const unsigned char*,
                        int) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_last = {width, height, fps, bitrate, channel};
        ++m_count;
        m_changed.notify_all();
    }
    void onCaptureError(int code) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_errors.push_back(code);
    }
    void onCaptureDevStatus(int) override {}

    // Waits for the next frame after the count seen now and returns its values.
    std::vector<int> nextFrame(int after)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_count > after; });
        return m_last;
    }
    int count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }
    std::vector<int> errors()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_errors;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int> m_last;
    int m_count = 0;
    std::vector<int> m_errors;
};

TEST(DesktopCalls, CapturerFollowsShareAndRecordSteps)
{
    FakeCapturer* capturer = new FakeCapturer;
    DesktopCaptureMgr mgr(capturer);
    DesktopSink sink;
    mgr.init(1, 1, &sink);
    const std::string folder = ::testing::TempDir();
    const std::string path = folder + "lenskit_calls_" + std::to_string(getpid()) + ".h264";

    mgr.startWindowRecord(0, "");
    EXPECT_EQ(capturer->takeCalls(), (std::vector<std::string>{"start 0 1280x720 10 1024000"}));
    EXPECT_TRUE(mgr.isRecording());
    mgr.stopWindowRecord();
    EXPECT_EQ(capturer->takeCalls(), (std::vector<std::string>{"stop"}));

    mgr.startShare(1920, 1080, 15, 2000000);
    mgr.startWindowRecord(42, path);
    mgr.adjustWindowRecord(0, path);
    mgr.adjustShare(1280, 720, 10, 1000000);
    EXPECT_EQ(capturer->takeCalls(),
              (std::vector<std::string>{"start 0 1920x1080 15 2000000", "start 42 1280x720 15 1024000",
                                        "path on " + path, "path on " + path, "adjust 0 1280x720 15 1024000",
                                        "adjust 0 1280x720 10 1000000"}));
    mgr.stopShare();
    EXPECT_TRUE(mgr.isCapturing()) << "the recording still runs";
    EXPECT_TRUE(capturer->takeCalls().empty());
    mgr.stopWindowRecord();
    EXPECT_EQ(capturer->takeCalls(), (std::vector<std::string>{"stop"}));
    EXPECT_FALSE(mgr.isCapturing());

    // Errors pass through unchanged and change no state.
    mgr.startShare(1920, 1080, 15, 2000000);
    mgr.onDesktopError(-82);
    EXPECT_EQ(sink.errors(), std::vector<int>{-82});
    EXPECT_TRUE(mgr.isSharing());
    mgr.forceIFrame();
    mgr.stopShare();
    EXPECT_EQ(mgr.getWindowList().size(), 1u);
    std::remove(path.c_str());
}

struct ShareCase {
    int inWidth, inHeight, maxWidth, maxHeight, fps;
    int outWidth, outHeight, outFps;
};

TEST(DesktopCalls, SharedSizesAndRates)
{
    const ShareCase cases[] = {
        {1024, 768, 1280, 720, 15, 960, 720, 15},  {1920, 1080, 1280, 720, 10, 1280, 720, 10},
        {1280, 1024, 1920, 1080, 4, 1280, 1030, 5}, {1366, 768, 1920, 1080, 16, 1366, 768, 5},
        {2560, 1440, 1920, 1080, 20, 1920, 1080, 5},
    };
    for (const ShareCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.inWidth) + "x" + std::to_string(c.inHeight) + " at " +
                     std::to_string(c.fps));
        FakeCapturer* capturer = new FakeCapturer;
        DesktopCaptureMgr mgr(capturer);
        DesktopSink sink;
        mgr.init(1, 1, &sink);
        mgr.startShare(c.maxWidth, c.maxHeight, c.fps, 800000);
        capturer->deliver(c.inWidth, c.inHeight);
        const std::vector<int> frame = sink.nextFrame(0);
        ASSERT_EQ(frame.size(), 5u);
        EXPECT_EQ(frame[0], c.outWidth);
        EXPECT_EQ(frame[1], c.outHeight);
        EXPECT_EQ(frame[2], c.outFps);
        EXPECT_EQ(frame[3], 800000);
        EXPECT_EQ(frame[4], 2);
        // A later adjust changes nothing in the encoded stream.
        mgr.adjustShare(320, 180, 15, 100000);
        const int seen = sink.count();
        capturer->deliver(c.inWidth, c.inHeight);
        const std::vector<int> next = sink.nextFrame(seen);
        EXPECT_EQ(next[0], c.outWidth);
        EXPECT_EQ(next[3], 800000);
        mgr.stopShare();
    }
}

TEST(DesktopCalls, PictureShorterThanItsSizeIsDropped)
{
    FakeCapturer* capturer = new FakeCapturer;
    DesktopCaptureMgr mgr(capturer);
    DesktopSink sink;
    mgr.init(1, 1, &sink);
    mgr.startShare(1280, 720, 15, 800000);
    capturer->deliver(640, 360, 1);
    capturer->deliver(0, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(sink.count(), 0);
    capturer->deliver(640, 360);
    EXPECT_EQ(sink.nextFrame(0)[0], 640);
    mgr.stopShare();
}

TEST(DesktopCalls, SenderStartsOnceAndAdjustsOnlyWhenStopped)
{
    DesktopCaptureMgr mgr(new FakeCapturer);
    DesktopSender sender(&mgr);
    EXPECT_TRUE(sender.adjustSendFrame(640, 360, 20, 1000));
    EXPECT_EQ(sender.encodedFps(), 20u) << "no clamp while stopped";
    EXPECT_TRUE(sender.startSendFrame(1280, 720, 4, 1000));
    EXPECT_EQ(sender.encodedFps(), 5u);
    EXPECT_FALSE(sender.startSendFrame(1280, 720, 15, 1000)) << "already running";
    EXPECT_EQ(sender.encodedFps(), 15u);
    EXPECT_FALSE(sender.adjustSendFrame(640, 360, 10, 1000));
    EXPECT_TRUE(sender.stopSendFrame());
    EXPECT_TRUE(sender.stopSendFrame());
    EXPECT_FALSE(sender.running());
}

// The recorder keeps 15 frames a second of wall clock: a shortfall at a five-second check is
// made up with copies of that key frame, a surplus is kept as credit.
TEST(RecordPadding, KeyFramesRepeatedForMissingFrames)
{
    struct Case {
        int fps;
        uint64_t countAfterCheck; // frames counted once the key frame of second 5 is in
        long fileBytes;
    };
    // 10 fps: 50 frames before second 5, need 75, so 25 copies: 50 + 25 + 1. 20 fps: 100 frames,
    // 25 ahead, no copy.
    const Case cases[] = {{10, 76, 5 * 10 + 45 * 5 + 25 * 10 + 10}, {20, 101, 5 * 10 + 95 * 5 + 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fps);
        test::ManualClock clock;
        clock.setLocalOffsetSeconds(0);
        const std::string path =
            ::testing::TempDir() + "lenskit_padding_" + std::to_string(getpid()) + ".h264";
        std::remove(path.c_str());
        RecordWriter writer(nullptr);
        writer.file().setFileName(path);
        const unsigned char key[10] = {0, 0, 0, 1, 0x65};
        const unsigned char delta[5] = {0, 0, 0, 1, 0x41};
        const int frames = 5 * c.fps;
        for (int i = 0; i < frames; ++i) {
            const bool isKey = i % c.fps == 0;
            writer.onEncodeData(isKey ? key : delta, isKey ? 10 : 5, isKey ? kEncodedFrameKey : kEncodedFrameDelta,
                                1280, 720, 15);
            clock.advance(uint64_t(1000 / c.fps));
        }
        writer.onEncodeData(key, 10, kEncodedFrameKey, 1280, 720, 15);
        EXPECT_EQ(writer.frameCount(), c.countAfterCheck);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(long(st.st_size), c.fileBytes);
        std::remove(path.c_str());
    }
}

TEST(LenskitApi, ShareIsNotCameraCapture)
{
    setenv("KELO_CAPTURER", "synthetic", 1);
    ILenskit* lenskit = LenskitFactory::CreateLenskit();
    unsetenv("KELO_CAPTURER");
    DesktopSink sink;
    lenskit->init(1, 1, &sink);
    lenskit->startShare(640, 360, 15, 500000);
    sink.nextFrame(0);
    EXPECT_FALSE(lenskit->isCapturing());
    VideoFrame frame;
    frame.len = 77;
    EXPECT_EQ(lenskit->getSelfPacket(&frame), 0);
    EXPECT_EQ(frame.len, 77u);
    lenskit->forceIFrame();
    lenskit->stopShare();
    EXPECT_TRUE(lenskit->getWindowList().empty());
    LenskitFactory::ReleaseLenskit(lenskit);
}

} // namespace
} // namespace video
} // namespace kelo
