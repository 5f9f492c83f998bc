// The capturer on an X server of the test's own: the window list, pictures of a window and of
// the screen that match what was drawn (through shared memory and through XGetImage), errors
// for a window that is gone, and the synthetic capturer without any display.
#include <capturer/capturer.h>

#include "support/threads.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>
#include <libyuv/convert.h>

#include <X11/Xlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelo {
namespace video {
namespace {

class FrameCatcher : public ICapturerListener {
public:
    void onDesktopFrame(DesktopFrame* frame) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_frames;
        m_width = frame->width;
        m_height = frame->height;
        m_last.assign(frame->data, frame->data + frame->length);
        if (m_frames == 1)
            m_first = m_last;
        m_changed.notify_all();
    }
    void onDesktopError(int code) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_errors.push_back(code);
        m_changed.notify_all();
    }
    bool waitFrames(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_frames >= count; });
    }
    bool waitErrors(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_errors.size() >= count; });
    }
    int frames()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }
    std::vector<unsigned char> last(int& width, int& height)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        width = m_width;
        height = m_height;
        return m_last;
    }
    // The first picture it got.
    std::vector<unsigned char> first()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_first;
    }
    std::vector<int> errors()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_errors;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_frames = 0;
    std::vector<unsigned char> m_first;
    int m_width = 0;
    int m_height = 0;
    std::vector<unsigned char> m_last;
    std::vector<int> m_errors;
};

// The luma plane the test pattern gives after the same conversion.
std::vector<unsigned char> expectedLuma(int width, int height)
{
    const std::vector<uint32_t> pixels = test::testPattern(width, height);
    std::vector<unsigned char> i420(size_t(width) * size_t(height) * 3 / 2);
    unsigned char* y = i420.data();
    unsigned char* u = y + size_t(width) * size_t(height);
    unsigned char* v = u + size_t(width) * size_t(height) / 4;
    libyuv::ARGBToI420(reinterpret_cast<const uint8_t*>(pixels.data()), width * 4, y, width, u, width / 2, v,
                       width / 2, width, height);
    i420.resize(size_t(width) * size_t(height));
    return i420;
}

class CapturerX11 : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        m_server = std::make_unique<test::XvfbServer>(800, 600);
        if (!m_server->ok())
            GTEST_SKIP() << m_server->error();
    }
    std::unique_ptr<test::XvfbServer> m_server;
};

TEST_P(CapturerX11, WindowPicturesMatchWhatWasDrawn)
{
    test::TestWindow window("Kelo capture test 会议", 40, 30, 320, 240);
    ASSERT_TRUE(window.ok());
    ICapturer* capturer = CapturerSDKFactory::CreateCapturerInterface(GetParam());
    ASSERT_NE(capturer, nullptr);

    const std::vector<WindowInfo>& list = capturer->getWindowList();
    const auto found = std::find_if(list.begin(), list.end(),
                                    [&](const WindowInfo& w) { return w.windowId == int64_t(window.id()); });
    ASSERT_NE(found, list.end());
    EXPECT_EQ(found->title, "Kelo capture test 会议");

    FrameCatcher catcher;
    capturer->setListener(&catcher);
    ASSERT_EQ(capturer->start(static_cast<int>(window.id()), 1280, 720, 30, 1000000), 0);
    ASSERT_TRUE(catcher.waitFrames(2));
    int width = 0, height = 0;
    std::vector<unsigned char> picture = catcher.last(width, height);
    ASSERT_EQ(width, 320);
    ASSERT_EQ(height, 240);
    ASSERT_EQ(picture.size(), size_t(320 * 240 * 3 / 2));
    EXPECT_GT(test::planePsnr(picture.data(), expectedLuma(320, 240).data(), 320, 240), 45.0);

    // The whole screen: the window's picture sits at its place.
    capturer->adjust(0, 1280, 720, 30, 1000000);
    const int before = catcher.frames();
    ASSERT_TRUE(catcher.waitFrames(before + 2));
    picture = catcher.last(width, height);
    ASSERT_EQ(width, 800);
    ASSERT_EQ(height, 600);
    std::vector<unsigned char> region(320 * 240);
    for (int row = 0; row < 240; ++row)
        std::copy_n(picture.data() + size_t(30 + row) * 800 + 40, 320, region.data() + size_t(row) * 320);
    EXPECT_GT(test::planePsnr(region.data(), expectedLuma(320, 240).data(), 320, 240), 45.0);

    capturer->stop();
    const int stopped = catcher.frames();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(catcher.frames(), stopped);
    EXPECT_TRUE(catcher.errors().empty());
    CapturerSDKFactory::ReleaseCapturerInterface(capturer);
}

TEST_P(CapturerX11, WindowThatIsGoneIsReportedOnce)
{
    ICapturer* capturer = CapturerSDKFactory::CreateCapturerInterface(GetParam());
    FrameCatcher catcher;
    capturer->setListener(&catcher);
    uint32_t id = 0;
    {
        test::TestWindow window("short-lived", 0, 0, 64, 48);
        id = window.id();
        ASSERT_EQ(capturer->start(static_cast<int>(id), 0, 0, 60, 0), 0);
        ASSERT_TRUE(catcher.waitFrames(1));
    }
    ASSERT_TRUE(catcher.waitErrors(1));
    // Some six passes at 60 pictures a second with the window still gone: no second report.
    // (A loaded machine runs fewer passes, which can hide a repeat but never fails the check.)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(catcher.errors(), std::vector<int>{kCapturerErrorWindow});
    // A window id that never existed: a new target, reported again.
    capturer->adjust(0x7ffffff0, 0, 0, 60, 0);
    ASSERT_TRUE(catcher.waitErrors(2));
    EXPECT_EQ(catcher.errors(), (std::vector<int>{kCapturerErrorWindow, kCapturerErrorWindow}));
    CapturerSDKFactory::ReleaseCapturerInterface(capturer);
}

INSTANTIATE_TEST_SUITE_P(Reads, CapturerX11, ::testing::Values(kCapturerTypeX11, kCapturerTypeX11NoShm),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == kCapturerTypeX11 ? std::string("SharedMemory")
                                                                   : std::string("GetImage");
                         });

TEST(CapturerSynthetic, DrawsTheAskedSizeAndStopsItsThread)
{
    const size_t threads = test::baselineThreadCount();
    ICapturer* capturer = CapturerSDKFactory::CreateCapturerInterface(kCapturerTypeSynthetic);
    FrameCatcher catcher;
    capturer->setListener(&catcher);
    EXPECT_TRUE(capturer->getWindowList().empty());
    EXPECT_EQ(capturer->start(0, 0, 0, 0, 0), -1);
    ASSERT_EQ(capturer->start(0, 641, 361, 60, 0), 0);
    ASSERT_TRUE(catcher.waitFrames(2));
    int width = 0, height = 0;
    std::vector<unsigned char> first = catcher.last(width, height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 360);
    EXPECT_EQ(first.size(), size_t(640 * 360 * 3 / 2));
    ASSERT_TRUE(catcher.waitFrames(catcher.frames() + 1));
    EXPECT_NE(catcher.last(width, height), first) << "consecutive pictures differ";
    capturer->stop();
    capturer->stop();
    EXPECT_FALSE(capturer->isRunning());
    EXPECT_TRUE(test::threadCountSettlesAt(threads));
    CapturerSDKFactory::ReleaseCapturerInterface(capturer);
    CapturerSDKFactory::ReleaseCapturerInterface(nullptr);
    EXPECT_EQ(CapturerSDKFactory::CreateCapturerInterface(99), nullptr);
}

// The grained picture is the plain one with grain of at most 12 either way on most luma values,
// new in every picture (chroma untouched); KELO_CAPTURER=synthetic-grain chooses it.
TEST(CapturerSynthetic, GrainMovesMostLumaValuesAnewInEveryPicture)
{
    setenv("KELO_CAPTURER", "synthetic-grain", 1);
    ICapturer* grained = CapturerSDKFactory::CreateCapturerInterface(kCapturerTypeDefault);
    unsetenv("KELO_CAPTURER");
    ICapturer* plain = CapturerSDKFactory::CreateCapturerInterface(kCapturerTypeSynthetic);
    FrameCatcher grainFrames;
    FrameCatcher plainFrames;
    grained->setListener(&grainFrames);
    plain->setListener(&plainFrames);
    // The first picture of both is the same step of the moving picture.
    ASSERT_EQ(grained->start(0, 320, 180, 5, 0), 0);
    ASSERT_EQ(plain->start(0, 320, 180, 5, 0), 0);
    ASSERT_TRUE(grainFrames.waitFrames(1));
    ASSERT_TRUE(plainFrames.waitFrames(1));
    int width = 0, height = 0;
    grainFrames.last(width, height);
    const std::vector<unsigned char> first = grainFrames.first();
    const std::vector<unsigned char> reference = plainFrames.first();
    plain->stop();
    ASSERT_EQ(first.size(), reference.size());
    const size_t luma = size_t(width) * size_t(height);
    size_t moved = 0;
    int largest = 0;
    for (size_t i = 0; i < luma; ++i) {
        const int d = std::abs(int(first[i]) - int(reference[i]));
        moved += d != 0 ? 1 : 0;
        largest = std::max(largest, d);
    }
    EXPECT_GT(moved, luma * 8 / 10);
    EXPECT_LE(largest, 12);
    EXPECT_TRUE(std::equal(first.begin() + long(luma), first.end(), reference.begin() + long(luma)));
    ASSERT_TRUE(grainFrames.waitFrames(2));
    const std::vector<unsigned char> second = grainFrames.last(width, height);
    size_t same = 0;
    for (size_t i = 0; i < luma; ++i)
        same += first[i] == second[i] ? 1 : 0;
    EXPECT_LT(same, luma / 4) << "the grain changes with every picture";
    grained->stop();
    CapturerSDKFactory::ReleaseCapturerInterface(grained);
    CapturerSDKFactory::ReleaseCapturerInterface(plain);
}

// The X server of the tests reports its display through a pipe it gets as fd 3, whatever
// descriptors the test process has free: a child process closes some of its low descriptors
// (so the pipe, or its end the server writes to, gets fd 3 itself) and starts one.
TEST(XvfbStart, StartsWhicheverLowDescriptorsAreFree)
{
    if (access("/usr/bin/Xvfb", X_OK) != 0)
        GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
    const std::vector<std::vector<int>> closed = {{1, 3}, {1, 2, 3}, {3}};
    for (const std::vector<int>& fds : closed) {
        const pid_t child = fork();
        if (child == 0) {
            for (int fd : fds)
                close(fd);
            bool started = false;
            {
                test::XvfbServer server(320, 240);
                started = server.ok();
            }
            _exit(started ? 0 : 1);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        std::string names;
        for (int fd : fds)
            names += " " + std::to_string(fd);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "with fds" << names << " closed";
    }
}

// The first server started misbehaves: it stalls without ever reporting its display (as one does
// now and then on a loaded machine), or exits at once (it lost its display number to a server
// started beside it). A second server is started, the first one is ended, and the test gets a
// working display.
TEST(XvfbStart, AServerThatStallsOrExitsIsOvertakenByAnother)
{
    if (access("/usr/bin/Xvfb", X_OK) != 0)
        GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
    struct Row {
        const char* name;
        const char* firstStart; // what the first start does instead of starting a server
        std::chrono::milliseconds hedgeAfter;
    };
    // A server that exits is replaced at once; one that stalls gets a second beside it (at most
    // two are on their way at once, so a slow second one brings no third).
    const Row rows[] = {{"stalls", "exec sleep 600", std::chrono::milliseconds(300)},
                        {"exits", "exit 1", std::chrono::minutes(10)}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        char folder[] = "/tmp/kelo-xvfb-test-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        const std::string dir = folder;
        const std::string program = dir + "/xvfb";
        {
            FILE* script = std::fopen(program.c_str(), "w");
            ASSERT_NE(script, nullptr);
            std::fprintf(script,
                         "#!/bin/sh\n"
                         "if mkdir '%s/first' 2>/dev/null; then echo $$ > '%s/first.pid'; %s; fi\n"
                         "exec /usr/bin/Xvfb \"$@\"\n",
                         dir.c_str(), dir.c_str(), row.firstStart);
            std::fclose(script);
            ASSERT_EQ(chmod(program.c_str(), 0700), 0);
        }
        test::XvfbStartOptions options;
        options.program = program;
        options.hedgeAfter = row.hedgeAfter;
        pid_t first = 0;
        {
            test::XvfbServer server(320, 240, options);
            ASSERT_TRUE(server.ok()) << server.error();
            EXPECT_EQ(server.serversStarted(), 2);
            Display* display = XOpenDisplay(server.display().c_str());
            EXPECT_NE(display, nullptr) << server.display();
            if (display != nullptr)
                XCloseDisplay(display);
            FILE* pidFile = std::fopen((dir + "/first.pid").c_str(), "r");
            ASSERT_NE(pidFile, nullptr);
            EXPECT_EQ(std::fscanf(pidFile, "%d", &first), 1);
            std::fclose(pidFile);
        }
        // The first one has been ended and reaped, whatever it was doing.
        ASSERT_GT(first, 0);
        EXPECT_EQ(kill(first, 0), -1);
        EXPECT_EQ(errno, ESRCH);
        std::remove((dir + "/first.pid").c_str());
        rmdir((dir + "/first").c_str());
        std::remove(program.c_str());
        rmdir(folder);
    }
}

} // namespace
} // namespace video
} // namespace kelo
