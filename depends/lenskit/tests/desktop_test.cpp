// The desktop side of the capture library: picture sizes of the sender and the recorder, a
// shared test window received as encoded frames and decoded back, a recording joined into an
// MP4 by the recording joiner, and share and recording started and stopped in every order.
#include "desktop_capture_mgr.h"

#include <lenskit/lenskit.h>
#include <reelmaker/reelmaker.h>
#include <sightpress/sightpress.h>

#include "support/manual_clock.h"
#include "support/threads.h"
#include "support/xvfb.h"

#include <gtest/gtest.h>
#include <libyuv/convert.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kelo {
namespace video {
namespace {

// ---- sizes ----

struct FitCase {
    uint32_t w, h, maxW, maxH;
    uint32_t shareW, shareH; // after the share's multiple-of-ten rule
};

TEST(DesktopSizes, FitAndShareRounding)
{
    const FitCase cases[] = {
        {2560, 1440, 1920, 1080, 1920, 1080},
        {1366, 768, 1920, 1080, 1366, 768},
        {1280, 1024, 1920, 1080, 1280, 1030},
        {1920, 1080, 1280, 720, 1280, 720},
        {1024, 768, 1280, 720, 960, 720},
        {1600, 1200, 1280, 720, 960, 720},
        {801, 601, 1280, 720, 810, 602}, // made even first: 802 x 602, neither a multiple of ten
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const PictureSize share = roundShareSize(fitPicture(c.w, c.h, c.maxW, c.maxH));
        if (c.w == 801) {
            EXPECT_EQ(share.width, 802u);
            EXPECT_EQ(share.height, 602u);
            continue;
        }
        EXPECT_EQ(share.width, c.shareW);
        EXPECT_EQ(share.height, c.shareH);
    }
    // The recorder fits into 1280 x 720 and does not enlarge.
    const PictureSize small = fitPicture(800, 600, 1280, 720);
    EXPECT_EQ(small.width, 800u);
    EXPECT_EQ(small.height, 600u);
    const PictureSize odd = fitPicture(1024, 768, 1280, 720);
    EXPECT_EQ(odd.width, 960u); // 959.99994 truncated, made even
}

TEST(DesktopSizes, LetterboxMargins)
{
    struct Case {
        uint32_t sw, sh, left, top;
    };
    const Case cases[] = {{1024, 720, 128, 0}, {1280, 540, 0, 90}, {1280, 714, 0, 2},
                          {1280, 718, 0, 0},   {800, 600, 240, 60}, {1280, 720, 0, 0}};
    std::vector<unsigned char> frame(1280 * 720 * 3 / 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh));
        std::vector<unsigned char> picture(size_t(c.sw) * c.sh * 3 / 2, 200);
        ASSERT_EQ(letterbox(picture.data(), c.sw, c.sh, frame.data(), 1280, 720), 0);
        // The first picture pixel sits at (left, top); the pixel before it is black.
        EXPECT_EQ(frame[size_t(c.top) * 1280 + c.left], 200);
        if (c.left > 0) {
            EXPECT_EQ(frame[size_t(c.top) * 1280 + c.left - 1], 0);
        }
        if (c.top > 0) {
            EXPECT_EQ(frame[size_t(c.top - 1) * 1280 + c.left], 0);
        }
        EXPECT_EQ(frame[size_t(c.top + c.sh - 1) * 1280 + c.left + c.sw - 1], 200);
        EXPECT_EQ(frame[1280 * 720 + size_t(c.top / 2) * 640 + c.left / 2], 200);
    }
    std::vector<unsigned char> big(1282 * 720 * 3 / 2);
    EXPECT_EQ(letterbox(big.data(), 1282, 720, frame.data(), 1280, 720), -1);
}

// ---- the recording file ----

// A folder of the test's own, removed with everything in it at the end.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& name)
        : m_dir(::testing::TempDir() + "lenskit_" + name + "_" + std::to_string(getpid()) + "/")
    {
        std::system(("rm -rf '" + m_dir + "' && mkdir -p '" + m_dir + "'").c_str());
    }
    ~ScratchFolder() { std::system(("rm -rf '" + m_dir + "'").c_str()); }
    operator const std::string&() const { return m_dir; }

private:
    std::string m_dir;
};

long fileSize(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? long(st.st_size) : -1;
}

TEST(CaptureFileTest, RefusesFramesBeforeTheFirstKeyFrameAndAppends)
{
    const ScratchFolder scratch("file");
    const std::string& dir = scratch;
    const std::string path = dir + "会议 录制.h264";
    const unsigned char key[] = {0, 0, 0, 1, 0x65, 1, 2};
    const unsigned char delta[] = {0, 0, 0, 1, 0x41, 3};
    {
        CaptureFile file;
        EXPECT_EQ(file.write(key, sizeof key, kEncodedFrameKey), 0) << "no file yet";
        file.setFileName(path);
        EXPECT_EQ(file.write(delta, sizeof delta, kEncodedFrameDelta), -1);
        EXPECT_EQ(file.write(key, sizeof key, kEncodedFrameKey), int(sizeof key));
        EXPECT_EQ(file.write(delta, sizeof delta, kEncodedFrameDelta), int(sizeof delta));
        EXPECT_EQ(fileSize(path), long(sizeof key + sizeof delta));
        // The recording holds what the meeting showed: readable by its owner alone, whatever
        // the process's umask lets through.
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // A new file waits for its own key frame.
        file.setFileName(dir + "second.h264");
        EXPECT_EQ(file.write(delta, sizeof delta, kEncodedFrameDelta), -1);
        file.setFileName(dir + "no/such/folder/x.h264");
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(file.write(key, sizeof key, kEncodedFrameKey), 0);
    }
    CaptureFile again;
    again.setFileName(path);
    EXPECT_EQ(again.write(key, sizeof key, kEncodedFrameKey), int(sizeof key));
    EXPECT_EQ(fileSize(path), long(2 * sizeof key + sizeof delta)) << "appended, not replaced";
}

// A disk that fills up while a frame is written (the process's file size limit stands for it):
// the write fails, the file is cut back to the frames before it, and it takes nothing more until
// a new file is set; a missing disk (/dev/full) fails the same way.
TEST(CaptureFileTest, FullDiskKeepsWholeFramesAndRefusesTheRest)
{
    const ScratchFolder scratch("full");
    const std::string& dir = scratch;
    const std::string path = dir + "piece.h264";
    const std::string key = std::string("\0\0\0\x01\x65", 5) + std::string(35, 'k');
    const std::string delta = std::string("\0\0\0\x01\x41", 5) + std::string(35, 'd');
    auto bytes = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };

    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*savedSignal)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = 100;
    {
        CaptureFile file;
        file.setFileName(path);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        EXPECT_EQ(file.write(bytes(key), int(key.size()), kEncodedFrameKey), int(key.size()));
        EXPECT_EQ(file.write(bytes(delta), int(delta.size()), kEncodedFrameDelta), int(delta.size()));
        EXPECT_EQ(file.write(bytes(delta), int(delta.size()), kEncodedFrameDelta), CaptureFile::kWriteFailed);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
        // Space again, but the file stays as the failure left it.
        EXPECT_EQ(file.write(bytes(key), int(key.size()), kEncodedFrameKey), CaptureFile::kWriteFailed);
        EXPECT_EQ(fileSize(path), long(key.size() + delta.size()));
        file.closeFile();
        std::FILE* in = std::fopen(path.c_str(), "rb");
        ASSERT_NE(in, nullptr);
        std::string content(key.size() + delta.size() + 1, '\0');
        content.resize(std::fread(&content[0], 1, content.size(), in));
        std::fclose(in);
        EXPECT_EQ(content, key + delta);

        // A new file takes frames again.
        file.setFileName(dir + "next.h264");
        EXPECT_EQ(file.write(bytes(key), int(key.size()), kEncodedFrameKey), int(key.size()));
        file.setFileName("/dev/full");
        EXPECT_EQ(file.write(bytes(key), int(key.size()), kEncodedFrameKey), CaptureFile::kWriteFailed);
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedSignal);
}

// ---- listener ----

class RecordingSink : public ILenskitListener {
public:
    void onCaptureFrame(int width, int height, int fps, int, int frameType, int layer, int channel,
                        const unsigned char* data, int len) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Frame f{width, height, fps, frameType, layer, channel, std::vector<unsigned char>(data, data + len)};
        m_frames.push_back(std::move(f));
        m_changed.notify_all();
    }
    void onCaptureError(int error) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_errors.push_back(error);
    }
    void onCaptureDevStatus(int) override {}

    struct Frame {
        int width, height, fps, frameType, layer, channel;
        std::vector<unsigned char> data;
    };
    bool waitFrames(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(15), [&] { return m_frames.size() >= count; });
    }
    std::vector<Frame> frames()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }
    std::vector<int> errors()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_errors;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Frame> m_frames;
    std::vector<int> m_errors;
};

// ---- share under an X server of the test's own ----

TEST(DesktopShare, SharedWindowDecodesToItsContent)
{
    test::XvfbServer server(640, 360);
    if (!server.ok())
        GTEST_SKIP() << server.error();
    test::TestWindow window("Kelo share test", 0, 0, 640, 360);
    ASSERT_TRUE(window.ok());

    RecordingSink sink;
    ILenskit* lenskit = nullptr;
    {
        setenv("KELO_CAPTURER", "x11", 1);
        lenskit = LenskitFactory::CreateLenskit();
        unsetenv("KELO_CAPTURER");
    }
    lenskit->init(1, 1, &sink);
    std::vector<WindowInfo> windows = lenskit->getWindowList();
    bool listed = false;
    for (const WindowInfo& w : windows)
        listed = listed || (w.windowId == int64_t(window.id()) && w.title == "Kelo share test");
    EXPECT_TRUE(listed);

    lenskit->startShare(1920, 1080, 15, 1500000);
    ASSERT_TRUE(sink.waitFrames(3));
    lenskit->stopShare();
    EXPECT_FALSE(lenskit->isCapturing());
    const std::vector<RecordingSink::Frame> frames = sink.frames();
    ASSERT_EQ(frames[0].frameType, kEncodedFrameKey);
    for (const RecordingSink::Frame& f : frames) {
        EXPECT_EQ(f.channel, 2);
        EXPECT_EQ(f.layer, 0);
        EXPECT_EQ(f.width, 640);
        EXPECT_EQ(f.height, 360);
        EXPECT_EQ(f.fps, 15);
    }
    IVideoDecoder* decoder = SightpressFactory::CreateVideoDecoder(kVideoCodecH264, UserKey());
    std::vector<unsigned char> picture(640 * 360 * 3 / 2);
    int got = 0;
    for (size_t i = 0; i < frames.size() && got <= 0; ++i) {
        int len = static_cast<int>(picture.size());
        got = decoder->decode(nullptr, frames[i].data.data(), int(frames[i].data.size()), 640, 360, picture.data(),
                              &len, frames[i].frameType);
    }
    SightpressFactory::ReleaseVideoDecoder(decoder);
    ASSERT_GT(got, 0);
    const std::vector<uint32_t> pixels = test::testPattern(640, 360);
    std::vector<unsigned char> expected(640 * 360 * 3 / 2);
    libyuv::ARGBToI420(reinterpret_cast<const uint8_t*>(pixels.data()), 640 * 4, expected.data(), 640,
                       expected.data() + 640 * 360, 320, expected.data() + 640 * 360 * 5 / 4, 320, 640, 360);
    EXPECT_GT(test::planePsnr(picture.data(), expected.data(), 640, 360), 32.0);
    LenskitFactory::ReleaseLenskit(lenskit);
    LenskitFactory::ReleaseLenskit(nullptr);
}

// ---- recording joined into an MP4 ----

std::string run(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    pclose(pipe);
    return out;
}

// The recording folder's pieces joined into one MP4 as the program does after a meeting.
int joinFolder(const std::string& dir, const std::string& mp4)
{
    IReelmaker* joiner = ReelmakerFactory::CreateReelmakerInterface();
    struct Quiet : IReelmakerListener {
        void on_GetProgressBar(int) override {}
        void onError(int) override {}
    } listener;
    joiner->init(&listener);
    const int result = joiner->convertToMp4(dir, mp4);
    ReelmakerFactory::ReleaseReelmakerInterface(joiner);
    return result;
}

TEST(WindowRecord, TenSecondsJoinIntoAnMp4OfTenSeconds)
{
    if (std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg and ffprobe are needed (package ffmpeg)";
    const ScratchFolder scratch("record");
    const std::string& dir = scratch;
    const std::string piece = dir + kRecordVideoPiecePrefix + "01" + kRecordVideoPieceExtension;
    const std::string audio = dir + kRecordAudioPiecePrefix + "01.aac";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100 -t 10 "
                           "-c:a aac -b:a 64k -f adts '" + audio + "'")
                              .c_str()),
              0);

    // Ten seconds of clock pass in fast steps: once the first picture is recorded, every pause
    // of the writer moves the clock, as on a loaded machine: every third pause 60 ms late and
    // every 40th held 1.5 s, but not near the end, whose last pause the file has not paid for.
    test::ManualClock clock;
    std::atomic<uint64_t> elapsed{0};
    const uint64_t total = 10000;
    {
        RecordingSink sink;
        DesktopCaptureMgr mgr(CapturerSDKFactory::CreateCapturerInterface(kCapturerTypeSynthetic));
        int pauses = 0;
        mgr.setWorkerPace([&](int ms) {
            if (elapsed.load() < total && mgr.recordedFrames() > 0) {
                ++pauses;
                uint64_t step = uint64_t(ms);
                if (pauses % 3 == 0)
                    step += 60;
                if (pauses % 40 == 0 && elapsed.load() + 3000 < total)
                    step += 1500;
                clock.advance(step);
                elapsed += step;
            }
            // Once the ten seconds are over the writer waits until the test stops it (a stop
            // ends the wait), so however late the stop comes, no picture is added that the
            // clock never paid for.
            return elapsed.load() >= total ? 60000 : 2;
        });
        mgr.init(1, 1, &sink);
        mgr.startWindowRecord(0, piece);
        ASSERT_TRUE(test::waitUntil([&] { return elapsed.load() >= total; }, std::chrono::seconds(60)));
        const uint64_t heldAt = mgr.recordedFrames();
        // A writer that is really held adds nothing, however long the stop takes to come.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(mgr.recordedFrames(), heldAt);
        mgr.stopWindowRecord();
        EXPECT_FALSE(mgr.isCapturing());
    }
    ASSERT_GT(fileSize(piece), 0);

    const std::string mp4 = dir + "meeting.mp4";
    ASSERT_EQ(joinFolder(dir, mp4), 0);

    const std::string probe =
        run("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames,duration,width,"
            "height -of default=noprint_wrappers=1 '" + mp4 + "'");
    int frames = 0, width = 0, height = 0;
    double duration = 0;
    std::sscanf(probe.substr(probe.find("width=")).c_str(), "width=%d", &width);
    std::sscanf(probe.substr(probe.find("height=")).c_str(), "height=%d", &height);
    std::sscanf(probe.substr(probe.find("duration=")).c_str(), "duration=%lf", &duration);
    std::sscanf(probe.substr(probe.find("nb_read_frames=")).c_str(), "nb_read_frames=%d", &frames);
    EXPECT_EQ(width, 1280) << probe;
    EXPECT_EQ(height, 720);
    // The clock stops once ten seconds have passed, but the writer's last pause may carry it a
    // little past: the recording lasts as long as the clock moved, at 15 frames a second.
    const double recordedSeconds = double(elapsed.load()) / 1000.0;
    EXPECT_GE(recordedSeconds, 10.0);
    EXPECT_NEAR(frames, recordedSeconds * 15, 3) << probe << "recorded " << recordedSeconds << " s";
    EXPECT_NEAR(duration, recordedSeconds, 0.25) << probe << "recorded " << recordedSeconds << " s";
}

// A sound piece as the audio recorder writes it: seconds of a tone after an ID3v2 tag that says
// when its first sample was made and, once the recording was stopped, when that was (a recording
// killed on its way keeps zeros there; recorders before that wrote no stop).
void writeStampedSound(const std::string& audio, int seconds, uint64_t startUs, std::optional<uint64_t> stopUs)
{
    const std::string plain = audio + ".plain";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=44100 -t " +
                           std::to_string(seconds) + " -c:a aac -b:a 64k -f adts '" + plain + "'")
                              .c_str()),
              0);
    auto txxx = [](const std::string& key, const std::string& value) {
        const std::string body = '\x03' + key + '\0' + value;
        return std::string{'T', 'X', 'X', 'X', 0, 0, 0, static_cast<char>(body.size()), 0, 0} + body;
    };
    std::string frames = txxx("kelo-record-start-us", std::to_string(startUs));
    if (stopUs) {
        std::string stop = std::to_string(*stopUs);
        stop.insert(0, 18 - stop.size(), '0');
        frames += txxx("kelo-record-stop-us", stop);
    }
    std::string tag = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, static_cast<char>(frames.size())};
    tag += frames;
    FILE* out = std::fopen(audio.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(tag.data(), 1, tag.size(), out);
    FILE* in = std::fopen(plain.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, in)) > 0)
        std::fwrite(block, 1, n, out);
    std::fclose(in);
    std::fclose(out);
    std::remove(plain.c_str());
}

// The durations of an MP4's streams.
struct StreamSeconds {
    double video = 0;
    double audio = 0;
};

StreamSeconds streamSeconds(const std::string& mp4)
{
    const std::string probe =
        run("ffprobe -v error -show_entries stream=codec_type,duration -of compact=p=0 '" + mp4 + "'");
    StreamSeconds out;
    for (const char* type : {"video", "audio"}) {
        const size_t at = probe.find(std::string("codec_type=") + type);
        if (at != std::string::npos)
            std::sscanf(probe.substr(probe.find("duration=", at)).c_str(), "duration=%lf",
                        std::string(type) == "video" ? &out.video : &out.audio);
    }
    return out;
}

// The sound starts first; the window recorder's first picture comes two seconds later (its
// capturer starts slowly on a loaded machine). The picture file says when its first picture was
// taken, the sound file when its first sample was made (an ID3v2 tag, as the audio recorder
// writes it): the join holds the first picture from the start of the sound, so pictures and
// sound stay in step and the video lasts as long as the sound.
TEST(WindowRecord, PicturesThatStartLateAreHeldFromTheStartOfTheSound)
{
    if (std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg and ffprobe are needed (package ffmpeg)";
    const ScratchFolder scratch("late");
    const std::string& dir = scratch;
    const std::string piece = dir + kRecordVideoPiecePrefix + "01" + kRecordVideoPieceExtension;
    const std::string audio = dir + kRecordAudioPiecePrefix + "01.aac";

    test::ManualClock clock;
    const uint64_t soundStartUs = protoMonotonicTime64() * 1000;
    writeStampedSound(audio, 6, soundStartUs, std::nullopt);
    clock.advance(2000); // the window recorder's slow start

    std::atomic<uint64_t> elapsed{0};
    const uint64_t total = 4000;
    {
        RecordingSink sink;
        DesktopCaptureMgr mgr(CapturerSDKFactory::CreateCapturerInterface(kCapturerTypeSynthetic));
        mgr.setWorkerPace([&](int ms) {
            if (elapsed.load() < total && mgr.recordedFrames() > 0) {
                clock.advance(uint64_t(ms));
                elapsed += uint64_t(ms);
            }
            return elapsed.load() >= total ? 60000 : 2;
        });
        mgr.init(1, 1, &sink);
        mgr.startWindowRecord(0, piece);
        ASSERT_TRUE(test::waitUntil([&] { return elapsed.load() >= total; }, std::chrono::seconds(60)));
        mgr.stopWindowRecord();
    }

    const std::string mp4 = dir + "meeting.mp4";
    ASSERT_EQ(joinFolder(dir, mp4), 0);

    // The first picture from 0 s, the second one frame after the two seconds.
    const std::string stamps = run("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 '" +
                                   mp4 + "' | head -2");
    double first = -1, second = -1;
    ASSERT_EQ(std::sscanf(stamps.c_str(), "%lf %lf", &first, &second), 2) << stamps;
    EXPECT_NEAR(first, 0.0, 0.001) << stamps;
    EXPECT_NEAR(second, 2.0 + 1.0 / 15, 0.5 / 15) << stamps;
    const std::string probe = run("ffprobe -v error -show_entries stream=codec_type,start_time,duration -of "
                                  "compact=p=0 '" + mp4 + "'");
    double videoSeconds = 0;
    const size_t at = probe.find("codec_type=video");
    ASSERT_NE(at, std::string::npos) << probe;
    std::sscanf(probe.substr(probe.find("duration=", at)).c_str(), "duration=%lf", &videoSeconds);
    EXPECT_NEAR(videoSeconds, 2.0 + double(elapsed.load()) / 1000.0, 0.25) << probe;
}

// The recording stops: the sound first, then the pictures, whose stop is asked only once the
// sound's has returned; on a loaded machine that takes seconds, and the pictures go on meanwhile.
// The sound's file says when the recording was stopped; the join leaves out the pictures taken
// after it, so pictures and sound end together, at the stop. A sound file without that moment (a
// recording killed on its way, or one from before) keeps every picture. The writer is held off
// and late as on a loaded machine.
TEST(WindowRecord, PicturesTakenAfterTheStopOfTheSoundAreLeftOut)
{
    if (std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg and ffprobe are needed (package ffmpeg)";
    struct Case {
        const char* name;
        bool stopInSound;
        double videoSeconds; // expected: the sound's 6 s, or every picture's time
    };
    const uint64_t picturesAfterSoundMs = 300;  // the window recorder starts after the sound
    const uint64_t soundMs = 6000;              // until the stop
    const uint64_t slowSoundStopMs = 3400;      // the pictures run on while the sound stops
    for (const Case& c : {Case{"stopped", true, 6.0},
                          Case{"killed", false, (soundMs + slowSoundStopMs) / 1000.0}}) {
        SCOPED_TRACE(c.name);
        const ScratchFolder scratch(std::string("stop_") + c.name);
        const std::string& dir = scratch;
        const std::string piece = dir + kRecordVideoPiecePrefix + "01" + kRecordVideoPieceExtension;
        const std::string audio = dir + kRecordAudioPiecePrefix + "01.aac";

        test::ManualClock clock;
        const uint64_t soundStartUs = protoMonotonicTime64() * 1000;
        writeStampedSound(audio, 6, soundStartUs, c.stopInSound ? soundStartUs + soundMs * 1000 : 0);
        clock.advance(picturesAfterSoundMs);
        std::atomic<uint64_t> elapsed{picturesAfterSoundMs};
        const uint64_t total = soundMs + slowSoundStopMs;
        {
            RecordingSink sink;
            DesktopCaptureMgr mgr(CapturerSDKFactory::CreateCapturerInterface(kCapturerTypeSynthetic));
            int pauses = 0;
            mgr.setWorkerPace([&](int ms) {
                if (elapsed.load() < total && mgr.recordedFrames() > 0) {
                    // Every third pause 60 ms late, every 25th held half a second.
                    ++pauses;
                    uint64_t step = std::min<uint64_t>(uint64_t(ms) + (pauses % 3 == 0 ? 60 : 0) +
                                                           (pauses % 25 == 0 ? 500 : 0),
                                                       total - elapsed.load());
                    clock.advance(step);
                    elapsed += step;
                }
                return elapsed.load() >= total ? 60000 : 2;
            });
            mgr.init(1, 1, &sink);
            mgr.startWindowRecord(0, piece);
            ASSERT_TRUE(test::waitUntil([&] { return elapsed.load() >= total; }, std::chrono::seconds(60)));
            mgr.stopWindowRecord();
        }
        const std::string mp4 = dir + "meeting.mp4";
        ASSERT_EQ(joinFolder(dir, mp4), 0);
        const StreamSeconds seconds = streamSeconds(mp4);
        std::printf("%s: video %.3f s (%.3f s expected), sound %.3f s\n", c.name, seconds.video, c.videoSeconds,
                    seconds.audio);
        EXPECT_NEAR(seconds.video, c.videoSeconds, 0.1);
        EXPECT_NEAR(seconds.audio, 6.0, 0.1);
        // Each picture kept is at the time it was taken: the last one before the stop.
        const std::string last = run("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of "
                                     "csv=p=0 '" + mp4 + "' | tail -1");
        EXPECT_NEAR(std::atof(last.c_str()), c.videoSeconds - 1.0 / 15, 1.0 / 15) << last;
    }
}

// ---- start and stop in every order ----

TEST(DesktopCaptureOrders, StartAndStopInEveryOrderLeaveNoThread)
{
    const size_t threads = test::baselineThreadCount();
    const ScratchFolder scratch("orders");
    const std::string& dir = scratch;
    auto rounds = std::async(std::launch::async, [&] {
        // The listener outlives the manager: at the end the manager is destroyed while the
        // sender still hands it frames.
        RecordingSink sink;
        DesktopCaptureMgr mgr(CapturerSDKFactory::CreateCapturerInterface(kCapturerTypeSynthetic));
        mgr.init(1, 1, &sink);
        const std::string path = dir + "piece.h264";
        for (int round = 0; round < 20; ++round) {
            switch (round % 4) {
            case 0: // share, record, stop share, stop record
                mgr.startShare(640, 360, 15, 500000);
                mgr.startWindowRecord(0, path);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                mgr.stopShare();
                EXPECT_TRUE(mgr.isCapturing());
                mgr.stopWindowRecord();
                break;
            case 1: // record, share, stop record, stop share
                mgr.startWindowRecord(0, path);
                mgr.startShare(640, 360, 15, 500000);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                mgr.stopWindowRecord();
                EXPECT_TRUE(mgr.isCapturing());
                mgr.stopShare();
                break;
            case 2: // nested the other way, with adjustments and a key-frame request
                mgr.startShare(640, 360, 15, 500000);
                mgr.startWindowRecord(0, "");
                mgr.adjustShare(320, 180, 5, 200000);
                mgr.adjustWindowRecord(0, path);
                mgr.forceIFrame();
                mgr.stopWindowRecord();
                mgr.stopShare();
                break;
            case 3: // stops of what is not running, then start twice
                mgr.stopShare();
                mgr.stopWindowRecord();
                mgr.startShare(640, 360, 15, 500000);
                mgr.startShare(640, 360, 15, 500000);
                mgr.startWindowRecord(0, path);
                mgr.startWindowRecord(0, path);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                mgr.stopShare();
                mgr.stopWindowRecord();
                break;
            }
            EXPECT_FALSE(mgr.isCapturing()) << "round " << round;
            EXPECT_FALSE(mgr.isSharing());
            EXPECT_FALSE(mgr.isRecording());
        }
        // Destroyed while both run: the capturer, then the workers stop.
        mgr.startShare(640, 360, 15, 500000);
        mgr.startWindowRecord(0, path);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    ASSERT_EQ(rounds.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "deadlock";
    rounds.get();
    EXPECT_TRUE(test::threadCountSettlesAt(threads)) << test::threadCount() << " vs " << threads;
}

// A recording whose file cannot take its frames (a full disk) says so once, as a local
// recording error the meeting passes on to the program; the writer goes on until it is stopped.
TEST(WindowRecord, FileThatCannotBeWrittenIsReportedOnce)
{
    RecordingSink sink;
    DesktopCaptureMgr mgr(CapturerSDKFactory::CreateCapturerInterface(kCapturerTypeSynthetic));
    mgr.init(1, 1, &sink);
    mgr.startWindowRecord(0, "/dev/full");
    ASSERT_TRUE(test::waitUntil([&] { return !sink.errors().empty(); }, std::chrono::seconds(30)));
    // Its time goes on: the frames it cannot store are counted.
    const uint64_t atError = mgr.recordedFrames();
    ASSERT_TRUE(test::waitUntil([&] { return mgr.recordedFrames() >= atError + 10; }, std::chrono::seconds(30)));
    mgr.stopWindowRecord();
    EXPECT_EQ(sink.errors(), std::vector<int>{RecordWriter::kWriteError});
}

TEST(DesktopCaptureOrders, NoListenerDropsSharedFrames)
{
    DesktopCaptureMgr mgr(CapturerSDKFactory::CreateCapturerInterface(kCapturerTypeSynthetic));
    mgr.startShare(320, 180, 15, 300000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    mgr.stopShare();
    EXPECT_EQ(mgr.sentFrames(), 0u);
}

} // namespace
} // namespace video
} // namespace kelo
