// Screen share end to end: an X server of the test's own shows a known picture over the whole
// screen, with a counter drawn into one corner that the test moves on while the share runs. The
// first library object shares that screen through the real X11 capturer (read, fitted into the
// share size, encoded, sent by the transport's share path); the fake video proxy relays it; the
// second object buffers, decodes and shows it in a recording tile. Every picture shown must be
// the screen as it was at one moment (its counter read back, the rest compared with the drawn
// picture cropped and scaled as the share does), and the counters must never go back.
#include "two_member_session.h"

#include "support/fake_video_proxy.h"
#include "support/manual_clock.h"
#include "support/xvfb.h"

#include <sightkit/sightkit.h>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

// Last: Xlib's macros (None, Bool, Status...) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using kelo::test::FakeSessionService;
using kelo::test::FakeVideoProxy;
using kelo::video::ISightkit;
using kelo::video::IVideoListener;
using kelo::video::IVideoWidget;
using kelo::video::SightkitFactory;
using kelo::video::UserKey;

// The screen: 16:10, so the share (at most 1280 x 720, one side rounded to ten) both scales and
// crops it.
constexpr int kScreenWidth = 1440;
constexpr int kScreenHeight = 900;

// The counter: kBits square cells in a row, white for a set bit, black otherwise, lowest bit
// first.
constexpr int kBits = 10;
constexpr int kCell = 48;
constexpr int kCounterLeft = 96;
constexpr int kCounterTop = 96;

void stampCounter(std::vector<uint32_t>& pixels, int width, uint32_t counter) {
    for (int bit = 0; bit < kBits; ++bit) {
        const uint32_t colour = (counter >> bit) & 1 ? 0xffffffffu : 0xff000000u;
        for (int y = kCounterTop; y < kCounterTop + kCell; ++y) {
            uint32_t* row = pixels.data() + static_cast<std::size_t>(y) * width + kCounterLeft + bit * kCell;
            std::fill(row, row + kCell, colour);
        }
    }
}

// The whole screen as drawn with a counter value, as BT.601 studio-range luma (what the
// capturer's conversion makes of it).
cv::Mat screenLuma(uint32_t counter) {
    std::vector<uint32_t> pixels = kelo::test::testPattern(kScreenWidth, kScreenHeight);
    stampCounter(pixels, kScreenWidth, counter);
    cv::Mat luma(kScreenHeight, kScreenWidth, CV_8UC1);
    for (int y = 0; y < kScreenHeight; ++y) {
        const uint32_t* row = pixels.data() + static_cast<std::size_t>(y) * kScreenWidth;
        uint8_t* out = luma.ptr<uint8_t>(y);
        for (int x = 0; x < kScreenWidth; ++x) {
            const int r = (row[x] >> 16) & 0xff;
            const int g = (row[x] >> 8) & 0xff;
            const int b = row[x] & 0xff;
            out[x] = static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
        }
    }
    return luma;
}

// The part of the screen a share picture of width x height shows: the centred largest window of
// the picture's aspect (its corner on even coordinates).
cv::Rect shownWindow(int width, int height) {
    const int w = static_cast<int>(std::min<int64_t>(kScreenWidth, int64_t(kScreenHeight) * width / height));
    const int h = static_cast<int>(std::min<int64_t>(kScreenHeight, int64_t(kScreenWidth) * height / width));
    return cv::Rect(((kScreenWidth - w) / 2) & ~1, ((kScreenHeight - h) / 2) & ~1, w, h);
}

// Draws the counter into the test window from a display connection of its own; one request per
// value, so a capture sees either the old or the new value whole.
class CounterPainter {
public:
    explicit CounterPainter(unsigned long window) : m_window(window), m_display(XOpenDisplay(nullptr)) {}
    ~CounterPainter() {
        if (m_display) {
            XCloseDisplay(m_display);
        }
    }
    CounterPainter(const CounterPainter&) = delete;
    CounterPainter& operator=(const CounterPainter&) = delete;

    bool ok() const { return m_display != nullptr; }

    void draw(uint32_t counter) {
        const int width = kBits * kCell;
        std::vector<uint32_t> pixels(static_cast<std::size_t>(width) * kCell);
        for (int bit = 0; bit < kBits; ++bit) {
            const uint32_t colour = (counter >> bit) & 1 ? 0xffffffffu : 0xff000000u;
            for (int y = 0; y < kCell; ++y) {
                uint32_t* row = pixels.data() + static_cast<std::size_t>(y) * width + bit * kCell;
                std::fill(row, row + kCell, colour);
            }
        }
        XImage* image = XCreateImage(m_display, DefaultVisual(m_display, DefaultScreen(m_display)), 24, ZPixmap, 0,
                                     reinterpret_cast<char*>(pixels.data()), width, kCell, 32, width * 4);
        GC gc = XCreateGC(m_display, m_window, 0, nullptr);
        XPutImage(m_display, m_window, gc, image, 0, 0, kCounterLeft, kCounterTop, width, kCell);
        XFreeGC(m_display, gc);
        image->data = nullptr; // the vector owns the pixels
        XDestroyImage(image);
        XSync(m_display, False);
    }

private:
    unsigned long m_window;
    Display* m_display;
};

// Keeps the luma plane of every picture shown.
class RecordingTile : public IVideoWidget {
public:
    struct Shown {
        cv::Mat luma;
    };

    void play(UserKey, const unsigned char* data, int len, int width, int height) override {
        if (width <= 0 || height <= 0 || len < width * height * 3 / 2) {
            return;
        }
        cv::Mat luma(height, width, CV_8UC1);
        std::copy(data, data + static_cast<std::size_t>(width) * height, luma.data);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_shown.push_back({luma});
    }
    void showDebugInfo(UserKey, const std::string&, const std::string&) override {}
    void hideDebugInfo() override {}

    std::vector<Shown> shown() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_shown;
    }
    std::size_t count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_shown.size();
    }

private:
    std::mutex m_mutex;
    std::vector<Shown> m_shown;
};

// The counter a shown picture carries: each cell's centre, mapped into the picture.
uint32_t readCounter(const cv::Mat& luma) {
    const cv::Rect window = shownWindow(luma.cols, luma.rows);
    uint32_t counter = 0;
    for (int bit = 0; bit < kBits; ++bit) {
        const double sx = kCounterLeft + bit * kCell + kCell / 2.0;
        const double sy = kCounterTop + kCell / 2.0;
        const int x = static_cast<int>((sx - window.x) * luma.cols / window.width);
        const int y = static_cast<int>((sy - window.y) * luma.rows / window.height);
        if (luma.at<uint8_t>(y, x) > 128) {
            counter |= 1u << bit;
        }
    }
    return counter;
}

// Luma PSNR of a shown picture against the screen with that counter, cut and scaled to it.
double psnrAgainstScreen(const cv::Mat& shown, uint32_t counter) {
    const cv::Mat screen = screenLuma(counter);
    cv::Mat expected;
    cv::resize(screen(shownWindow(shown.cols, shown.rows)), expected, shown.size(), 0, 0, cv::INTER_AREA);
    return kelo::test::planePsnr(expected.data, shown.data, shown.cols, shown.rows);
}

TEST(SightkitShareEndToEnd, TheScreenArrivesDecodedInOrderAndFaithful) {
    kelo::test::XvfbServer xvfb(kScreenWidth, kScreenHeight);
    if (!xvfb.ok()) {
        GTEST_SKIP() << "no X server for the screen share: " << xvfb.error();
    }
    kelo::test::TestWindow screen("shared screen", 0, 0, kScreenWidth, kScreenHeight);
    ASSERT_TRUE(screen.ok());
    CounterPainter painter(screen.id());
    ASSERT_TRUE(painter.ok());
    painter.draw(0);

    RecordingTile tile;
    // Ended before the pictures are looked at, so nothing more reaches the tile.
    auto session = std::make_unique<kelo::test::TwoMemberSession>(UserKey{2001, 1, 1}, UserKey{2002, 1, 1}, 5151, "x11");
    FakeVideoProxy& proxy = session->proxy;
    const UserKey keyA = session->keyA;
    ISightkit* const a = session->a;
    ISightkit* const b = session->b;
    UserKey sharer = keyA;
    b->addUser(sharer, 2, true);
    session->join();
    std::vector<UserKey> none;
    b->subscribe(none, none, keyA.uid, true);
    EXPECT_TRUE(b->startPlayPPT(keyA, &tile, 1, ""));

    // The counter moves on while the screen is shared, until enough pictures were shown.
    constexpr std::size_t kPictures = 8;
    std::atomic<bool> painting{true};
    std::thread moving([&] {
        for (uint32_t counter = 1; painting.load(); ++counter) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            painter.draw(counter % (1u << kBits));
        }
    });
    a->startShare();
    const bool arrived = kelo::test::waitUntil([&] { return tile.count() >= kPictures; }, std::chrono::seconds(15));
    a->stopShare();
    painting = false;
    moving.join();
    b->stopPlayPPT(keyA);
    EXPECT_TRUE(arrived) << "pictures shown: " << tile.count()
                         << ", packets at the proxy: " << proxy.videoPackets(keyA.uid);

    session.reset();

    const std::vector<RecordingTile::Shown> shown = tile.shown();
    ASSERT_GE(shown.size(), kPictures);
    const int width = shown.front().luma.cols;
    const int height = shown.front().luma.rows;
    // Fitted into 1280 x 720 and rounded: the screen's 16:10 becomes 1160 x 720.
    EXPECT_EQ(width, 1160);
    EXPECT_EQ(height, 720);
    std::vector<uint32_t> counters;
    double worst = 99;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const cv::Mat& luma = shown[i].luma;
        ASSERT_EQ(luma.cols, width) << "picture " << i;
        ASSERT_EQ(luma.rows, height) << "picture " << i;
        counters.push_back(readCounter(luma));
        worst = std::min(worst, psnrAgainstScreen(luma, counters.back()));
        if (i > 0) {
            EXPECT_GE(counters[i], counters[i - 1]) << "picture " << i << " shows an older screen";
        }
    }
    EXPECT_GE(worst, 30.0);
    const std::set<uint32_t> distinct(counters.begin(), counters.end());
    EXPECT_GE(distinct.size(), 3u) << "the pictures shown do not follow the screen";
    std::printf("shared pictures shown %zu, %dx%d, counters %u..%u (%zu distinct), worst luma PSNR %.1f dB\n",
                shown.size(), width, height, counters.front(), counters.back(), distinct.size(), worst);
}

} // namespace
