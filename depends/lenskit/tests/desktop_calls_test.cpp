// What the desktop manager asks of its capturer for each share and recording step, the sizes
// and rates the sender encodes, and the recorder's pace against a manual clock while a loaded
// machine holds it off.
#include "desktop_capture_mgr.h"

#include <lenskit/lenskit.h>

#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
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
        // A later adjust reaches the encoder with its bitrate; the size and pace stay.
        mgr.adjustShare(320, 180, 15, 100000);
        const int seen = sink.count();
        capturer->deliver(c.inWidth, c.inHeight);
        const std::vector<int> next = sink.nextFrame(seen);
        EXPECT_EQ(next[0], c.outWidth);
        EXPECT_EQ(next[1], c.outHeight);
        EXPECT_EQ(next[2], c.outFps);
        EXPECT_EQ(next[3], 100000);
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

TEST(DesktopCalls, SenderStartsOnceAndAdjustsItsBitrateWhileRunning)
{
    DesktopCaptureMgr mgr(new FakeCapturer);
    DesktopSender sender(&mgr);
    EXPECT_TRUE(sender.adjustSendFrame(640, 360, 20, 1000));
    EXPECT_EQ(sender.encodedFps(), 20u) << "no clamp while stopped";
    EXPECT_TRUE(sender.startSendFrame(1280, 720, 4, 1000));
    EXPECT_EQ(sender.encodedFps(), 5u);
    EXPECT_FALSE(sender.startSendFrame(1280, 720, 15, 1000)) << "already running";
    EXPECT_EQ(sender.encodedFps(), 15u);
    // Running, only the bitrate is taken.
    EXPECT_TRUE(sender.adjustSendFrame(640, 360, 10, 2000));
    EXPECT_EQ(sender.encodedFps(), 15u);
    EXPECT_TRUE(sender.stopSendFrame());
    EXPECT_TRUE(sender.stopSendFrame());
    EXPECT_FALSE(sender.running());
}

// ---- the recording's pace on a loaded machine ----

// The pictures in a raw H.264 file: the coded slices that begin a picture (first macroblock 0,
// an exp-Golomb 0, so the top bit of the byte after the unit's header is set).
int picturesInFile(const std::string& path)
{
    std::vector<unsigned char> bytes;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        unsigned char block[65536];
        size_t got;
        while ((got = std::fread(block, 1, sizeof block, file)) > 0)
            bytes.insert(bytes.end(), block, block + got);
        std::fclose(file);
    }
    int pictures = 0;
    for (size_t i = 0; i + 4 < bytes.size(); ++i) {
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1)
            continue;
        const int type = bytes[i + 3] & 0x1f;
        if ((type == 1 || type == 5) && (bytes[i + 4] & 0x80))
            ++pictures;
        i += 2;
    }
    return pictures;
}

// How a loaded machine holds the writer off: every pause `late` ms longer than asked, every
// `stallEvery`-th pause `stallMs` longer still; pictures arrive at the capturer's 15 a second of
// clock (the cache keeps five), from `resizeAtMs` on at another size; from `pieceAtMs` on the
// recording goes on in a second file, as when the program starts a new piece.
struct LoadCase {
    const char* name;
    uint64_t startWallMs;
    uint64_t lengthMs;
    int late;
    int stallEvery;
    int stallMs;
    uint64_t resizeAtMs;
    uint64_t pieceAtMs;
};

// The file holds one picture for every 1/15 s of clock the recording ran, whatever the pauses:
// never more than the clock paid for, gaps filled rather than lost, and a new piece holds its
// time from the first pass after the switch (not from the next regular key frame).
TEST(RecordPace, FramesFollowTheClockWhenTheWriterIsHeldOff)
{
    const uint64_t kWall = test::ManualClock::kDefaultWallMs;
    const LoadCase cases[] = {
        {"every pause 40 ms late", kWall, 6000, 40, 0, 0, 0, 0},
        {"a stall of 900 ms every 20 pauses", kWall, 7000, 3, 20, 900, 0, 0},
        {"resized 4.2 s after a start late in its second", kWall + 900, 4600, 34, 0, 0, 4200, 0},
        {"long stalls", kWall + 400, 9000, 10, 9, 2600, 0, 0},
        {"a new piece after 3.1 s", kWall, 6000, 0, 0, 0, 0, 3100},
        {"a new piece after 4 s, every pause 40 ms late", kWall, 7000, 40, 0, 0, 0, 4000},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::ManualClock clock(c.startWallMs);
        clock.setLocalOffsetSeconds(0);
        const std::string path = ::testing::TempDir() + "lenskit_pace_" + std::to_string(getpid()) + ".h264";
        const std::string second = ::testing::TempDir() + "lenskit_pace2_" + std::to_string(getpid()) + ".h264";
        std::remove(path.c_str());
        std::remove(second.c_str());
        FakeCapturer* capturer = new FakeCapturer;
        DesktopCaptureMgr mgr(capturer);
        DesktopSink sink;
        mgr.init(1, 1, &sink);

        std::atomic<uint64_t> elapsed{0}; // clock since the first frame
        std::atomic<bool> held{false};
        uint64_t delivered = 0;
        int pauses = 0;
        uint64_t switchedAfter = 0; // clock of the first file's last pass
        mgr.setWorkerPace([&](int ms) {
            if (elapsed.load() >= c.lengthMs) {
                // The pass just done was the last: held until the stop, nothing more is paid for.
                held = true;
                return 60000;
            }
            if (mgr.recordedFrames() == 0)
                return 2; // the first picture is on its way
            ++pauses;
            uint64_t step = uint64_t(ms) + uint64_t(c.late);
            if (c.stallEvery > 0 && pauses % c.stallEvery == 0)
                step += uint64_t(c.stallMs);
            const uint64_t before = elapsed.load();
            clock.advance(step);
            elapsed += step;
            if (c.pieceAtMs > 0 && switchedAfter == 0 && elapsed.load() >= c.pieceAtMs) {
                switchedAfter = before;
                mgr.adjustWindowRecord(0, second);
            }
            // The capturer kept its pace meanwhile; the cache drops what it cannot hold.
            const bool resized = c.resizeAtMs > 0 && elapsed.load() >= c.resizeAtMs;
            for (const uint64_t due = elapsed.load() * 15 / 1000; delivered < due; ++delivered)
                capturer->deliver(resized ? 1024 : 1280, resized ? 576 : 720);
            return 0;
        });
        mgr.startWindowRecord(0, path);
        capturer->deliver(1280, 720);
        ASSERT_TRUE(test::waitUntil([&] { return held.load(); }, std::chrono::seconds(60)));
        const uint64_t counted = mgr.recordedFrames();
        mgr.stopWindowRecord();

        // The last pass ran at the clock's last reading: the file holds the frames due by then.
        const uint64_t first = uint64_t(picturesInFile(path));
        const uint64_t pictures = first + uint64_t(std::max(picturesInFile(second), 0));
        const uint64_t paid = elapsed.load() * 15 / 1000 + 1;
        EXPECT_EQ(pictures, counted) << "every counted frame is in the files";
        EXPECT_LE(pictures, paid) << "recorded " << elapsed.load() << " ms";
        EXPECT_GE(pictures + 1, paid) << "recorded " << elapsed.load() << " ms";
        if (c.pieceAtMs > 0) {
            const uint64_t paidBeforeSwitch = switchedAfter * 15 / 1000 + 1;
            EXPECT_LE(first, paidBeforeSwitch);
            EXPECT_GE(first + 1, paidBeforeSwitch) << "switched after " << switchedAfter << " ms";
        }
        std::remove(path.c_str());
        std::remove(second.c_str());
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
