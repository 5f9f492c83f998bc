// Two members of one meeting on this machine, for the end-to-end tests of the meeting window:
// kelo-cloud (every cloud service on 127.0.0.1) as a child process whose settings this process
// takes, and kelo-member (a member built from the libraries, with the synthetic camera and a
// tone) as a second child that joins a meeting by code. The tile renderers of the window count
// the camera numbers stamped into the pictures they are given, so a grabbed tile can be compared
// with the synthetic camera's own picture of that number.
//
//     two_member_fixture::LocalCloud cloud;            // before QApplication's first window
//     QVERIFY2(cloud.start(), cloud.error().c_str());  // the KELO_* settings now point at it
//     ... the window creates a meeting, its code is known ...
//     two_member_fixture::RemoteMember robo(cloud, code, 9007199254745102ULL, "Robo");
//     QVERIFY(robo.waitJoined());
//
// Header-only; every name lives in the namespace two_member_fixture.
#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QVector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

#include "camera_source.h"
#include "program_fixture.h"
#include "media/video/nc_yuv_widget.h"
#include "tests/child_process.h"

#include <QtTest>

namespace two_member_fixture {

using namespace std::chrono_literals;

// Deadline of one step of a meeting (a loaded two-core machine).
constexpr auto kStepDeadline = 90s;

// Runs the event loop until done() holds or ms of real time passed (a busy GUI thread makes each
// turn of the loop longer, so the time is read from the clock, not counted in turns).
template <typename Done>
bool waitUntil(Done done, int ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QTest::qWait(20);
    }
    return true;
}

using program_fixture::diesWithParent;
using program_fixture::tempName;

// kelo-cloud as a child process; start() waits for it and takes its settings into this process's
// environment, with the synthetic camera and no sound card.
class LocalCloud {
public:
    LocalCloud() : m_envFile(tempName("kelo-two-member-env")) {}
    ~LocalCloud() {
        if (m_cloud) {
            m_cloud->signal(SIGTERM);
            m_cloud->waitExit(30s);
        }
        std::remove(m_envFile.c_str());
    }

    bool start() {
        m_cloud = std::make_unique<kelo::cloud::ChildProcess>(
            diesWithParent({KELO_CLOUD_PROGRAM, "--no-rtmp", "--env-file", m_envFile}));
        if (!m_cloud->started()) return fail("kelo-cloud did not start: " + m_cloud->error());
        std::string line;
        if (!m_cloud->waitForLine("ready", line, kStepDeadline)) return fail("kelo-cloud not ready: " + m_cloud->output());
        const int read = program_fixture::exportSettings(m_envFile);
        if (read < 10) return fail("kelo-cloud wrote " + std::to_string(read) + " settings");
        ::setenv("KELO_CAMERA_SOURCE", "synthetic", 1);
        ::setenv("KELO_AUDIO_DEVICE", "null", 1);
        return true;
    }
    const std::string& envFile() const { return m_envFile; }
    const std::string& error() const { return m_error; }
    std::string output() const { return m_cloud ? m_cloud->output() : std::string(); }

private:
    bool fail(const std::string& why) {
        m_error = why;
        return false;
    }
    std::string m_envFile;
    std::string m_error;
    std::unique_ptr<kelo::cloud::ChildProcess> m_cloud;
};

// kelo-member joining the meeting of code; it leaves on SIGTERM (leave()) or when destroyed.
class RemoteMember {
public:
    RemoteMember(const LocalCloud& cloud, const std::string& code, uint64_t uid, const std::string& name)
        : m_uid(uid),
          m_process(diesWithParent({KELO_MEMBER_PROGRAM, "--code", code, "--uid", std::to_string(uid), "--name", name,
                                    "--env-file", cloud.envFile(), "--tone-seconds", "600"}),
                    std::vector<std::string>{"KELO_AUDIO_DEVICE", "KELO_AUDIO_IN", "KELO_AUDIO_OUT"}) {}
    ~RemoteMember() { leave(); }

    bool started() const { return m_process.started(); }
    // Waits for its "joined meeting <mid> as <uid>" line.
    bool waitJoined() {
        std::string line;
        return m_process.waitForLine("joined meeting ", line, kStepDeadline) &&
               line.find(" as " + std::to_string(m_uid)) != std::string::npos;
    }
    // SIGTERM and its exit code (-1 when it did not end in time).
    int leave() {
        if (m_left) return m_exit;
        m_left = true;
        m_process.signal(SIGTERM);
        m_exit = m_process.waitExit(kStepDeadline);
        return m_exit;
    }
    std::string output() const { return m_process.output(); }
    uint64_t uid() const { return m_uid; }

private:
    uint64_t m_uid;
    kelo::cloud::ChildProcess m_process;
    bool m_left = false;
    int m_exit = -1;
};

// The OpenGL renderer of a tile that also notes the camera number of every picture it is given.
// A picture is noted and stored in one go, under a lock that grabShown() holds while it grabs: the
// grab paints the picture last noted, never one stored a moment before or after the count.
class CountingRenderer : public NCYUVWidget {
public:
    explicit CountingRenderer(QWidget* parent) : NCYUVWidget(parent) {}
    void setFrame(const unsigned char* data, int width, int height) override {
        std::lock_guard<std::mutex> giving(m_giving);
        if (data != nullptr && width > 0 && height > 0) {
            const uint32_t counter = kelo::video::SyntheticCamera::readCounter(data, width, 16 * height / 720);
            std::lock_guard<std::mutex> lock(m_mutex);
            m_counters.push_back(counter);
            m_size = QSize(width, height);
        }
        NCYUVWidget::setFrame(data, width, height);
    }
    int pictures() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_counters.size();
    }
    // The numbers of the pictures given from index from on.
    QVector<uint32_t> countersFrom(int from) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_counters.mid(from);
    }
    QSize pictureSize() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_size;
    }

    // The tile as it paints now, with what it paints.
    struct Shown {
        QImage frame;          // RGB32; null before the first paint of the OpenGL view
        int pictures = 0;      // pictures given so far
        uint32_t counter = 0;  // the camera number of the last of them (the one painted)
        QSize pictureSize;     // its size as given
        QSize storedSize;      // its size in the store (wider when padded to the tile's shape)
        bool blank = false;    // the store paints the background (a blank asked for since)
    };
    // GUI thread. The producer's next picture waits until the grab is done.
    Shown grabShown() {
        std::lock_guard<std::mutex> giving(m_giving);
        Shown shown;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            shown.pictures = m_counters.size();
            shown.counter = m_counters.isEmpty() ? 0 : m_counters.last();
            shown.pictureSize = m_size;
        }
        shown.storedSize = QSize(store().width(), store().height());
        shown.blank = store().blankPending();
        shown.frame = grabFramebuffer().convertToFormat(QImage::Format_RGB32);
        return shown;
    }

private:
    // Held while a picture is counted and stored, and while the view is grabbed.
    std::mutex m_giving;
    mutable std::mutex m_mutex;
    QVector<uint32_t> m_counters;
    QSize m_size;
};

inline kelo::tiles::RendererFactory countingFactory() {
    return [](QWidget* parent) {
        auto* r = new CountingRenderer(parent);
        return kelo::tiles::TileRenderer{r, r};
    };
}

// The synthetic camera's pictures of the given numbers (a number the camera cannot have made
// yet is left out), scaled to size.
inline std::map<uint32_t, cv::Mat> cameraPictures(const QVector<uint32_t>& counters, const QSize& size) {
    std::map<uint32_t, cv::Mat> out;
    const kelo::video::SyntheticCameraConfig camera;
    cv::Mat full;
    for (uint32_t c : counters) {
        if (c > 100000 || out.count(c) != 0) continue;
        kelo::video::SyntheticCamera::draw(c, camera.width, camera.height, full);
        cv::Mat picture;
        cv::resize(full, picture, cv::Size(size.width(), size.height()), 0, 0, cv::INTER_AREA);
        out[c] = picture;
    }
    return out;
}

// Luma PSNR of a grabbed RGB frame against a BGR picture of the same size (both as BT.601
// studio-range luma, as the encoder saw the camera's picture).
inline double lumaPsnr(const QImage& frame, const cv::Mat& bgr) {
    double squared = 0;
    for (int y = 0; y < frame.height(); ++y) {
        const uint8_t* row = bgr.ptr<uint8_t>(y);
        const QRgb* shown = reinterpret_cast<const QRgb*>(frame.constScanLine(y));
        for (int x = 0; x < frame.width(); ++x) {
            const double luma = 0.299 * qRed(shown[x]) + 0.587 * qGreen(shown[x]) + 0.114 * qBlue(shown[x]);
            const int want = ((66 * row[3 * x + 2] + 129 * row[3 * x + 1] + 25 * row[3 * x] + 128) >> 8) + 16;
            squared += (luma - want) * (luma - want);
        }
    }
    const double mse = squared / (double(frame.width()) * frame.height());
    return mse <= 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The grabbed tile against the camera's picture of the number it paints: the luma PSNR, or a
// message saying why there is none to compare (nothing painted yet, a blank, a picture without
// a camera number). A picture padded to the tile's shape is compared with the camera's padded
// as the store pads it.
inline bool shownPsnr(const CountingRenderer::Shown& shown, double& psnr, std::string& why) {
    psnr = 0;
    char text[200];
    std::snprintf(text, sizeof(text), "picture %d (camera number %u) of %dx%d, stored %dx%d, grabbed %dx%d%s",
                  shown.pictures, shown.counter, shown.pictureSize.width(), shown.pictureSize.height(),
                  shown.storedSize.width(), shown.storedSize.height(), shown.frame.width(), shown.frame.height(),
                  shown.blank ? ", blank" : "");
    why = text;
    if (shown.frame.isNull() || shown.pictures == 0 || shown.blank) return false;
    const QSize& given = shown.pictureSize;
    const QSize& stored = shown.storedSize;
    if (given.isEmpty() || stored.height() != given.height() || stored.width() < given.width()) {
        why += ": sizes do not agree";
        return false;
    }
    const int d = stored.width() - given.width();
    // The camera's picture stretched to the tile; a padded one first at the size given, padded
    // as the store pads it.
    const auto pictures = cameraPictures({shown.counter}, d == 0 ? shown.frame.size() : given);
    if (pictures.empty()) {
        why += ": no camera number";
        return false;
    }
    cv::Mat expected = pictures.begin()->second;
    if (d > 0) {
        const int left = std::max(0, d % 4 != 0 ? d / 2 - 1 : d / 2);
        // Grey of the store's padding luma (31) in BT.601 studio range.
        cv::Mat padded(given.height(), stored.width(), CV_8UC3, cv::Scalar(17, 17, 17));
        expected.copyTo(padded(cv::Rect(left, 0, given.width(), given.height())));
        cv::resize(padded, expected, cv::Size(shown.frame.width(), shown.frame.height()), 0, 0, cv::INTER_AREA);
    }
    psnr = lumaPsnr(shown.frame, expected);
    return true;
}

} // namespace two_member_fixture
