// The player thread: what one pass shows (enlarging small pictures, dropping green ones, the
// shared screen waiting for a key frame, the debug overlay) with pictures exactly as large as
// their size, so a read or write past them shows under the address sanitizer; and the thread's
// life (start without a tile, a new tile while playing, the bounded stop and join).
#include "video_player.h"

#include "player_fakes.h"

#include "support/log_capture.h"
#include "support/manual_clock.h"
#include "support/threads.h"

#include <sightpress/sightpress.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

using namespace sightkit;
using namespace sightkit::test;

namespace {

constexpr uint64_t kPlayerUid = 77;

// Hands out one picture of a given size per call, in a buffer of exactly its size.
class PictureSource : public IVPlayListener {
public:
    int width = 320;
    int height = 240;
    bool green = false;
    bool key = true;
    int shortBy = 0; // the length handed back is this much less than the picture
    std::atomic<int> calls{0};
    // The capacities of the records handed to the first call.
    std::atomic<uint32_t> firstCapacity{0};
    std::atomic<uint32_t> firstWorkCapacity{0};
    std::mutex errorsMutex;
    std::vector<int> errors;

    int getPlayFrame(uint8_t, VideoFrame& work, VideoFrame& picture) override {
        if (++calls == 1) {
            firstCapacity = picture.capacity;
            firstWorkCapacity = work.capacity;
        }
        const int size = kelo::video::i420Size(width, height);
        std::free(picture.data);
        picture.data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
        picture.capacity = static_cast<uint32_t>(size);
        const int luma = width * height;
        std::memset(picture.data, green ? 0 : 120, static_cast<size_t>(luma));
        std::memset(picture.data + luma, green ? 0 : 128, static_cast<size_t>(size - luma));
        picture.width = static_cast<uint32_t>(width);
        picture.height = static_cast<uint32_t>(height);
        picture.frameType = key ? kelo::video::kVideoFrameTypeKey : 0;
        picture.frameId = static_cast<uint32_t>(calls.load());
        return size - shortBy;
    }
    int getShareFrame(VideoFrame& work, VideoFrame& picture) override { return getPlayFrame(2, work, picture); }
    void onPlayError(int code) override {
        std::lock_guard<std::mutex> lock(errorsMutex);
        errors.push_back(code);
    }
};

struct Pass {
    VideoFrame work;
    VideoFrame picture;
    Pass() { picture.key = UserKey(kPlayerUid, 0, 1); }
    ~Pass() {
        std::free(work.data);
        std::free(picture.data);
    }
};

struct PlayerFixture : ::testing::Test {
    kelo::test::LogCapture log;
    FakePlayerHost host;
    PictureSource source;
    RecordingWidget widget;

    // Plays one pass of a player that draws into widget (started as a thread only when asked).
    void pass(VideoPlayer& player) {
        Pass frames;
        player.playPass(frames.work, frames.picture);
    }
};

// A player with a widget and no thread: the test drives its passes.
struct Driven {
    VideoPlayer player;
    Driven(FakePlayerHost& host, PictureSource& source, RecordingWidget& widget, bool ppt)
        : player(&host, &source, UserKey(kPlayerUid, 0, 1), ppt) {
        player.setWidget(&widget);
    }
};

TEST_F(PlayerFixture, SmallPicturesAreEnlargedLargeOnesShownAsTheyAre) {
    struct Row {
        bool ppt;
        int width, height;
        int shownWidth, shownHeight;
    };
    const Row rows[] = {
        {false, 100, 80, 400, 320},  {false, 120, 90, 240, 180},  {false, 640, 360, 640, 360},
        {false, 320, 640, 320, 640}, {false, 2, 2, 8, 8},         {false, 31, 17, 124, 68},
        {true, 639, 480, 1278, 960}, {true, 1280, 720, 1280, 720}, {true, 3, 5, 6, 10},
    };
    for (const Row& row : rows) {
        RecordingWidget tile;
        Driven driven(host, source, tile, row.ppt);
        source.width = row.width;
        source.height = row.height;
        pass(driven.player);
        ASSERT_EQ(tile.pictures(), 1u) << row.width << "x" << row.height;
        const RecordingWidget::Shown shown = tile.shown().front();
        EXPECT_EQ(shown.width, row.shownWidth);
        EXPECT_EQ(shown.height, row.shownHeight);
        EXPECT_EQ(shown.len, kelo::video::i420Size(row.shownWidth, row.shownHeight));
        EXPECT_EQ(shown.uid, kPlayerUid);
        EXPECT_EQ(tile.lastPicture()[0], 120); // the picture itself, scaled
    }
}

TEST_F(PlayerFixture, GreenPicturesAreDroppedBeforeOrAfterScaling) {
    RecordingWidget tile;
    Driven driven(host, source, tile, false);
    source.green = true;
    source.width = 320;
    source.height = 240;
    pass(driven.player);
    EXPECT_TRUE(log.contains("ignore this green frame,uid = 77-1"));
    source.width = 100; // not tested before scaling; the 400 x 320 result is
    source.height = 80;
    pass(driven.player);
    EXPECT_TRUE(log.contains("ignore this resize green frame,uid = 77-1"));
    EXPECT_EQ(tile.pictures(), 0u);
    source.green = false;
    pass(driven.player);
    EXPECT_EQ(tile.pictures(), 1u);
}

TEST_F(PlayerFixture, PicturesShorterThanTheirSizeAreNotShown) {
    RecordingWidget tile;
    Driven driven(host, source, tile, false);
    source.width = 64;
    source.height = 48;
    source.shortBy = 1;
    pass(driven.player);
    EXPECT_EQ(tile.pictures(), 0u);
    EXPECT_TRUE(log.contains("picture does not fit its size"));
}

TEST_F(PlayerFixture, SharedScreenShowsNothingBeforeItsFirstKeyFrame) {
    RecordingWidget tile;
    Driven driven(host, source, tile, true);
    source.key = false;
    pass(driven.player);
    pass(driven.player);
    EXPECT_EQ(tile.pictures(), 0u);
    source.key = true;
    pass(driven.player);
    source.key = false;
    pass(driven.player);
    EXPECT_EQ(tile.pictures(), 2u);

    RecordingWidget cameraTile; // a camera shows every picture
    Driven camera(host, source, cameraTile, false);
    pass(camera.player);
    EXPECT_EQ(cameraTile.pictures(), 1u);
}

TEST_F(PlayerFixture, DebugOverlayMarksPicturesAndSendsTheFigures) {
    RecordingWidget tile;
    Driven driven(host, source, tile, false);
    host.context.setStreamInfo(true, 1280, 720, 25, 1500000);
    source.width = 640;
    source.height = 360;
    pass(driven.player);
    EXPECT_EQ(tile.hides(), 1); // off: the overlay is hidden on every pass
    EXPECT_TRUE(tile.debugLines().empty());

    host.debug = true;
    pass(driven.player);
    const std::vector<uint8_t> shown = tile.lastPicture();
    const std::size_t luma = 640 * 360;
    EXPECT_EQ(shown[0], 82);
    EXPECT_EQ(shown[29 * 640 + 29], 82);
    EXPECT_EQ(shown[30], 120);
    EXPECT_EQ(shown[luma + 14], 90);                // U
    EXPECT_EQ(shown[luma + 320 * 180 + 14], 240);   // V
    EXPECT_EQ(shown[luma + 15], 128);
    const std::vector<std::string> expected = {
        "play_width:640",   "play_height:360",        "my_bitrate:1500000", "my_width:1280",
        "my_height:720",    "dl_netStatus:2",         "dl_bitrate:800000",  "dl_maxBitrate:1500000",
        "dl_netScore:90",   "ul_netStatus:3",         "ul_bitrate:600000",  "ul_maxBitrate:1200000",
        "ul_netScore:80"};
    EXPECT_EQ(tile.debugLines(), expected);

    source.width = 20; // the marker is cut to a picture smaller than itself
    source.height = 10;
    pass(driven.player);
    EXPECT_EQ(tile.pictures(), 3u);
    EXPECT_EQ(tile.shown().back().width, 80);
}

TEST_F(PlayerFixture, ThreadPlaysIntoTheLatestWidgetAndStopsWithinTheBoundedWait) {
    const std::size_t threadsBefore = kelo::test::baselineThreadCount();
    {
        VideoPlayer player(&host, &source, UserKey(kPlayerUid, 0, 1), false);
        EXPECT_TRUE(player.stopPlay()); // never started: at once
        EXPECT_TRUE(log.contains("77-1] VIDEO already stopped"));

        EXPECT_FALSE(player.startPlay(nullptr));
        EXPECT_EQ(source.errors, std::vector<int>{VideoPlayer::kErrorNoWidget}); // the manager hands it on

        EXPECT_TRUE(player.startPlay(&widget));
        EXPECT_TRUE(player.isPlaying());
        ASSERT_TRUE(kelo::test::waitUntil([&] { return widget.pictures() >= 3; }));

        RecordingWidget next;
        EXPECT_FALSE(player.startPlay(&next)); // already playing: only the widget changes
        const std::size_t before = widget.pictures();
        ASSERT_TRUE(kelo::test::waitUntil([&] { return next.pictures() >= 3; }));
        EXPECT_EQ(widget.pictures(), before);
        EXPECT_EQ(next.picturesOnlyOf(kPlayerUid), next.pictures());

        EXPECT_TRUE(player.stopPlay());
        EXPECT_FALSE(player.isPlaying());
        EXPECT_TRUE(log.contains("already stopped, i=0"));
        EXPECT_TRUE(log.contains("stop waiting, thread_stopped=1"));
        const int calls = source.calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        EXPECT_EQ(source.calls, calls); // the loop has ended
        // The start and stop of play belong to the program's interface thread: the player's
        // thread never calls them, however its widget changes.
        EXPECT_EQ(widget.startsAndStops(), 0);
        EXPECT_EQ(next.startsAndStops(), 0);
    }
    EXPECT_TRUE(kelo::test::threadCountSettlesAt(threadsBefore));
}

// The thread brings no buffers of its own: its frame source makes the picture's the size of the
// picture (a player of a small stream does not hold room for the largest), and the jitter buffer
// gives the work record one from its frames (a buffer the player made would end in the jitter
// buffer's pool of free frames when they trade, and stay there after the player).
TEST_F(PlayerFixture, ThreadStartsWithoutBuffersOfItsOwn) {
    source.width = 160;
    source.height = 120;
    VideoPlayer player(&host, &source, UserKey(kPlayerUid, 0, 1), false);
    ASSERT_TRUE(player.startPlay(&widget));
    ASSERT_TRUE(kelo::test::waitUntil([&] { return widget.pictures() >= 2; }));
    EXPECT_TRUE(player.stopPlay());
    EXPECT_EQ(source.firstCapacity.load(), 0u);
    EXPECT_EQ(source.firstWorkCapacity.load(), 0u);
}

} // namespace
